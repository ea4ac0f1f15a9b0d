#pragma once
// A FetchTask runs one query as a job of the session's FetchWorker and turns
// the result into numbered block files "<prefix>.<n>" in the fetched-files
// directory.
//
// Lifecycle: queued (constructor) -> query running -> column descriptions
// published -> fetching rows -> transaction ended -> final action -> ended.
// The final action runs however the task ends (normally, by a stop request,
// or by an error, even when the worker could not be bound to the JVM): it
// releases waiters of columns_info(), calls the finish callback and marks the
// task finished for files_status().
//
// A task ends in exactly one of two ways. Either every row it was asked for
// is in counted files, the query's transaction is committed, and it finishes
// without a failure; or it finishes with a failure text: the driver's error,
// or the reason of a stop request that cut the fetch short ("stopped by
// close"), its transaction rolled back. The failure is recorded before the
// task counts as finished, so nobody sees the end without it. The last file
// of a result is counted together with the end (after the commit), so that a
// client learns of both from one answer.
//
// Threads: the worker's thread runs the body and reads rows. Rows read in
// batches go into blocks on the worker's batch converter while the next
// batch is read; rows read cell by cell go into blocks on the worker's
// thread. While one block fills, the worker's BlockWriter writes the
// previous one (the files lock orders the count of complete files). RPC
// threads call files_status(), columns_info(), request_stop(), wait() and
// wait_finished(). Shared state comes in two groups, each with its own lock
// and condition: the files state (count of complete files, finished flag,
// error text) and the columns state (whether the column descriptions were
// published or abandoned).
//
// Locks of a task (numbered as in Locks, jdbc_bridge_service.h, lock 5; the
// service's locks 0 to 4 are never taken under these):
//   5a. m_columns.lock: published, abandoned. Taken before 5b when both are
//       held (columns_info reads the failure under both) [fixed].
//   5b. m_files.lock: written, finished, failure, sql_error, update_count,
//       taken. The fetch thread takes it to count a file and to finish; RPC
//       threads to read and to wait.
//   5c. m_wait_lock: the completion future, for wait() and the destructor
//       (which waits for the fetch thread under it); nothing is taken under it.
//   5d. The state locks of the HandoffThreads (basic_utils/handoff_thread.h)
//       of the batch converter (the batch handed over) and of the BlockWriter
//       (the block handed over): fetch, converter and writer threads only,
//       each held alone (never while a job runs; the converter's job hands
//       blocks to the writer).
// m_stop_reason is atomic; request_stop sets it under 5b so that a fetch
// waiting on m_files.changed does not miss it. The fetch thread's row reader holds
// the connector and Throwable metadata read locks (lock 6) for the whole
// fetch, and takes 5b under them; nothing takes lock 6 under 5a or 5b.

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

#include "basic_utils/handoff_thread.h"
#include "blocks/block_file.h"
#include "fetch_worker.h"
#include "jni/java_exception.h"
#include "jni_connector_reactor.h"
#include "proto.h"

namespace okt::duvovezar::rud::jdbc::classes {
class ConnectorRowReader;
}  // namespace okt::duvovezar::rud::jdbc::classes

namespace okt::duvovezar::rud::jdbc {

// What files_status() reports.
struct FilesStatus {
    std::uint64_t written{0};            // complete block files, numbered from 0
    bool finished{false};                // the task has ended
    std::optional<std::string> failure;  // set when it ended without its whole result
    // What the database said of the failure, when it was an SQLException.
    std::shared_ptr<const jni::SqlError> sql_error;
    // Set once a statement without a result set has ended well: the rows it
    // changed, -1 when not known.
    std::optional<std::int64_t> update_count;
    // The result's only block, encoded, when it was kept for the answer
    // instead of a file (FetchTaskParameters::inline_block_bytes); it is
    // then block 0 of `written`. Set with `finished`.
    std::shared_ptr<const std::string> inline_block;
};

struct FetchTaskParameters {
    std::string fetched_files_path;
    // When set, the directory is found beneath it (see blocks/block_file.h).
    std::shared_ptr<const FetchRoot> fetched_files_root;
    std::string fetched_files_prefix;
    std::uint64_t rows_per_fetch{0};
    std::string query;
    // Values bound to the text's placeholders, encoded (rpc/query_parameters.h);
    // empty: the text runs as it is.
    std::optional<std::string> parameters;
    std::uint64_t rows_limit{0};  // 0: no limit
    std::function<void()> finish_callback;
    std::uint64_t max_string_size{0};
    // Block files that may exist beyond the count the client has taken (its
    // known_count); the next file waits until the client catches up. 0: no bound.
    std::uint64_t max_files_ahead{0};
    // A result that ends in its first block, encoded in at most this many
    // bytes, is kept for the answer instead of written to a file. 0: never.
    std::uint64_t inline_block_bytes{0};
};

class FetchTask {
public:
    // Queues the task on `worker`, which must outlive it.
    FetchTask(FetchWorker& worker, FetchTaskParameters&& parameters);
    ~FetchTask();
    FetchTask(const FetchTask&) = delete;
    FetchTask& operator=(const FetchTask&) = delete;

    // Asks the task to end before its next batch of rows, with `reason` (a
    // literal, e.g. "stopped by close") as its failure unless it has read every
    // row already. The first reason is kept. Returns at once.
    void request_stop(const char* reason) noexcept;
    // Waits for the thread and rethrows the error the task ended with. Only
    // the first call reports it; later calls return once the thread has ended.
    void wait();
    // Waits at most `limit` for the task to end (its final action done);
    // returns whether it has. Reports no error and leaves wait() its own.
    bool wait_finished(std::chrono::milliseconds limit);
    // The count of complete block files, whether the task has finished and its
    // failure, read together. Returns at once when the count differs from
    // known_count or the task has finished, else after the next file or 5 s.
    // known_count is also the client's receipt: with a bound on the files
    // written ahead, it lets the fetch go on.
    FilesStatus files_status(std::uint64_t known_count);
    // Copies the column descriptions, waiting until the query has run (none
    // for a statement without a result set). Throws when the task ended
    // without describing its columns (the query failed): a jni::JavaException
    // with what the database said when it said something.
    void columns_info(proto::ColumnsInfoResponse& response);
    // Copies the column descriptions when they are published, without
    // waiting; whether they were.
    bool published_columns_info(proto::ColumnsInfoResponse& response);

private:
    void task(const FetchBinding& binding);
    void body();
    void final_action();
    void record_failure(const std::string& text, std::shared_ptr<const jni::SqlError> sql_error);
    void roll_back() noexcept;
    void throw_if_stopped() const;
    void prepare_directory();
    void send_query();
    void read_columns_info();
    void notify_query_columns_done();
    void prepare_block(proto::DataBlock& block) const;
    class BlockFill;
    // Reads every row through the connector's row reader and returns the
    // number written; the reader picks the loop.
    std::uint64_t fetch_next();
    // The row loops: whole batches of rows, or one cell per JNI call for a
    // connector without batch methods.
    void read_batches(classes::ConnectorRowReader& jdbc, BlockFill& fill);
    void read_cells(classes::ConnectorRowReader& jdbc, BlockFill& fill);
    // fetch_next, a value the block cannot hold reported with its column's name.
    std::uint64_t fetch_rows();
    // Writes a block; the last one of the result is counted by the final
    // action instead, together with the end.
    void write_block_to_file(proto::DataBlock& block, std::uint64_t rows, std::uint64_t total);
    // The result's last block, encoded for the answer when it is also the
    // first and small enough; null when it goes to a file.
    [[nodiscard]] std::shared_ptr<const std::string> encode_inline(const proto::DataBlock& block);
    // Waits until the next file is within the bound on files written ahead of
    // the client; a stop request ends the wait with FetchStopped.
    void await_room_for_file();
    [[nodiscard]] const classes::JDBCBridgeConnector& connector() const;

    FetchTaskParameters m_parameters;
    // The worker's connector, writer and batch converter while the task runs;
    // used by its thread only.
    const JNIConnectorWrapper* m_wrapper{nullptr};
    BlockWriter* m_writer{nullptr};
    basic_utils::HandoffThread* m_converter{nullptr};
    // Set by the fetch thread once the writer is idle, before it writes the
    // result's last block itself.
    bool m_last_block{false};
    std::optional<BlockDirectory> m_directory;       // opened by the fetch thread before the query
    proto::ColumnsInfoResponse m_columns_info;       // written before publishing, read-only after

    // The reason of the first stop request; null while none came.
    std::atomic<const char*> m_stop_reason{nullptr};

    // What files_status() and wait_finished() see.
    struct FilesState {
        mutable std::mutex lock;
        std::condition_variable changed;
        std::uint64_t written{0};            // complete block files, numbered from 0
        bool finished{false};                // the final action has run
        std::optional<std::string> failure;  // the error the task ended with
        std::shared_ptr<const jni::SqlError> sql_error;  // what the database said of it
        std::optional<std::int64_t> update_count;        // see FilesStatus
        std::uint64_t taken{0};              // the highest known_count a client passed
        bool last_held{false};               // the result's last file is complete, counted at the end
        std::shared_ptr<const std::string> inline_block;  // the held last block, when kept for the answer

        // Wait predicate; call with `lock` held. Whether a caller that knows
        // of `known_count` files has news: another count, or the end.
        [[nodiscard]] bool news_since(std::uint64_t known_count) const { return written != known_count || finished; }
    };
    FilesState m_files;

    // What columns_info() waits for.
    struct ColumnsState {
        std::mutex lock;
        std::condition_variable ready;
        bool published{false};
        bool abandoned{false};  // the task ended without publishing

        // Wait predicate; call with `lock` held.
        [[nodiscard]] bool settled() const { return published || abandoned; }
    };
    ColumnsState m_columns;

    std::mutex m_wait_lock;
    std::promise<void> m_done;       // set by the job when it ends, with its error
    std::future<void> m_completion;  // of m_done; the job is posted last, after every member above exists
};

}  // namespace okt::duvovezar::rud::jdbc
