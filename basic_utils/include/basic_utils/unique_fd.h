#pragma once
// Sole owner of a POSIX file descriptor; closes it on destruction.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace okt::basic_utils {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return m_fd; }
    [[nodiscard]] bool valid() const noexcept { return m_fd >= 0; }

    // Closes quietly, keeping errno: a caller may still be looking at the
    // errno of the call that made (or failed to make) the descriptor.
    void reset() noexcept {
        if (m_fd >= 0) {
            const int saved = errno;
            ::close(m_fd);
            errno = saved;
        }
        m_fd = -1;
    }

    // Closes and reports: 0, or the errno of close(2), which is where a file
    // system may report a write that failed late.
    [[nodiscard]] int close() noexcept {
        if (m_fd < 0) {
            return 0;
        }
        return ::close(std::exchange(m_fd, -1)) == 0 ? 0 : errno;
    }

private:
    int m_fd{-1};
};

// Both ends of a pipe, each with its owner.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// pipe2(2) with `flags` (close-on-exec by default); throws std::system_error
// naming `what` when the system refuses.
Pipe make_pipe(const char* what = "pipe2", int flags = O_CLOEXEC);

}  // namespace okt::basic_utils
