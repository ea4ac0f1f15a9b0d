#pragma once
// A bridge started by one client program for itself ends with that program.
// The owner passes the read end of a pipe whose write end only it holds: the
// pipe reports end-of-file once the owner is gone however it ended, kill -9
// included, since the kernel closes the write end with the process. A watcher
// thread waits for that end and then asks for the orderly stop.

#include <filesystem>
#include <functional>
#include <mutex>

#include "basic_utils/descriptor_watcher.h"

namespace okt::duvovezar::rud::jdbc {

class OwnerWatcher {
public:
    // Takes over `owner_fd` (closed on destruction) and starts watching at
    // once, so that an owner that dies during the start-up is noticed too.
    explicit OwnerWatcher(int owner_fd);
    OwnerWatcher(const OwnerWatcher&) = delete;
    OwnerWatcher& operator=(const OwnerWatcher&) = delete;

    // Runs `on_gone` once the owner is gone, on the watcher thread; at once,
    // on the calling thread, when it is gone already.
    void on_gone(std::function<void()> on_gone);
    [[nodiscard]] bool gone() const;

private:
    // The watcher's callback: false once the owner is gone.
    bool still_there(int owner_fd);
    void mark_gone();

    mutable std::mutex m_lock;
    bool m_gone{false};
    std::function<void()> m_on_gone;
    basic_utils::DescriptorWatcher m_watcher;  // last: watches once the rest exists
};

// The private directory an owner made for its bridge (socket, block files,
// log): removed with everything in it when the bridge ends, but only while it
// is a directory of the bridge's own user, never through a symbolic link.
class OwnedDirectory {
public:
    explicit OwnedDirectory(std::filesystem::path path) : m_path(std::move(path)) {}
    ~OwnedDirectory();
    OwnedDirectory(const OwnedDirectory&) = delete;
    OwnedDirectory& operator=(const OwnedDirectory&) = delete;

private:
    std::filesystem::path m_path;
};

}  // namespace okt::duvovezar::rud::jdbc
