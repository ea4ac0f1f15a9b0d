#pragma once
// A thread of its own for work handed over one piece at a time, so that the
// caller prepares the next piece while this one runs: a pipeline two stages
// deep with a bound of one piece in flight.
//
// A handoff thread outlives many runs: begin() starts a run and forgets the
// error of the run before, so that a run costs no thread of its own.
// settle() ends a run that is being left on an error: the piece in flight
// finishes before whatever it touches goes away.
//
// submit() waits until the previous job has returned before it hands the
// next one over. A job that throws is reported by the next submit() or
// finish() (and by every call after it, until begin()); a submit() that
// reports it does not take its own job. The destructor lets a job in flight
// finish, then ends the thread; a failure there is lost, as the caller is
// already leaving on another error or has called finish().
//
// Threads: one caller thread at a time calls begin(), submit(), settle() and
// finish(); the handoff thread runs the jobs. The state lock guards the job
// handed over, the closing flag and the run's first error; it is never held
// while a job runs, so a job may take other locks.

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace okt::basic_utils {

class HandoffThread {
public:
    using Job = std::function<void()>;

    HandoffThread();
    ~HandoffThread();
    HandoffThread(const HandoffThread&) = delete;
    HandoffThread& operator=(const HandoffThread&) = delete;

    // Starts a run: waits until the previous run's job in flight has
    // returned, then forgets that run's error.
    void begin();
    // Waits until the job in flight has returned, reporting nothing: for a
    // caller that leaves a run on another error.
    void settle() noexcept;
    // Hands `job` over once the previous job has returned. Throws the error
    // of an earlier job of the run instead, without handing it over.
    void submit(Job job);
    // Waits until every handed-over job has returned; throws the error of a
    // failed one.
    void finish();

private:
    // What the two threads share, under `lock`.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        Job pending;               // handed over and not yet returned; empty when idle
        bool closing{false};       // the destructor runs: end once nothing is pending
        std::exception_ptr error;  // the run's first failed job

        // Wait predicates; call with `lock` held.
        [[nodiscard]] bool idle() const { return !pending; }
        [[nodiscard]] bool work_or_closing() const { return static_cast<bool>(pending) || closing; }
    };

    void wait_idle(std::unique_lock<std::mutex>& lock);
    void run();

    State m_state;
    std::thread m_thread;  // last: starts once everything above exists
};

}  // namespace okt::basic_utils
