#pragma once
// A thread that waits on one descriptor (the end of a pipe, a signalfd) and
// hands each wake-up to a callback. Beside it the thread polls an eventfd of
// its own, through which the destructor asks it to quit before joining it.
//
// Lifecycle: the thread starts in the constructor and runs until the callback
// returns false, the poll fails (logged; the descriptor is then no longer
// watched) or the watcher is destroyed. Both descriptors close with it.

#include <functional>
#include <string>
#include <thread>

#include "basic_utils/unique_fd.h"

namespace okt::basic_utils {

class DescriptorWatcher {
public:
    // Called on the watcher thread with the watched descriptor whenever poll(2)
    // reports anything on it (input, end, error); false ends the watch.
    using OnReady = std::function<bool(int fd)>;

    // `name` and `consequence` make the log line of a failed poll:
    // "The <name> failed, <consequence> [<errno text>]".
    DescriptorWatcher(UniqueFd watched, std::string name, std::string consequence, OnReady on_ready);
    ~DescriptorWatcher();
    DescriptorWatcher(const DescriptorWatcher&) = delete;
    DescriptorWatcher& operator=(const DescriptorWatcher&) = delete;

private:
    void run() noexcept;

    UniqueFd m_watched;
    UniqueFd m_quit;
    std::string m_name;
    std::string m_consequence;
    OnReady m_on_ready;
    std::thread m_thread;  // last: starts once the rest exists
};

}  // namespace okt::basic_utils
