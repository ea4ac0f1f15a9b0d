#pragma once
// The JDBCBridge service: the state machine over ApplicationState, the
// run-time configuration, the connection/query/fetch RPCs and the SQL
// dialect helpers. Every handler validates first, then acts; errors raised
// while handling answer INTERNAL with their text.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "basic_utils/lockable.h"
#include "classes/jdbc_bridge_connector.h"
#include "config/command_line_config.h"
#include "config/file_config.h"
#include "config/runtime_config.h"
#include "fetch_task.h"
#include "jni_connector_reactor.h"
#include "proto.h"
#include "rpc/session_activity.h"
#include "state_rules.h"

namespace okt::duvovezar::rud::jdbc {

// The state machine over ApplicationState, written once (its rows, which
// handlers check and move by, are in state_rules.h).
//
//                 connect (connector reports a connection)
//        Void ---------------------------------------------> Connected
//         ^                                                      |
//         |  close (from every state)                            | query
//         |                                                      v
//         +------------- Finished <--- end of the fetch task --- Querying
//                           |                                    ^
//                           +------------- query ----------------+
//
// A client configures and connects in Void, queries in Connected, reads the
// column descriptions and polls the fetch status in Querying and Finished,
// and may send the next query once the state is Finished: one session, with
// its settings and temporary tables, serves many statements. The new task
// numbers its block files from 0 again; the files of the one before are the
// client's (it has read or removed them by then). A close returns to Void,
// where the client may start over or shut the process down. The end of the
// fetch task is not an RPC: the
// task's finish callback sets Finished, however the task ended (all rows
// read, stopped, or failed), but only from Querying and only for the task of
// the latest query, so that a close that already answered keeps Void.
//
// Beside the state: query, close and the stop are serialised by the session
// lock (a close waits for it, a query is refused while another holds it);
// while a connect runs, the state still reads Void but set_configuration,
// shutdown and a second connect are refused, and a close or the stop
// abandons the connect instead of waiting for it; once the process is
// stopping (shutdown or a stop signal), connect and query are refused.
//
// A session that no client calls for app.session_idle_timeout_sec (when
// set, and the bridge has no owner that ends it: --owner-fd) is ended as
// close ends it, back to Void; every RPC, heartbeat and fetch_status
// included, counts as a call while it runs and when it ends.
//
// A fetch that a close or the stop cuts short ends with a failure ("stopped
// by close", "stopped by the service's stop"), like a fetch the driver
// failed: fetch_status then answers INTERNAL with it, never a clean end.
//
// Every refusal answers FAILED_PRECONDITION with the row's text; callers
// rely on those texts word for word, spelling included. A handler moves
// the state by its row (state_after) once it has succeeded: connect only
// when the driver made a connection, close only when disconnecting worked.
//
// Locks. Every mutex of the service and of what it drives, what it guards,
// and the order: where two are held at once, the lower number is taken
// first. [fixed] marks an order the design relies on (taking them the other
// way round can deadlock); [free] a lock never held with another one.
// No RPC holds a lock while it waits for the database, for block files or
// for column descriptions.
//   0. m_idle_watch.lock (mutex, service) [free]: only the idle watch's own
//      wait; released before it looks at the session, which it then only
//      tries to lock (a close or query under way is a client at work).
//   1. m_session_lock (mutex, service) [fixed: before 2, 3, 5]: serialises
//      query, close and the stop, so that what a close reads is what it stops
//      and disconnects, and guards the fetch worker. A query asked to wait
//      for its start waits after releasing it and the state lock. A close
//      holds it while it stops the fetch (cancels, bounded by a grace period,
//      then the connection is abandoned) and disconnects; a query only tries
//      it and is refused when a close holds it. connect never takes it.
//   2. The state lock (reader/writer, inside m_application_state, shared with
//      the application object) [fixed: before 3 and 4]: the ApplicationState,
//      m_fetch_task, m_query_number and m_stopping. Held for reads and writes
//      only; the fetch task's finish callback takes it exclusively, from the
//      fetch thread, holding no other lock.
//   3. m_connect.lock (mutex, service): whether a connect runs and whether a
//      close or the stop abandoned it. Taken under the state lock or alone.
//   4. The RuntimeConfig lock (reader/writer, m_runtime_config): the
//      run-time configuration; taken after the state lock.
//   5. Per fetch task: see Locks in fetch_task.h (the columns lock before the
//      files lock [fixed]; the wait lock; the state locks of the batch
//      converter and of the BlockWriter).
//      Callers of the task hold at most lock 1. The fetch worker's queue
//      lock (fetch_worker.h) [fixed: after 1, 2 and 4], taken by query
//      under those to post a task, and by the worker alone.
//   6. Per connector call (classes/jdbc_bridge_connector.cpp,
//      classes/connector_row_reader.h): the connector metadata lock, then the
//      Throwable metadata lock [fixed: 6a before 6b, everywhere, start-up and
//      shut-down included], both reader/writer locks of LockablePtr holders
//      (data_source_bridge_jdbc.h):
//        6a. the JDBCBridgeConnectorMeta holder: the connector class and its
//            method ids;
//        6b. the ThrowableMeta holder: the Throwable and SQLException classes
//            and method ids the exception check uses.
//      Read locks are held across each JNI call, and by a fetch's row reader
//      for the whole fetch. They are written only on the main thread, before
//      the server starts and after it has stopped (data_source_bridge_jdbc_java.cpp),
//      so while serving they never block.
//   Leaf locks, taken last and never held while taking another:
//   7. SessionActivity::m_lock (rpc/session_activity.h): the activity count and
//      the time of the last call.
//   8. OwnerWatcher::m_lock (lifecycle/owner_watch.h): whether the owner is gone and
//      the callback for it (called after the lock is released).
//   9. SecretMask::m_lock (reader/writer, secrets/secret_mask.h): the secrets of the
//      current connection; read by the exception check (under lock 6) and
//      the log, written by connect before its call (holding no lock).
//   The order is written here, not in thread-safety attributes: g++ ignores
//   them (with a warning), and clang checks them only on mutex types that
//   carry them, which libstdc++'s do not.

class JDBCBridgeService final : public proto::JDBCBridge::Service {
public:
    using StateHolder = basic_utils::lockable::LockablePtr<proto::ApplicationState>;
    using RuntimeConfigHolder = basic_utils::lockable::LockablePtr<config::RuntimeConfig>;

    JDBCBridgeService(std::promise<void>&& shutdown_promise, const StateHolder& application_state,
                      const config::CommandLineConfig& command_line_config, const config::FileConfig& file_config,
                      const RuntimeConfigHolder& runtime_config, JNIConnectorReactor& connector_reactor);
    ~JDBCBridgeService() override;

    grpc::Status heartbeat(grpc::ServerContext* context, const google::protobuf::Empty* request,
                           proto::HeartbeatResponse* response) override;
    grpc::Status set_configuration(grpc::ServerContext* context, const proto::ConfigurationRequest* request,
                                   google::protobuf::Empty* response) override;
    grpc::Status connect(grpc::ServerContext* context, const proto::ConnectRequest* request,
                         google::protobuf::Empty* response) override;
    grpc::Status query(grpc::ServerContext* context, const proto::QueryRequest* request,
                       proto::QueryResponse* response) override;
    grpc::Status columns_info(grpc::ServerContext* context, const google::protobuf::Empty* request,
                              proto::ColumnsInfoResponse* response) override;
    grpc::Status fetch_status(grpc::ServerContext* context, const proto::FetchStatusRequest* request,
                              proto::FetchStatusResponse* response) override;
    grpc::Status close(grpc::ServerContext* context, const google::protobuf::Empty* request,
                       google::protobuf::Empty* response) override;
    grpc::Status id_quote_char(grpc::ServerContext* context, const google::protobuf::Empty* request,
                               proto::IdQuoteCharResponse* response) override;
    grpc::Status value_wrap(grpc::ServerContext* context, const proto::ValueWrapRequest* request,
                            proto::ValueWrapResponse* response) override;
    grpc::Status incremental_query_wrap(grpc::ServerContext* context,
                                        const proto::IncrementalQueryWrapRequest* request,
                                        proto::QueryWrapResponse* response) override;
    grpc::Status interval_query_wrap(grpc::ServerContext* context, const proto::IntervalQueryWrapRequest* request,
                                     proto::QueryWrapResponse* response) override;
    grpc::Status delta_query_wrap(grpc::ServerContext* context, const proto::DeltaQueryWrapRequest* request,
                                  proto::QueryWrapResponse* response) override;
    grpc::Status shutdown(grpc::ServerContext* context, const google::protobuf::Empty* request,
                          google::protobuf::Empty* response) override;

    // Asks the application to stop, as the shutdown RPC does but in any state
    // and whatever app.debug says (for SIGTERM and SIGINT). Thread-safe; a
    // request after the first one does nothing.
    void request_stop() noexcept;
    // The stop's first step: refuses connect and query from now on, then ends
    // the session as close does (stops the fetch, closes the connection,
    // abandons a connect). Errors are logged. Must not run on a thread bound
    // to the JVM.
    void close_session_for_stop() noexcept;

private:
    // The query RPC's checks and the start of its task, under locks 1 and 2;
    // OK with `task` set, or the refusal.
    grpc::Status start_query(const proto::QueryRequest& request, std::shared_ptr<FetchTask>& task);
    // What connect and query start with: under the exclusive state lock,
    // the row's refusal in this state, also while a connect runs or the
    // process is stopping (the state then reads as before but is not free);
    // else `start(state)` under the same lock, and its answer. The state
    // lock is held while `start` runs.
    template <typename Start>
    grpc::Status admit(BridgeRpc rpc, Start&& start);
    void disconnect() const;
    static void disconnect(const classes::JDBCBridgeConnector& connector);
    // close without its receipt log; the caller holds m_session_lock.
    // `reason` is what a fetch it stops fails with.
    void end_session(const char* reason);
    void stop_fetch_and_disconnect(FetchTask* task, const char* reason);
    // Makes a running connect give up and waits (bounded) until it has;
    // whether one was running.
    bool abandon_connect();
    void on_fetch_finished(std::uint64_t query_number) const;
    // Whether a connect runs (lock 3).
    [[nodiscard]] bool connecting() const;
    // The idle time-out (app.session_idle_timeout_sec): a thread that ends a
    // session no client called for that long, as close does.
    void watch_idle_session() noexcept;
    void close_idle_session();
    void stop_idle_watch() noexcept;

    std::promise<void> m_shutdown_promise;
    const StateHolder& m_application_state;
    const config::CommandLineConfig& m_command_line_config;
    const config::FileConfig& m_file_config;
    const RuntimeConfigHolder& m_runtime_config;
    JNIConnectorReactor& m_connector_reactor;
    // Shared so that a handler can keep the task it looked at alive without
    // holding the state lock while it waits on it.
    std::shared_ptr<FetchTask> m_fetch_task;
    // Runs the statements of every session, made by the first query. Guarded
    // by m_session_lock; stopped by the stop before the JVM goes.
    std::unique_ptr<FetchWorker> m_fetch_worker;

    // Lock 1 (see Locks above). No state lock is held while waiting for it.
    std::mutex m_session_lock;
    // Lock 3: the connect in progress. A connect runs without the state lock;
    // meanwhile the state reads Void but is not free.
    struct ConnectAttempt {
        mutable std::mutex lock;
        std::condition_variable ended;
        bool running{false};
        // A close or the stop came while it ran: it must not leave a connection.
        bool abandoned{false};
    };
    ConnectAttempt m_connect;
    // Set once the process stops: no new session is started. Written under
    // the exclusive state lock.
    std::atomic<bool> m_stopping{false};
    // Number of the last query; a finish callback of an older task changes
    // nothing. Guarded by the state lock.
    std::uint64_t m_query_number{0};
    // Every RPC counts as activity while it runs and when it ends.
    SessionActivity m_activity;
    struct IdleWatch {
        std::mutex lock;
        std::condition_variable wake;
        bool quit{false};
        std::thread thread;
    };
    IdleWatch m_idle_watch;  // last: its thread uses every member above
};

}  // namespace okt::duvovezar::rud::jdbc
