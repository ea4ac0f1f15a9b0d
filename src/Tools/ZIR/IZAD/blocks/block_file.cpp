#include "blocks/block_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include <fmt/format.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <spdlog/spdlog.h>

#include "basic_utils/system_error.h"

namespace okt::duvovezar::rud::jdbc {

namespace fs = std::filesystem;
using basic_utils::errno_text;
using basic_utils::UniqueFd;

namespace {

// Large writes: a block is usually megabytes.
constexpr int write_buffer_size = 256 * 1024;
// A name taken by someone else is skipped; this many in a row is no accident.
constexpr int create_attempts = 16;
// Where the file system does not say.
constexpr std::size_t default_name_max = 255;

constexpr const char* outside_root_text =
    "Path to directory for fetched files must lie under the configured root for fetched files "
    "(app.fetched_files_root)";
constexpr const char* link_text =
    "Path to directory for fetched files must not pass through a symbolic link under the configured root for "
    "fetched files (app.fetched_files_root)";
constexpr const char* not_a_directory_text = "Path to directory for fetched files is not a directory";

// A directory, held by a descriptor that serves only as the base of *at()
// calls: it needs search permission, not read permission.
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

[[noreturn]] void fail_to_make(const fs::path& path, const std::string& error) {
    spdlog::error("Failed to create directory for fetched files [path '{}', error [{}]]", path.string(), error);
    throw std::runtime_error("failed to create directory for fetched files");
}

[[noreturn]] void fail_to_open(const fs::path& path, int error) {
    throw std::runtime_error(fmt::format("failed to open directory for fetched files [path '{}', error [{}]]",
                                         path.string(), errno_text(error)));
}

// The directory at `path`, made with its missing parents when it is missing;
// links followed. Invalid (errno set) when it cannot be opened.
UniqueFd make_and_open(const fs::path& path) {
    if (!fs::exists(fs::status(path))) {
        spdlog::trace("Directory for fetched files does not exists, trying to create new one... [{}]", path.string());
        try {
            fs::create_directories(path);
        } catch (const std::exception& e) {
            fail_to_make(path, e.what());
        }
    }
    return UniqueFd(::open(path.c_str(), directory_flags));
}

// "/a/b/" -> "/a/b": the trailing separator would read as one more, empty, name.
fs::path without_trailing_separator(fs::path path) {
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

bool same_file(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Suffixes of temporary names. Seeded once per thread: a random_device per
// file costs a system call and more than the write of a small block. The
// names need not be secret, only unlikely to be taken: O_EXCL refuses one
// that is.
std::uint32_t name_suffix() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint32_t>(generator());
}

// A new file that is removed again unless commit() renamed it into place.
class TemporaryFile {
public:
    TemporaryFile(int directory, const std::string& name, const fs::path& final_path) : m_directory(directory) {
        for (int attempt = 0; attempt < create_attempts; ++attempt) {
            m_name = fmt::format(".{}.{:08x}.tmp", name, name_suffix());
            // O_EXCL also refuses a symlink at the name, dangling or not.
            m_fd = UniqueFd(
                ::openat(m_directory, m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (m_fd.valid() || errno != EEXIST) {
                break;
            }
        }
        if (!m_fd.valid()) {
            spdlog::error("Failed to create file for fetched data [path '{}', error [{}]]",
                          (final_path.parent_path() / m_name).string(), errno_text(errno));
            throw std::runtime_error(fmt::format("failed to open file for fetched data [{}]", final_path.string()));
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    ~TemporaryFile() {
        m_fd.reset();
        if (!m_committed) {
            ::unlinkat(m_directory, m_name.c_str(), 0);
        }
    }

    [[nodiscard]] int fd() const noexcept { return m_fd.get(); }

    // Closes the file: 0, or the errno of a write error the system reports late.
    [[nodiscard]] int close() noexcept { return m_fd.close(); }

    // rename(2) replaces the name itself: a symlink there is replaced, its target untouched.
    bool commit(const std::string& name) noexcept {
        m_committed = ::renameat(m_directory, m_name.c_str(), m_directory, name.c_str()) == 0;
        return m_committed;
    }

private:
    int m_directory;
    std::string m_name;
    UniqueFd m_fd;
    bool m_committed{false};
};

}  // namespace

// --- BlockDirectory ----------------------------------------------------------

BlockDirectory::BlockDirectory(UniqueFd fd, fs::path path, std::shared_ptr<const FetchRoot> root,
                               std::vector<std::string> names)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_root(std::move(root)), m_names(std::move(names)) {}

BlockDirectory BlockDirectory::open(const fs::path& path) {
    UniqueFd fd = make_and_open(path);
    if (!fd.valid()) {
        if (errno == ENOTDIR) {
            throw DirectoryRefused(not_a_directory_text);
        }
        fail_to_open(path, errno);
    }
    return {std::move(fd), path, nullptr, {}};
}

std::size_t BlockDirectory::name_max() const {
    const long limit = ::fpathconf(m_fd.get(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : default_name_max;
}

void BlockDirectory::check_in_place() const {
    if (!m_root) {
        return;
    }
    bool in_place = false;
    try {
        const UniqueFd found = m_root->walk(m_names, m_path, false);
        in_place = same_file(found.get(), m_fd.get());
    } catch (const std::exception&) {
        in_place = false;  // a name missing or replaced by a link on the way
    }
    if (!in_place) {
        spdlog::error("Directory for fetched files was moved or replaced [path '{}']", m_path.string());
        throw std::runtime_error(
            fmt::format("directory for fetched files was moved or replaced [{}]", m_path.string()));
    }
}

std::uint64_t BlockDirectory::write(const std::string& name, const proto::DataBlock& block) const {
    const fs::path path = m_path / name;
    check_in_place();
    TemporaryFile file(m_fd.get(), name, path);
    const auto fail = [&](int error) {
        spdlog::error("Failed to write file for fetched data [path '{}', error [{}]]", path.string(),
                      errno_text(error));
        return std::runtime_error(fmt::format("failed to write file for fetched data [{}]", path.string()));
    };
    {
        google::protobuf::io::FileOutputStream out(file.fd(), write_buffer_size);
        const bool serialized = block.SerializeToZeroCopyStream(&out);
        if (!out.Flush() || !serialized) {
            throw fail(out.GetErrno() != 0 ? out.GetErrno() : EIO);
        }
    }
    struct stat written {};
    if (::fstat(file.fd(), &written) != 0) {
        throw fail(errno);
    }
    if (const int error = file.close(); error != 0) {
        throw fail(error);
    }
    if (!file.commit(name)) {
        throw fail(errno);
    }
    try {
        // Moved away while the block was written: the block went with it, out
        // of the root; it is taken back, and the fetch ends.
        check_in_place();
    } catch (...) {
        ::unlinkat(m_fd.get(), name.c_str(), 0);
        throw;
    }
    return static_cast<std::uint64_t>(written.st_size);
}

// --- FetchRoot -------------------------------------------------------------

FetchRoot::FetchRoot(UniqueFd fd, fs::path path, fs::path resolved)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_resolved(std::move(resolved)) {}

std::shared_ptr<const FetchRoot> FetchRoot::open(const fs::path& root) {
    UniqueFd fd = make_and_open(root);
    if (!fd.valid()) {
        fail_to_open(root, errno);
    }
    std::error_code error;
    fs::path resolved = fs::canonical(root, error);
    if (error) {
        fail_to_open(root, error.value());
    }
    return std::shared_ptr<const FetchRoot>(
        new FetchRoot(std::move(fd), without_trailing_separator(root), std::move(resolved)));
}

std::vector<std::string> FetchRoot::names_below(const fs::path& path) const {
    // Not normalised: ".." is walked like the kernel would, after the names before it.
    const fs::path& asked = path;
    for (const fs::path& root : {m_path, m_resolved}) {
        if (!asked.is_absolute()) {
            break;
        }
        // Name by name: "/srv/shared-sibling" is not below "/srv/shared".
        auto [root_end, asked_at] = std::mismatch(root.begin(), root.end(), asked.begin(), asked.end());
        if (root_end != root.end()) {
            continue;
        }
        std::vector<std::string> names;
        for (; asked_at != asked.end(); ++asked_at) {
            names.push_back(asked_at->string());
        }
        return names;
    }
    throw DirectoryRefused(outside_root_text);
}

UniqueFd FetchRoot::walk(const std::vector<std::string>& names, const fs::path& path, bool create) const {
    // The directories passed, the root first: ".." goes back one, never above the root.
    std::vector<UniqueFd> passed;
    passed.emplace_back(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!passed.back().valid()) {
        fail_to_open(m_path, errno);
    }
    for (const std::string& name : names) {
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            if (passed.size() == 1) {
                throw DirectoryRefused(outside_root_text);
            }
            passed.pop_back();
            continue;
        }
        const int parent = passed.back().get();
        UniqueFd next(::openat(parent, name.c_str(), directory_flags | O_NOFOLLOW));
        if (!next.valid() && errno == ENOENT && create) {
            spdlog::trace("Directory for fetched files does not exists, trying to create one... [{}/{}]", path.string(),
                          name);
            if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
                fail_to_make(path, errno_text(errno));
            }
            next = UniqueFd(::openat(parent, name.c_str(), directory_flags | O_NOFOLLOW));
        }
        if (!next.valid()) {
            const int error = errno;
            struct stat status {};
            if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(status.st_mode)) {
                    throw DirectoryRefused(link_text);
                }
                if (!S_ISDIR(status.st_mode)) {
                    throw DirectoryRefused(not_a_directory_text);
                }
            }
            fail_to_open(path, error);
        }
        passed.push_back(std::move(next));
    }
    return std::move(passed.back());
}

BlockDirectory FetchRoot::open_directory(const fs::path& path) const {
    std::vector<std::string> names = names_below(path);
    UniqueFd fd = walk(names, path, true);
    BlockDirectory directory(std::move(fd), path, shared_from_this(), std::move(names));
    // Made or opened one name at a time: a parent swapped meanwhile is seen here.
    directory.check_in_place();
    return directory;
}

}  // namespace okt::duvovezar::rud::jdbc
