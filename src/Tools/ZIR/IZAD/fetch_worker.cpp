#include "fetch_worker.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include <jni.h>
#include <spdlog/spdlog.h>

#include "jni/environment.h"

namespace okt::duvovezar::rud::jdbc {

namespace {

// The local references a job makes go with the job: the thread stays bound
// for the next statements and never returns to Java, which would free them.
class LocalFrame {
public:
    explicit LocalFrame(const JNIConnectorWrapper* wrapper) {
        if (wrapper == nullptr) {
            return;
        }
        JNIEnv* const env = wrapper->environment().native_handle();
        // The capacity is a hint; the frame grows past it.
        constexpr jint capacity = 64;
        if (env->PushLocalFrame(capacity) == 0) {
            m_env = env;
        } else {
            // Out of memory: the job then runs in the thread's own frame.
            env->ExceptionClear();
            spdlog::warn("Failed to push a local reference frame for a fetch job");
        }
    }
    ~LocalFrame() {
        if (m_env != nullptr) {
            m_env->PopLocalFrame(nullptr);
        }
    }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

private:
    JNIEnv* m_env{nullptr};
};

}  // namespace

const JNIConnectorWrapper& FetchBinding::wrapper() const {
    if (m_bind_error) {
        std::rethrow_exception(m_bind_error);
    }
    if (m_wrapper == nullptr) {
        throw std::logic_error("fetch worker thread is not bound to the JVM");
    }
    return *m_wrapper;
}

FetchWorker::FetchWorker(const JNIConnectorReactor& reactor) : m_reactor(reactor), m_thread([this] { run(); }) {}

FetchWorker::~FetchWorker() { stop(); }

void FetchWorker::post(Job job) {
    {
        const std::lock_guard lock(m_queue.lock);
        if (m_queue.stopping) {
            throw std::logic_error("fetch worker is stopping: no statement can start");
        }
        m_queue.jobs.push_back(std::move(job));
    }
    m_queue.changed.notify_all();
}

void FetchWorker::stop() noexcept {
    {
        const std::lock_guard lock(m_queue.lock);
        m_queue.stopping = true;
    }
    m_queue.changed.notify_all();
    const std::lock_guard stopping(m_stop_lock);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

FetchWorker::Job FetchWorker::next() {
    std::unique_lock lock(m_queue.lock);
    m_queue.changed.wait(lock, [this] { return m_queue.work_or_stopping(); });
    if (m_queue.jobs.empty()) {
        return {};
    }
    Job job = std::move(m_queue.jobs.front());
    m_queue.jobs.pop_front();
    return job;
}

void FetchWorker::run() noexcept {
    // Made and destroyed on this thread, as a binding must be.
    std::optional<JNIConnectorWrapper> wrapper;
    for (Job job = next(); job; job = next()) {
        std::exception_ptr bind_error;
        if (!wrapper) {
            try {
                wrapper.emplace(m_reactor.make_wrapper());
            } catch (...) {
                bind_error = std::current_exception();
            }
        }
        try {
            const LocalFrame frame(wrapper ? &*wrapper : nullptr);
            job(FetchBinding(wrapper ? &*wrapper : nullptr, bind_error, m_writer, m_converter));
        } catch (const std::exception& e) {
            spdlog::error("A fetch job ended with an error it did not handle [{}]", e.what());
        } catch (...) {
            spdlog::error("A fetch job ended with an error it did not handle");
        }
    }
}

}  // namespace okt::duvovezar::rud::jdbc
