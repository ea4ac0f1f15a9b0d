#pragma once
// The thread on which a session's statements run, one after another.
//
// Starting a thread, binding it to the JVM and starting the block writer and
// the batch converter cost more than a small statement itself; a worker does
// each once and keeps them for every statement that follows. The thread binds
// itself to the JVM before its first job (again before the next job when that
// failed) and stays bound until stop(); the block writer and the converter
// live as long as the worker. The converter's thread never touches Java
// objects: it turns bytes Java has written into blocks.
//
// Lifecycle: running (constructor) -> stopping (stop() or the destructor:
// queued jobs still run, post() is refused) -> stopped (the thread has
// unbound itself from the JVM and ended). stop() must come before the JVM is
// destroyed: a thread still bound to it would keep its destruction waiting.
//
// Threads: any thread calls post() and stop(); jobs run on the worker's
// thread. The queue lock guards the queue and the stopping flag.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "basic_utils/handoff_thread.h"
#include "blocks/block_writer.h"
#include "jni_connector_reactor.h"

namespace okt::duvovezar::rud::jdbc {

// What a job runs with, valid while it runs.
class FetchBinding {
public:
    FetchBinding(const JNIConnectorWrapper* wrapper, std::exception_ptr bind_error, BlockWriter& writer,
                 basic_utils::HandoffThread& converter)
        : m_wrapper(wrapper), m_bind_error(std::move(bind_error)), m_writer(writer), m_converter(converter) {}

    // The connector bound to the worker's thread; throws the error with which
    // binding the thread to the JVM failed.
    [[nodiscard]] const JNIConnectorWrapper& wrapper() const;
    [[nodiscard]] BlockWriter& writer() const noexcept { return m_writer; }
    // Where a fetch turns the batches it has read into blocks while it reads
    // the next one.
    [[nodiscard]] basic_utils::HandoffThread& converter() const noexcept { return m_converter; }

private:
    const JNIConnectorWrapper* m_wrapper;
    std::exception_ptr m_bind_error;
    BlockWriter& m_writer;
    basic_utils::HandoffThread& m_converter;
};

class FetchWorker {
public:
    // A job must not throw; the worker logs what escapes one and goes on.
    using Job = std::function<void(const FetchBinding& binding)>;

    explicit FetchWorker(const JNIConnectorReactor& reactor);
    ~FetchWorker();
    FetchWorker(const FetchWorker&) = delete;
    FetchWorker& operator=(const FetchWorker&) = delete;

    // Queues `job` behind those posted before. Throws std::logic_error once
    // the worker is stopping.
    void post(Job job);
    // Runs the jobs still queued, then unbinds the thread and ends it. Returns
    // once it has ended; later calls return at once.
    void stop() noexcept;

private:
    void run() noexcept;
    // The next job, or an empty one once stopping with nothing queued.
    Job next();

    const JNIConnectorReactor& m_reactor;
    BlockWriter m_writer;
    // Before the writer in destruction: a conversion in flight may still hand a block over.
    basic_utils::HandoffThread m_converter;
    struct Queue {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Job> jobs;
        bool stopping{false};

        // Wait predicate; call with `lock` held.
        [[nodiscard]] bool work_or_stopping() const { return !jobs.empty() || stopping; }
    };
    Queue m_queue;
    std::mutex m_stop_lock;  // one stop() joins, the others wait for it
    std::thread m_thread;    // last: starts once everything above exists
};

}  // namespace okt::duvovezar::rud::jdbc
