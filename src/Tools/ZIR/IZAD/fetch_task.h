#pragma once
// A FetchTask runs one query on a thread of its own and turns the result into
// numbered block files "<prefix>.<n>" in the fetched-files directory.
//
// Lifecycle: started (constructor) -> query running -> column descriptions
// published -> fetching rows -> final action -> ended. The final action runs
// however the task ends (normally, by a stop request, or by an error, even
// when the thread could not be bound to the JVM): it releases the thread's
// JNI resources, releases waiters of columns_info(), calls the finish
// callback and marks the task finished for files_count().
//
// Threads: the fetch thread runs the body and reads rows; while it fills one
// block, a writer thread of the task writes the previous one (the files lock
// orders the count of complete files). RPC threads call files_count(),
// columns_info(), request_stop(), wait() and failure(). The files lock guards
// the file count, the finished flag and the error text; the columns lock
// guards the published/ended flags of the column descriptions.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "jni_connector_reactor.h"
#include "proto.h"

namespace okt::duvovezar::rud::jdbc {

struct FetchTaskParameters {
    std::string fetched_files_path;
    std::string fetched_files_prefix;
    std::uint64_t rows_per_fetch{0};
    std::string query;
    std::uint64_t rows_limit{0};  // 0: no limit
    std::function<void()> finish_callback;
    std::uint64_t max_string_size{0};
};

class FetchTask {
public:
    FetchTask(const JNIConnectorReactor& reactor, FetchTaskParameters&& parameters);
    ~FetchTask();
    FetchTask(const FetchTask&) = delete;
    FetchTask& operator=(const FetchTask&) = delete;

    // Asks the row loop to end before its next row. Returns at once.
    void request_stop() noexcept;
    // Waits for the thread and rethrows the error the task ended with. Only
    // the first call reports it; later calls return once the thread has ended.
    void wait();
    // Waits at most `limit` for the task to end (its final action done);
    // returns whether it has. Reports no error and leaves wait() its own.
    bool wait_finished(std::chrono::milliseconds limit);
    // Number of complete block files. Returns at once when it differs from
    // known_count or the task has finished, else after the next file or 5 s.
    std::uint64_t files_count(std::uint64_t known_count);
    // Copies the column descriptions, waiting until the query has run. Throws
    // when the task ended without describing its columns (the query failed).
    void columns_info(proto::ColumnsInfoResponse& response);
    // The error text when the task has ended with an error, else nothing.
    std::optional<std::string> failure() const;

private:
    void task();
    void body();
    void final_action() noexcept;
    void record_failure(const std::string& text);
    void prepare_directory() const;
    void send_query();
    void read_columns_info();
    void notify_query_columns_done();
    void prepare_block(proto::DataBlock& block) const;
    void fetch_next();
    void write_block_to_file(proto::DataBlock& block, std::uint64_t rows, std::uint64_t total);
    [[nodiscard]] const classes::JDBCBridgeConnector& connector() const;

    const JNIConnectorReactor& m_reactor;
    FetchTaskParameters m_parameters;
    std::unique_ptr<JNIConnectorWrapper> m_wrapper;  // held by the fetch thread only
    proto::ColumnsInfoResponse m_columns_info;       // written before publishing, read-only after

    std::atomic<bool> m_stop_requested{false};

    mutable std::mutex m_files_lock;
    std::condition_variable m_files_changed;
    std::uint64_t m_files_written{0};
    bool m_finished{false};
    std::optional<std::string> m_failure;

    std::mutex m_columns_lock;
    std::condition_variable m_columns_ready;
    bool m_columns_published{false};
    bool m_columns_abandoned{false};  // the task ended without publishing

    std::mutex m_wait_lock;
    std::future<void> m_completion;  // started last, after every member above exists
};

}  // namespace okt::duvovezar::rud::jdbc
