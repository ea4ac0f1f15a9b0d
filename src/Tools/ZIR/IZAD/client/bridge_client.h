#pragma once
// A blocking client of one bridge process on its unix socket. Every call
// turns a non-OK gRPC status into an RpcError that keeps the bridge's own
// status text, so the user sees why the bridge refused.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "proto.h"

namespace okt::duvovezar::rud::jdbc::client {

class RpcError : public std::runtime_error {
public:
    RpcError(std::string rpc, const grpc::Status& status);

    [[nodiscard]] grpc::StatusCode code() const noexcept { return m_code; }
    [[nodiscard]] const std::string& rpc() const noexcept { return m_rpc; }
    [[nodiscard]] const std::string& server_message() const noexcept { return m_server_message; }
    // The bridge could not be reached at all (no socket, nobody listening).
    [[nodiscard]] bool unreachable() const noexcept { return m_code == grpc::StatusCode::UNAVAILABLE; }
    // What the database said, when the failure was the database's.
    [[nodiscard]] const std::optional<proto::DatabaseError>& database_error() const noexcept {
        return m_database_error;
    }

private:
    std::string m_rpc;
    grpc::StatusCode m_code;
    std::string m_server_message;
    std::optional<proto::DatabaseError> m_database_error;
};

// Names of gRPC status codes as they are written in the protocol
// ("FAILED_PRECONDITION").
[[nodiscard]] std::string status_code_name(grpc::StatusCode code);
[[nodiscard]] std::string application_state_name(proto::ApplicationState state);
// The state as a user reads it ("idle, no database connection").
[[nodiscard]] std::string describe_state(proto::ApplicationState state);

struct RunConfiguration {
    std::string fetched_files_path;
    std::string fetched_files_prefix;
    std::uint64_t network_timeout_sec{0};
    std::uint64_t rows_per_fetch{20480};
    std::uint64_t max_string_size{4096};
    std::uint64_t max_files_ahead{0};
};

class BridgeClient {
public:
    // timeout: deadline of each call; zero means none. fetch_status and
    // query, which the bridge holds for up to 5 seconds, always get at least 30.
    BridgeClient(const std::string& socket_path, std::chrono::seconds timeout);

    [[nodiscard]] const std::string& address() const noexcept { return m_address; }

    [[nodiscard]] proto::ApplicationState heartbeat();
    // The standard health check of the whole server: "SERVING",
    // "NOT_SERVING", ...
    [[nodiscard]] std::string health();
    void set_configuration(const RunConfiguration& configuration);
    void connect(const std::string& address, const std::string& login, const std::string& password);
    // Answers once the first block exists or the statement has ended (at most
    // after a poll's wait), with the fetch status and the columns when the
    // bridge gives them (see QueryRequest.wait_for_start). A result of one
    // block of at most inline_block_bytes comes in the status instead of a
    // file (QueryRequest.inline_block_bytes; 0: always files).
    proto::QueryResponse query(const std::string& sql, std::uint64_t rows_limit,
                               const std::vector<proto::ParameterValue>& params = {},
                               std::uint64_t inline_block_bytes = 0);
    [[nodiscard]] proto::ColumnsInfoResponse columns_info();
    [[nodiscard]] proto::FetchStatusResponse fetch_status(std::uint64_t known_count);
    void close();
    void shutdown();

    [[nodiscard]] std::string id_quote_char();
    [[nodiscard]] std::string value_wrap(const std::string& value, proto::OlapDataType type);
    [[nodiscard]] std::string incremental_query_wrap(const std::string& query, const std::string& field_name,
                                                     const std::string& field_value);
    [[nodiscard]] std::string interval_query_wrap(const std::string& query, const std::string& field_name,
                                                  const std::string& left_value, const std::string& right_value);
    [[nodiscard]] std::string delta_query_wrap(const std::string& query, const std::string& timestamp_column,
                                               const std::string& timestamp_value);

private:
    // One call of the bridge with the client's deadline; the response on OK,
    // an RpcError named `rpc` otherwise.
    template <typename Request, typename Response>
    Response call(const char* rpc,
                  grpc::Status (proto::JDBCBridge::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                  const std::type_identity_t<Request>& request);
    // The deadline of a call the bridge may hold for a poll's wait.
    [[nodiscard]] std::chrono::seconds poll_timeout() const;

    std::string m_address;
    std::chrono::seconds m_timeout;
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<proto::JDBCBridge::Stub> m_stub;
};

}  // namespace okt::duvovezar::rud::jdbc::client
