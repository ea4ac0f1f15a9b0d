#include "bridge_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace bridge_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "bridge-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

namespace {

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Driver directories hold symlinks to Debian's JDBC driver jars.
void make_driver_dir(const fs::path& directory, const fs::path& jar) {
    fs::create_directories(directory);
    fs::create_symlink(jar, directory / jar.filename());
}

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
    config += "jvm.jdbc.mysql.classname = org.mariadb.jdbc.Driver\n";
    for (const auto& line : options.config_lines) {
        config += line + "\n";
    }
    return config;
}

}  // namespace

BridgeProcess::BridgeProcess(BridgeOptions options)
    : m_socket(options.socket.empty() ? m_dir.path() / "run/bridge.sock" : options.socket),
      m_log(m_dir.path() / "bridge.log") {
    const fs::path config = m_dir.path() / "bridge.conf";
    write_file(config, make_config(m_dir.path(), options));

    std::vector<std::string> args = {JDBC_BRIDGE_EXECUTABLE, "--socket", m_socket.string(), "--data-source-type",
                                     options.data_source, "--config", config.string()};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    std::map<std::string, std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        environment[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [key, value] : options.environment) {
        environment[key] = value;
    }
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : environment) {
        env_strings.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env_strings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The child inherits the umask; the test process runs no other spawning thread.
    const mode_t previous_umask = options.umask ? ::umask(*options.umask) : 0;
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    if (options.umask) {
        ::umask(previous_umask);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("posix_spawn failed");
    }

    // Connect only once the server listens: an early refused connection
    // would put the channel into reconnect back-off for seconds.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (options.wait_ready && log().find("Started gRPC server on linux named socket") == std::string::npos) {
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
    if (running()) {
        // Orderly stop when possible, so the JVM and the socket are cleaned up.
        close(*m_stub);
        shutdown(*m_stub);
        // Drop the connection so the server's shutdown does not wait on it.
        m_stub.reset();
        m_channel.reset();
        wait_exit(20s);
    }
    if (show_log) {
        std::fprintf(stderr, "--- bridge log ---\n%s--- end of bridge log ---\n", log().c_str());
    }
}

std::string BridgeProcess::log() const {
    return read_file(m_log);
}

bool BridgeProcess::running() {
    if (m_exit_code) {
        return false;
    }
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0) {
        return true;
    }
    m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
}

void BridgeProcess::kill() {
    if (running()) {
        ::kill(m_pid, SIGKILL);
        wait_exit();
    }
}

void BridgeProcess::signal(int signal) {
    if (running()) {
        ::kill(m_pid, signal);
    }
}

int BridgeProcess::wait_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_exit_code = -SIGKILL;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    return *m_exit_code;
}

namespace {

std::unique_ptr<grpc::ClientContext> context(std::chrono::seconds limit = 120s) {
    auto ctx = std::make_unique<grpc::ClientContext>();
    ctx->set_deadline(std::chrono::system_clock::now() + limit);
    return ctx;
}

}  // namespace

grpc::Status heartbeat(proto::JDBCBridge::Stub& stub, proto::ApplicationState* state) {
    const auto ctx = context(2s);
    google::protobuf::Empty request;
    proto::HeartbeatResponse response;
    const grpc::Status status = stub.heartbeat(ctx.get(), request, &response);
    *state = response.state();
    return status;
}

grpc::Status configure(proto::JDBCBridge::Stub& stub, const std::string& directory, const std::string& prefix,
                       std::uint64_t rows_per_fetch, std::uint64_t max_string_size,
                       std::uint64_t network_timeout_sec) {
    const auto ctx = context();
    proto::ConfigurationRequest request;
    request.set_fetched_files_path(directory);
    request.set_fetched_files_prefix(prefix);
    request.set_rows_per_fetch(rows_per_fetch);
    request.set_max_string_size(max_string_size);
    request.set_network_timeout_sec(network_timeout_sec);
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

grpc::Status query(proto::JDBCBridge::Stub& stub, const std::string& sql, std::uint64_t rows_limit) {
    const auto ctx = context();
    proto::QueryRequest request;
    request.set_query(sql);
    request.set_rows_limit(rows_limit);
    google::protobuf::Empty response;
    return stub.query(ctx.get(), request, &response);
}

grpc::Status columns_info(proto::JDBCBridge::Stub& stub, proto::ColumnsInfoResponse* response) {
    const auto ctx = context();
    google::protobuf::Empty request;
    return stub.columns_info(ctx.get(), request, response);
}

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

std::vector<proto::DataBlock> read_blocks(const fs::path& directory, const std::string& prefix,
                                          std::uint64_t count) {
    std::vector<proto::DataBlock> blocks;
    for (std::uint64_t i = 0; i < count; ++i) {
        const fs::path path = directory / fmt::format("{}.{}", prefix, i);
        std::ifstream in(path, std::ios::binary);
        proto::DataBlock block;
        if (!in || !block.ParseFromIstream(&in)) {
            throw std::runtime_error("cannot decode " + path.string());
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

Database postgres_database() {
    return {"jdbc:postgresql://127.0.0.1:55432/bridge", "bridge", "bridge-pw"};
}

Database mariadb_database() {
    return {"jdbc:mariadb://127.0.0.1:53306/bridge", "bridge", "bridge-pw"};
}

namespace {

std::string run_client(const std::string& command, const std::string& sql) {
    const TempDir dir;
    const fs::path file = dir.path() / "input.sql";
    write_file(file, sql);
    const std::string full = fmt::format("{} < '{}' 2>&1", command, file.string());
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(full.c_str(), "r"), &::pclose);
    if (!pipe) {
        throw std::runtime_error("popen failed");
    }
    std::string output;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
        output.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe.release());
    if (status != 0) {
        throw std::runtime_error("database client failed: " + output);
    }
    return output;
}

}  // namespace

std::string run_psql(const std::string& sql) {
    return run_client(
        "PGPASSWORD=bridge-pw psql -h 127.0.0.1 -p 55432 -U bridge -d bridge -X -q -A -t -v ON_ERROR_STOP=1", sql);
}

std::string run_mariadb(const std::string& sql) {
    return run_client("MYSQL_PWD=bridge-pw mariadb --default-character-set=utf8mb4 -h 127.0.0.1 -P 53306 -u bridge -D bridge -N -B", sql);
}

}  // namespace bridge_test
