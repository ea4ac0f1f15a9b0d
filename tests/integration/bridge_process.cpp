/*
 * Starts a bridge process in a scratch directory of its own, waits until its log says it listens,
 * and wraps each gRPC call in a plain function. Construction runs from the configuration text
 * through the spawn options to the child process, and ends with the channel and stub that the
 * client functions take. A session goes configure, connect, query, fetch_status until finished,
 * close; run_query walks that whole path. The log file is shared state: the child writes it, while
 * start-up and the tests search it for progress.
 */
#include "bridge_process.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace bridge_test {

namespace fs = std::filesystem;
namespace support = okt::duvovezar::rud::jdbc::test_support;
using namespace std::chrono_literals;

namespace {

// Driver directories hold symlinks to Debian's JDBC driver jars.
void make_driver_dir(const fs::path& directory, const fs::path& jar) {
    fs::create_directories(directory);
    // Throws if the link already exists, so each bridge needs a fresh directory. The jar itself is
    // not checked: a link to a missing file is still created.
    fs::create_symlink(jar, directory / jar.filename());
}

// The connector choice is exclusive, and `scripted` wins when `per_cell` is set too. The caller's
// config_lines go in last, after the defaults.
std::string make_config(const fs::path& dir, const BridgeOptions& options) {
    make_driver_dir(dir / "drivers/postgresql", "/usr/share/java/postgresql.jar");
    make_driver_dir(dir / "drivers/mysql", "/usr/share/java/mariadb-java-client.jar");
    std::string config;
    config += "logs.main.level = trace\n";
    if (options.scripted) {
        config += fmt::format("jvm.jdbc.connector.jar = \"{}\"\n", IZAD_SCRIPTED_CONNECTOR_JAR);
        config += "jvm.jdbc.connector.classname = ScriptedConnector\n";
    } else if (options.per_cell) {
        config += fmt::format("jvm.jdbc.connector.jar = \"{}\"\n", IZAD_PER_CELL_CONNECTOR_JAR);
        config += "jvm.jdbc.connector.classname = PerCellConnector\n";
    } else {
        config += fmt::format("jvm.jdbc.connector.jar = \"{}\"\n", IZAD_CONNECTOR_JAR);
    }
    config += fmt::format("jvm.jdbc.postgresql.path = \"{}\"\n", (dir / "drivers/postgresql").string());
    config += fmt::format("jvm.jdbc.mysql.path = \"{}\"\n", (dir / "drivers/mysql").string());
    // The mysql directory holds MariaDB's driver jar, so the driver class is named to match it.
    config += "jvm.jdbc.mysql.classname = org.mariadb.jdbc.Driver\n";
    for (const auto& line : options.config_lines) {
        config += line + "\n";
    }
    return config;
}

// Writes the configuration into `dir` and says how to start the bridge on it.
support::SpawnOptions bridge_spawn(const fs::path& dir, const fs::path& socket, const fs::path& log,
                                   const BridgeOptions& options) {
    const fs::path config = dir / "bridge.conf";
    // The file has to be on disk before the child starts; this runs while the arguments of
    // m_process are being evaluated, so it is.
    support::write_file(config, make_config(dir, options));
    support::SpawnOptions spawn;
    spawn.arguments = {JDBC_BRIDGE_EXECUTABLE, "--socket",  socket.string(), "--data-source-type",
                       options.data_source,    "--config", config.string()};
    spawn.output = log;
    spawn.environment = options.environment;
    spawn.umask = options.umask;
    return spawn;
}

}  // namespace

// The initialisers depend on the members' declaration order: directory, socket, log, then process,
// since the spawn uses the three before it. If the body throws, ~BridgeProcess does not run, and
// only the members clean up after themselves.
BridgeProcess::BridgeProcess(BridgeOptions options)
    : m_socket(options.socket.empty() ? m_dir.path() / "run/bridge.sock" : options.socket),
      m_log(m_dir.path() / "bridge.log"),
      m_process(bridge_spawn(m_dir.path(), m_socket, m_log, options)) {
    // Connect only once the server listens: an early refused connection
    // would put the channel into reconnect back-off for seconds.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (options.wait_ready && log().find("Started gRPC server on linux named socket") == std::string::npos) {
        // A bridge that dies early is reported at once with its log, instead of after the full 60
        // s.
        if (!running()) {
            throw std::runtime_error("bridge exited during start-up:\n" + log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("bridge did not start in time:\n" + log());
        }
        std::this_thread::sleep_for(20ms);
    }
    m_channel = grpc::CreateChannel("unix://" + m_socket.string(), grpc::InsecureChannelCredentials());
    m_stub = proto::JDBCBridge::NewStub(m_channel);
}

BridgeProcess::~BridgeProcess() {
    // BRIDGE_TEST_SHOW_LOG=1 prints each bridge's log when it goes, for debugging.
    const char* show = std::getenv("BRIDGE_TEST_SHOW_LOG");
    const bool show_log = show != nullptr && std::string(show) == "1";
    // A bridge that has already exited, for example after a test's SIGTERM, skips the calls. Their
    // statuses are ignored, as a test may have closed the session itself.
    if (running()) {
        // Orderly stop when possible, so the JVM and the socket are cleaned up.
        close(*m_stub);
        shutdown(*m_stub);
        // Drop the connection so the server's shutdown does not wait on it.
        m_stub.reset();
        // A copy obtained from channel() and still held by the test keeps the connection open past
        // this reset.
        m_channel.reset();
        wait_exit(20s);
    }
    // Read after the wait, so the lines written during the stop are included.
    if (show_log) {
        std::fprintf(stderr, "--- bridge log ---\n%s--- end of bridge log ---\n", log().c_str());
    }
}

std::string BridgeProcess::log() const {
    return support::read_file(m_log);
}

int BridgeProcess::wait_exit(std::chrono::seconds limit) {
    return m_process.wait_exit(limit);
}

namespace {

// A ClientContext serves one call only and cannot be copied, hence a new one on the heap each
// time. The deadline is an absolute time; once it passes, the call returns an error instead of
// hanging the test.
std::unique_ptr<grpc::ClientContext> context(std::chrono::seconds limit = 120s) {
    auto ctx = std::make_unique<grpc::ClientContext>();
    ctx->set_deadline(std::chrono::system_clock::now() + limit);
    return ctx;
}

}  // namespace

// `state` is overwritten even when the call fails, so look at the status first.
grpc::Status heartbeat(proto::JDBCBridge::Stub& stub, proto::ApplicationState* state) {
    const auto ctx = context(2s);
    google::protobuf::Empty request;
    proto::HeartbeatResponse response;
    const grpc::Status status = stub.heartbeat(ctx.get(), request, &response);
    *state = response.state();
    return status;
}

grpc::Status configure(proto::JDBCBridge::Stub& stub, const std::string& directory, const std::string& prefix,
                       std::uint64_t rows_per_fetch, std::uint64_t max_string_size, std::uint64_t network_timeout_sec,
                       std::uint64_t max_files_ahead) {
    const auto ctx = context();
    proto::ConfigurationRequest request;
    request.set_fetched_files_path(directory);
    request.set_fetched_files_prefix(prefix);
    request.set_rows_per_fetch(rows_per_fetch);
    request.set_max_string_size(max_string_size);
    request.set_network_timeout_sec(network_timeout_sec);
    request.set_max_files_ahead(max_files_ahead);
    google::protobuf::Empty response;
    return stub.set_configuration(ctx.get(), request, &response);
}

grpc::Status connect(proto::JDBCBridge::Stub& stub, const std::string& address, const std::string& login,
                     const std::string& password) {
    const auto ctx = context();
    proto::ConnectRequest request;
    request.set_address(address);
    request.set_login(login);
    request.set_password(password);
    google::protobuf::Empty response;
    return stub.connect(ctx.get(), request, &response);
}

// The checks are EXPECTs, so later steps and the close still run after a failure. The columns and
// fetch statuses are returned unchecked, which lets a test examine a query that is meant to fail.
QueryRun run_query(BridgeProcess& bridge, const Database& db, const QueryRequest& request) {
    auto& stub = bridge.stub();
    QueryRun run;
    run.directory = bridge.work_dir() / "files";
    run.prefix = request.prefix;
    EXPECT_TRUE(configure(stub, run.directory.string(), request.prefix, request.rows_per_fetch).ok());
    const grpc::Status connected = connect(stub, db.url, db.login, db.password);
    EXPECT_TRUE(connected.ok()) << connected.error_message();
    const grpc::Status queried = query(stub, request.sql, request.rows_limit);
    EXPECT_TRUE(queried.ok()) << queried.error_message();
    run.columns_status = columns_info(stub, &run.columns);
    run.fetch_status = wait_finished(stub, &run.files);
    EXPECT_TRUE(close(stub).ok());
    return run;
}

grpc::Status query(proto::JDBCBridge::Stub& stub, const std::string& sql, std::uint64_t rows_limit) {
    const auto ctx = context();
    proto::QueryRequest request;
    request.set_query(sql);
    request.set_rows_limit(rows_limit);
    proto::QueryResponse response;
    return stub.query(ctx.get(), request, &response);
}

grpc::Status query_waiting(proto::JDBCBridge::Stub& stub, const std::string& sql, proto::QueryResponse* response,
                           std::uint64_t inline_block_bytes) {
    const auto ctx = context();
    proto::QueryRequest request;
    request.set_query(sql);
    request.set_wait_for_start(true);
    request.set_inline_block_bytes(inline_block_bytes);
    return stub.query(ctx.get(), request, response);
}

grpc::Status columns_info(proto::JDBCBridge::Stub& stub, proto::ColumnsInfoResponse* response) {
    const auto ctx = context();
    google::protobuf::Empty request;
    return stub.columns_info(ctx.get(), request, response);
}

// known_count also acknowledges files: with a bound of 3 files ahead, repeating 0 leaves the fetch
// waiting at 3, and a higher count lets it go on.
grpc::Status fetch_status(proto::JDBCBridge::Stub& stub, std::uint64_t known_count,
                          proto::FetchStatusResponse* response) {
    const auto ctx = context();
    proto::FetchStatusRequest request;
    request.set_known_count(known_count);
    return stub.fetch_status(ctx.get(), request, response);
}

grpc::Status close(proto::JDBCBridge::Stub& stub) {
    const auto ctx = context();
    google::protobuf::Empty request;
    google::protobuf::Empty response;
    return stub.close(ctx.get(), request, &response);
}

grpc::Status shutdown(proto::JDBCBridge::Stub& stub) {
    const auto ctx = context(10s);
    google::protobuf::Empty request;
    google::protobuf::Empty response;
    return stub.shutdown(ctx.get(), request, &response);
}

// Passing the last count back acknowledges those files, so a bounded fetch can run to its end too.
// The loop has no pause and no overall limit, only the deadline of each call. On an error `files`
// gets the last count received before it.
grpc::Status wait_finished(proto::JDBCBridge::Stub& stub, std::uint64_t* files) {
    std::uint64_t known = 0;
    for (;;) {
        proto::FetchStatusResponse response;
        const grpc::Status status = fetch_status(stub, known, &response);
        if (!status.ok()) {
            *files = known;
            return status;
        }
        known = response.fetched_files();
        if (response.fetch_finished()) {
            *files = known;
            return status;
        }
    }
}

proto::ApplicationState state_of(BridgeProcess& bridge) {
    proto::ApplicationState state{};
    EXPECT_TRUE(heartbeat(bridge.stub(), &state).ok());
    return state;
}

// ASSERT returns from this function only, so the caller carries on after a failure. A fetch that
// has finished fails even if it reached `files`, since callers need it still running. The 60 s are
// checked between calls.
void wait_for_files(BridgeProcess& bridge, std::uint64_t files) {
    std::uint64_t known = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (known < files && std::chrono::steady_clock::now() < deadline) {
        proto::FetchStatusResponse response;
        const grpc::Status status = fetch_status(bridge.stub(), known, &response);
        ASSERT_TRUE(status.ok()) << status.error_message();
        ASSERT_FALSE(response.fetch_finished()) << "the fetch ended before it could be interrupted";
        known = response.fetched_files();
    }
    ASSERT_GE(known, files);
}

// The counting query contains the marker itself, so its own backend is excluded. The marker goes
// into the LIKE pattern unescaped: a quote would break the SQL, and % or _ act as wildcards.
int running_postgres_statements(const std::string& marker) {
    return std::stoi(
        run_psql(fmt::format("select count(*) from pg_stat_activity where state = 'active' and pid <> pg_backend_pid() "
                             "and query like '%{}%';",
                             marker)));
}

// Idle connections have a null info, which LIKE does not match, so no filter on the state is
// needed.
int running_mariadb_statements(const std::string& marker) {
    return std::stoi(
        run_mariadb(fmt::format("select count(*) from information_schema.processlist where id <> connection_id() "
                                "and info like '%{}%';",
                                marker)));
}

}  // namespace bridge_test
