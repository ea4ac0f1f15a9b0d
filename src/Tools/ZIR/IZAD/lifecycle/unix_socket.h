#pragma once
// The unix socket file of the server: who may connect to it, whether another
// process serves on it, and whether the file on the path is still ours.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "basic_utils/unique_fd.h"

namespace okt::duvovezar::rud::jdbc {

// Sets the process umask for its lifetime and restores the previous one.
// The umask is process-wide: use it where no other thread creates files that
// must keep wider permissions.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

    [[nodiscard]] mode_t previous() const noexcept { return m_previous; }

private:
    mode_t m_previous;
};

// The current umask, read without changing it for longer than the call.
mode_t current_umask();

// The id of the group `name`; throws std::runtime_error when there is none.
gid_t resolve_group(const std::string& name);

// Refuses a path on which a server answers (std::runtime_error naming the
// path, "in use"); removes a socket file nobody listens on. Anything else on
// the path is left for the bind to report.
void claim_socket_path(const std::filesystem::path& path);

// Gives the socket `name` in `directory` to `group` (when set) and sets its
// mode: 0660 with a group, else 0600.
void restrict_socket(int directory, const char* name, std::optional<gid_t> group);

// Device and inode of the file on a path, to tell our socket file from one
// that replaced it.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// The server's socket file, out of reach until it is ready: the server binds
// it in a private directory (mode 0700) beside its path, under umask 0177 so
// that it is made with mode 0600 by itself; its group and mode are set there,
// and only then is it renamed to its path (never over anything). The server
// library knows only the private path, reached through this process's
// descriptor of the directory, so what it unlinks itself (before it binds and
// when it stops) is never the path: at the stop the bridge removes the socket
// there only if it is still its own.
//
// Declare it before the server: the directory's descriptor must outlive the
// server, whose last unlink goes through it.
class PrivateSocketBinding {
public:
    // Sets group (when given) and mode of the bound socket, by its directory and name.
    using Restrict = std::function<void(int directory, const char* name, std::optional<gid_t> group)>;

    // Makes the private directory beside `path`. Throws std::runtime_error when
    // the path is too long for a socket address or the directory cannot be made.
    explicit PrivateSocketBinding(std::filesystem::path path);
    ~PrivateSocketBinding();
    PrivateSocketBinding(const PrivateSocketBinding&) = delete;
    PrivateSocketBinding& operator=(const PrivateSocketBinding&) = delete;

    // Where the server is to bind ("/proc/self/fd/<n>/<name>"): short, whatever the path's length.
    [[nodiscard]] std::string bind_path() const;

    // Runs `bind` (which binds a socket at bind_path()) under umask 0177 and returns what it returns.
    template <typename Bind>
    auto bind(Bind&& bind) const {
        const ScopedUmask owner_only(0177);
        return bind();
    }

    // Once bound: sets group and mode (restrict_socket's rules, or `restrict`),
    // then renames the socket to the path. Throws std::runtime_error when
    // something is at the path already.
    void publish(std::optional<gid_t> group, const Restrict& restrict = {});

    // Removes the socket at the path unless another process has put its own
    // there since publish(). A missing file is not an error.
    void remove_if_ours() const;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_directory_path;  // empty once removed
    basic_utils::UniqueFd m_directory;
    std::optional<FileIdentity> m_published;
};

}  // namespace okt::duvovezar::rud::jdbc
