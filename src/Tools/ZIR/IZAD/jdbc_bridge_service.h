#pragma once
// The JDBCBridge service: the state machine over ApplicationState, the
// run-time configuration, the connection/query/fetch RPCs and the SQL
// dialect helpers. Every handler validates first, then acts; errors raised
// while handling answer INTERNAL with their text.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>

#include <grpcpp/grpcpp.h>

#include "basic_utils/lockable.h"
#include "config/command_line_config.h"
#include "config/file_config.h"
#include "classes/jdbc_bridge_connector.h"
#include "config/runtime_config.h"
#include "fetch_task.h"
#include "jni_connector_reactor.h"
#include "proto.h"

namespace okt::duvovezar::rud::jdbc {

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
                       google::protobuf::Empty* response) override;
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
    // the session as close does (stops the fetch, closes the connection).
    // Errors are logged. Must not run on a thread bound to the JVM.
    void close_session_for_stop() noexcept;

private:
    void disconnect() const;
    static void disconnect(const classes::JDBCBridgeConnector& connector);
    // close without its receipt log; the caller holds m_session_lock.
    void end_session();
    void stop_fetch_and_disconnect(FetchTask* task);
    void on_fetch_finished(std::uint64_t query_number) const;

    std::promise<void> m_shutdown_promise;
    const StateHolder& m_application_state;
    const config::CommandLineConfig& m_command_line_config;
    const config::FileConfig& m_file_config;
    const RuntimeConfigHolder& m_runtime_config;
    JNIConnectorReactor& m_connector_reactor;
    // Shared so that a handler can keep the task it looked at alive without
    // holding the state lock while it waits on it.
    std::shared_ptr<FetchTask> m_fetch_task;

    // Serialises connect, query, close and the stop: what a close reads is
    // what it stops and disconnects. connect and query do not wait for it
    // (whoever holds it is moving the state away from what they need); close
    // does. No state lock is held while waiting for it.
    std::mutex m_session_lock;
    // A connect runs without the state lock; meanwhile the state reads Void
    // but is not free. Written under the exclusive state lock.
    std::atomic<bool> m_connecting{false};
    // Set once the process stops: no new session is started.
    std::atomic<bool> m_stopping{false};
    // Number of the last query; a finish callback of an older task changes
    // nothing. Guarded by the state lock.
    std::uint64_t m_query_number{0};
};

}  // namespace okt::duvovezar::rud::jdbc
