#include "block_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <spdlog/spdlog.h>

namespace okt::duvovezar::rud::jdbc {

namespace fs = std::filesystem;

namespace {

// Large writes: a block is usually megabytes.
constexpr int write_buffer_size = 256 * 1024;
// A name taken by someone else is skipped; this many in a row is no accident.
constexpr int create_attempts = 16;

std::string error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// A new file that is removed again unless commit() renamed it into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& final_path) {
        std::random_device random;
        for (int attempt = 0; attempt < create_attempts; ++attempt) {
            m_path = final_path.parent_path() /
                     fmt::format(".{}.{:08x}.tmp", final_path.filename().string(), random());
            // O_EXCL also refuses a symlink at the name, dangling or not.
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (m_fd >= 0 || errno != EEXIST) {
                break;
            }
        }
        if (m_fd < 0) {
            spdlog::error("Failed to create file for fetched data [path '{}', error [{}]]", m_path.string(),
                          error_text(errno));
            throw std::runtime_error(fmt::format("failed to open file for fetched data [{}]", final_path.string()));
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    ~TemporaryFile() {
        close_fd();
        if (!m_committed) {
            ::unlink(m_path.c_str());
        }
    }

    [[nodiscard]] int fd() const noexcept { return m_fd; }

    // Closes the file; false (with errno) when the system reports a late write error.
    bool close_fd() noexcept {
        if (m_fd < 0) {
            return true;
        }
        const int fd = std::exchange(m_fd, -1);
        return ::close(fd) == 0;
    }

    // rename(2) replaces the name itself: a symlink there is replaced, its target untouched.
    bool commit(const fs::path& final_path) noexcept {
        m_committed = ::rename(m_path.c_str(), final_path.c_str()) == 0;
        return m_committed;
    }

private:
    fs::path m_path;
    int m_fd{-1};
    bool m_committed{false};
};

}  // namespace

void write_block_file(const fs::path& path, const proto::DataBlock& block) {
    TemporaryFile file(path);
    const auto fail = [&](int error) {
        spdlog::error("Failed to write file for fetched data [path '{}', error [{}]]", path.string(),
                      error_text(error));
        return std::runtime_error(fmt::format("failed to write file for fetched data [{}]", path.string()));
    };
    {
        google::protobuf::io::FileOutputStream out(file.fd(), write_buffer_size);
        const bool serialized = block.SerializeToZeroCopyStream(&out);
        if (!out.Flush() || !serialized) {
            throw fail(out.GetErrno() != 0 ? out.GetErrno() : EIO);
        }
    }
    if (!file.close_fd()) {
        throw fail(errno);
    }
    if (!file.commit(path)) {
        throw fail(errno);
    }
}

}  // namespace okt::duvovezar::rud::jdbc
