#include "lifecycle/owner_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <spdlog/spdlog.h>

#include "basic_utils/system_error.h"

namespace okt::duvovezar::rud::jdbc {

namespace {

// Takes the descriptor over; nothing started later (the JVM's children, say)
// may keep the pipe open.
basic_utils::UniqueFd closed_on_exec(int owner_fd) {
    basic_utils::UniqueFd owner(owner_fd);
    if (::fcntl(owner.get(), F_SETFD, FD_CLOEXEC) < 0) {
        const int error = errno;
        basic_utils::throw_system_error(error, fmt::format("owner descriptor {} is not open", owner_fd));
    }
    return owner;
}

}  // namespace

OwnerWatcher::OwnerWatcher(int owner_fd)
    : m_watcher(closed_on_exec(owner_fd), "owner watcher", "the owner's end is no longer noticed",
                [this](int fd) { return still_there(fd); }) {}

void OwnerWatcher::on_gone(std::function<void()> on_gone) {
    std::unique_lock lock(m_lock);
    if (m_gone) {
        lock.unlock();
        on_gone();
        return;
    }
    m_on_gone = std::move(on_gone);
}

bool OwnerWatcher::gone() const {
    const std::lock_guard lock(m_lock);
    return m_gone;
}

void OwnerWatcher::mark_gone() {
    std::function<void()> callback;
    {
        const std::lock_guard lock(m_lock);
        m_gone = true;
        callback = std::move(m_on_gone);
    }
    spdlog::warn("The owner of this bridge is gone, stopping");
    if (callback) {
        try {
            callback();
        } catch (const std::exception& e) {
            spdlog::error("Failed to start the stop after the owner left [{}]", e.what());
        }
    }
}

bool OwnerWatcher::still_there(int owner_fd) {
    // The owner writes nothing; whatever it might write is read away, and
    // only the end of the pipe (or an error on it) counts.
    std::array<char, 64> buffer{};
    const ssize_t got = ::read(owner_fd, buffer.data(), buffer.size());
    if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN))) {
        return true;
    }
    mark_gone();
    return false;
}

OwnedDirectory::~OwnedDirectory() {
    struct stat info {};
    if (::lstat(m_path.c_str(), &info) != 0) {
        return;  // the owner removed it already
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        spdlog::warn("Owner directory left in place: not a directory of this user [{}]", m_path.string());
        return;
    }
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
    if (error) {
        spdlog::warn("Failed to remove the owner directory [path '{}', error [{}]]", m_path.string(), error.message());
    }
}

}  // namespace okt::duvovezar::rud::jdbc
