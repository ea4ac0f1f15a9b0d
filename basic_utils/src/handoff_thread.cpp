#include "basic_utils/handoff_thread.h"

#include <utility>

namespace okt::basic_utils {

HandoffThread::HandoffThread() : m_thread([this] { run(); }) {}

HandoffThread::~HandoffThread() {
    {
        const std::lock_guard lock(m_state.lock);
        m_state.closing = true;
    }
    m_state.changed.notify_all();
    m_thread.join();
}

void HandoffThread::begin() {
    std::unique_lock lock(m_state.lock);
    m_state.changed.wait(lock, [this] { return m_state.idle(); });
    m_state.error = nullptr;
}

void HandoffThread::settle() noexcept {
    std::unique_lock lock(m_state.lock);
    m_state.changed.wait(lock, [this] { return m_state.idle(); });
}

void HandoffThread::submit(Job job) {
    std::unique_lock lock(m_state.lock);
    wait_idle(lock);
    m_state.pending = std::move(job);
    lock.unlock();
    m_state.changed.notify_all();
}

void HandoffThread::finish() {
    std::unique_lock lock(m_state.lock);
    wait_idle(lock);
}

void HandoffThread::wait_idle(std::unique_lock<std::mutex>& lock) {
    m_state.changed.wait(lock, [this] { return m_state.idle(); });
    if (m_state.error) {
        std::rethrow_exception(m_state.error);
    }
}

void HandoffThread::run() {
    std::unique_lock lock(m_state.lock);
    for (;;) {
        m_state.changed.wait(lock, [this] { return m_state.work_or_closing(); });
        if (m_state.idle()) {
            return;  // closing, and nothing left to run
        }
        // The job stays in `pending` while it runs (the caller sees the
        // thread busy); nobody else touches it until it is cleared below.
        const Job& job = m_state.pending;
        // Unlocked: the caller may wait in submit() meanwhile, and the job may
        // take locks of its own.
        lock.unlock();
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !m_state.error) {
            m_state.error = error;
        }
        // Destroyed under the lock, before the caller can hand the next one over.
        m_state.pending = nullptr;
        m_state.changed.notify_all();
    }
}

}  // namespace okt::basic_utils
