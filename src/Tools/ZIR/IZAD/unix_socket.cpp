/*
 * Prepares and guards the filesystem side of a Unix domain socket. claim_socket_path needs to run
 * before the bind, since it clears a leftover socket file by probing it with try_connect;
 * restrict_socket needs the file to exist, so it comes after. Failures surface as exceptions,
 * except in identity_of, which returns an empty optional. The functions share no state beyond the
 * process umask that current_umask briefly changes.
 */
#include "unix_socket.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace okt::duvovezar::rud::jdbc {

namespace fs = std::filesystem;

namespace {

class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    [[nodiscard]] int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

// 0 when a server accepted the connection, else the errno of the attempt.
int try_connect(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating null must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 are refused.
    if (text.size() >= sizeof address.sun_path) {
        return ENAMETOOLONG;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return errno;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return 0;
    }
    // The return value is taken before fd's destructor runs, so close cannot overwrite the errno
    // of connect.
    return errno;
}

}  // namespace

mode_t current_umask() {
    // The umask can only be read by setting it; 0077 means a file created meanwhile by another
    // thread gets narrower permissions, not wider.
    const ScopedUmask probe(0077);
    return probe.previous();
}

gid_t resolve_group(const std::string& name) {
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    group entry{};
    group* found = nullptr;
    int rc = 0;
    // ERANGE means the entry did not fit, so the buffer doubles, say 16384 to 32768, and the
    // lookup repeats.
    while ((rc = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // An unknown group may give rc 0 with a null result, so both are checked.
    if (rc != 0 || found == nullptr) {
        throw std::runtime_error(fmt::format("socket group not found [group '{}']", name));
    }
    return found->gr_gid;
}

void claim_socket_path(const fs::path& path) {
    struct stat status {};
    // lstat does not follow links, so a symlink to a socket is left alone.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return;
    }
    const int error = try_connect(path);
    if (error == 0) {
        throw std::runtime_error(
            fmt::format("linux named socket is in use by a running server [path '{}']", path.string()));
    }
    // Only a refused connection counts as stale; on any other error, such as EACCES, the file
    // stays.
    if (error != ECONNREFUSED) {
        throw std::runtime_error(fmt::format("failed to check linux named socket [path '{}', error [{}]]",
                                             path.string(), std::strerror(error)));
    }
    spdlog::info("Removing stale linux named socket, nothing listens on it [{}]", path.string());
    fs::remove(path);
}

void restrict_socket(const fs::path& path, std::optional<gid_t> group) {
    // The group changes before the mode, so 0660 never opens the socket to the previous group. A
    // uid of -1 keeps the owner.
    if (group && ::chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                fmt::format("failed to give linux named socket to its group [{}]", path.string()));
    }
    const mode_t mode = group ? 0660 : 0600;
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                fmt::format("failed to set mode of linux named socket [{}]", path.string()));
    }
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino};
}

}  // namespace okt::duvovezar::rud::jdbc
