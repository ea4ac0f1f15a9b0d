#pragma once
// Test harness: runs the real jdbc-bridge executable on a private unix
// socket and talks to it over gRPC, as a client would.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "proto.h"
#include "support/block_files.h"
#include "support/child_process.h"
#include "support/databases.h"
#include "support/scratch_dir.h"

namespace bridge_test {

namespace proto = ::okt::duvovezar::zir::izad::proto;

// The scratch directory, the block decoding and the database servers are the
// shared test support's.
using okt::duvovezar::rud::jdbc::test_support::Database;
using okt::duvovezar::rud::jdbc::test_support::mariadb_database;
using okt::duvovezar::rud::jdbc::test_support::postgres_database;
using okt::duvovezar::rud::jdbc::test_support::postgres_port;
using okt::duvovezar::rud::jdbc::test_support::read_blocks;
using okt::duvovezar::rud::jdbc::test_support::run_mariadb;
using okt::duvovezar::rud::jdbc::test_support::run_psql;
using okt::duvovezar::rud::jdbc::test_support::TempDir;

struct BridgeOptions {
    std::string data_source = "postgresql";
    // Extra "key = value" lines of the configuration file.
    std::vector<std::string> config_lines;
    // Use the scripted test-double connector instead of the JDBC one.
    bool scripted = false;
    // Use the JDBC connector without its batch methods: rows are read cell by cell.
    bool per_cell = false;
    // Environment overrides for the process (e.g. TZ).
    std::map<std::string, std::string> environment;
    // Socket path; empty: "run/bridge.sock" in the bridge's own directory.
    std::filesystem::path socket;
    // The umask the process starts with; empty: the test's own.
    std::optional<mode_t> umask;
    // Wait until the server listens; false for a bridge expected to fail.
    bool wait_ready = true;
};

class BridgeProcess {
public:
    explicit BridgeProcess(BridgeOptions options = {});
    ~BridgeProcess();
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    [[nodiscard]] proto::JDBCBridge::Stub& stub() { return *m_stub; }
    [[nodiscard]] const std::filesystem::path& socket_path() const { return m_socket; }
    [[nodiscard]] const std::filesystem::path& work_dir() const { return m_dir.path(); }
    [[nodiscard]] std::string log() const;
    [[nodiscard]] std::shared_ptr<grpc::Channel> channel() const { return m_channel; }

    // Waits for the process to end; returns its exit code (or -signal).
    int wait_exit(std::chrono::seconds limit = std::chrono::seconds(30));
    [[nodiscard]] bool running() { return m_process.running(); }
    // Ends the process without the orderly stop (for a bridge that ignores shutdown).
    void kill() { m_process.kill(); }
    // Sends `signal` to the process.
    void signal(int signal) { m_process.signal(signal); }

private:
    TempDir m_dir;
    std::filesystem::path m_socket;
    std::filesystem::path m_log;
    okt::duvovezar::rud::jdbc::test_support::ChildProcess m_process;
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<proto::JDBCBridge::Stub> m_stub;
};

// --- small client helpers -----------------------------------------------------

grpc::Status heartbeat(proto::JDBCBridge::Stub& stub, proto::ApplicationState* state);
grpc::Status configure(proto::JDBCBridge::Stub& stub, const std::string& directory, const std::string& prefix,
                       std::uint64_t rows_per_fetch = 20480, std::uint64_t max_string_size = 4096,
                       std::uint64_t network_timeout_sec = 0, std::uint64_t max_files_ahead = 0);
grpc::Status connect(proto::JDBCBridge::Stub& stub, const std::string& address, const std::string& login,
                     const std::string& password);
grpc::Status query(proto::JDBCBridge::Stub& stub, const std::string& sql, std::uint64_t rows_limit = 0);
// A query that asks to be answered once its result has begun (wait_for_start),
// and for a result of one block of at most inline_block_bytes in the answer.
grpc::Status query_waiting(proto::JDBCBridge::Stub& stub, const std::string& sql, proto::QueryResponse* response,
                           std::uint64_t inline_block_bytes = 0);
grpc::Status columns_info(proto::JDBCBridge::Stub& stub, proto::ColumnsInfoResponse* response);
grpc::Status fetch_status(proto::JDBCBridge::Stub& stub, std::uint64_t known_count,
                          proto::FetchStatusResponse* response);
grpc::Status close(proto::JDBCBridge::Stub& stub);
grpc::Status shutdown(proto::JDBCBridge::Stub& stub);

// Polls fetch_status until the fetch has finished; returns the final status
// and count.
grpc::Status wait_finished(proto::JDBCBridge::Stub& stub, std::uint64_t* files);

// --- one query through the whole client protocol --------------------------------

struct QueryRequest {
    std::string sql;
    std::uint64_t rows_per_fetch = 100;
    std::uint64_t rows_limit = 0;
    std::string prefix = "rows";
};

// What a query left: the answers of columns_info and of the last fetch_status,
// and its block files in `directory`.
struct QueryRun {
    grpc::Status columns_status;
    grpc::Status fetch_status;
    proto::ColumnsInfoResponse columns;
    std::filesystem::path directory;
    std::string prefix;
    std::uint64_t files = 0;  // as the last fetch_status counted them

    [[nodiscard]] std::vector<proto::DataBlock> blocks() const { return read_blocks(directory, prefix, files); }
};

// Configures the bridge, connects to `db`, runs the query to its end and
// closes; a step that fails before the fetch fails the test.
QueryRun run_query(BridgeProcess& bridge, const Database& db, const QueryRequest& request);

// --- waiting for what the bridge and the databases show -------------------------

// The bridge's state (a failed heartbeat fails the test).
proto::ApplicationState state_of(BridgeProcess& bridge);

// Waits until the running fetch has written at least `files` block files;
// fails the test when it ends before.
void wait_for_files(BridgeProcess& bridge, std::uint64_t files);

// Statements of other sessions running in the database whose text contains
// `marker`: PostgreSQL's pg_stat_activity, MariaDB's process list.
int running_postgres_statements(const std::string& marker);
int running_mariadb_statements(const std::string& marker);

// Polls `predicate` every 100 ms until it holds; false after `limit`.
template <typename Predicate>
bool eventually(Predicate&& predicate, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace bridge_test
