#pragma once
// When a client last called the service: the idle time-out of a session
// counts from the end of the last call, and never while a call runs (a
// long poll, a connect or a columns_info waiting for the database).

#include <chrono>
#include <cstdint>
#include <mutex>

namespace okt::duvovezar::rud::jdbc {

class SessionActivity {
public:
    using Clock = std::chrono::steady_clock;

    // A call of any RPC for as long as it runs.
    class Call {
    public:
        explicit Call(SessionActivity& activity) : m_activity(activity) { m_activity.begin(); }
        ~Call() { m_activity.end(); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        SessionActivity& m_activity;
    };

    // Whether no call runs and none has ended within `limit` before `now`.
    [[nodiscard]] bool idle_for(Clock::duration limit, Clock::time_point now) const {
        const std::lock_guard lock(m_lock);
        return m_running == 0 && now - m_last_end >= limit;
    }

private:
    void begin() {
        const std::lock_guard lock(m_lock);
        ++m_running;
    }
    void end() {
        const std::lock_guard lock(m_lock);
        --m_running;
        m_last_end = Clock::now();
    }

    mutable std::mutex m_lock;
    std::uint64_t m_running{0};
    Clock::time_point m_last_end{Clock::now()};
};

}  // namespace okt::duvovezar::rud::jdbc
