#pragma once
// SIGTERM and SIGINT as requests for the orderly stop. The process blocks both
// before any other thread exists (every thread inherits the mask, and the JVM
// runs with -Xrs so it installs no handlers of its own); a watcher thread then
// reads them through a signalfd. The first one asks for the stop; a second one
// during the stop ends the process at once.

#include <csignal>
#include <functional>
#include <string_view>

#include "basic_utils/descriptor_watcher.h"

namespace okt::duvovezar::rud::jdbc {

// Blocks SIGTERM and SIGINT in the calling thread (and so in every thread it
// starts later) and restores their default action, so that a signal left
// ignored by whoever started the process still stops it. Call it on the main
// thread before any other thread exists.
void block_stop_signals();

// "SIGTERM", "SIGINT", or "signal <n>".
std::string_view stop_signal_name(int signal);

class StopSignalWatcher {
public:
    // `on_first` runs on the watcher thread with the first signal's number.
    explicit StopSignalWatcher(std::function<void(int)> on_first);
    // Destruction ends the watcher thread; signals that arrive later stay pending.
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

private:
    // The watcher's callback, for each signal read from the signalfd.
    bool take_signal(int signal_fd);

    std::function<void(int)> m_on_first;
    bool m_stopping{false};                    // the watcher thread's alone
    basic_utils::DescriptorWatcher m_watcher;  // last: watches once the rest exists
};

}  // namespace okt::duvovezar::rud::jdbc
