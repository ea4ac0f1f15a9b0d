#pragma once
// The unix socket file of the server: who may connect to it, whether another
// process serves on it, and whether the file on the path is still ours.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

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

// Gives the socket to `group` (when set) and sets its mode: 0660 with a
// group, else 0600.
void restrict_socket(const std::filesystem::path& path, std::optional<gid_t> group);

// Device and inode of the file on a path, to tell our socket file from one
// that replaced it.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

}  // namespace okt::duvovezar::rud::jdbc
