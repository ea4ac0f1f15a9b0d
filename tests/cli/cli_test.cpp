// The jdbc-bridge executable as a user or a service manager sees it: exit
// codes and what it logs on standard output for each kind of command line,
// the start-up steps before the JVM, and a full start, health check and
// orderly stop on a unix socket.
//
// Every run names its configuration file with --config (a file in a
// temporary directory, or a path there that does not exist), so the machine's
// own configuration is never read.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include "api/jdbc-bridge.grpc.pb.h"
#include "bridge_run.h"
#include "health.grpc.pb.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

const std::string synopsis = "jdbc-bridge --socket PATH --data-source-type KIND [--config FILE]";
const std::string data_source_list =
    R"("clickhouse", "hive2", "mysql", "oracle", "postgresql", "sqlserver", "teradata")";

std::string describe(const std::vector<std::string>& arguments) {
    return fmt::format("'{}'", fmt::join(arguments, "' '"));
}

std::string critical_error(const std::string& message) {
    return fmt::format("Application critical error [{}]", message);
}

// --- usage ---------------------------------------------------------------------

// The help is plain text on standard output, not a log line, so that it
// reads as help and can be paged or searched.
TEST(CommandLine, HelpPrintsUsageAndExitsWithZero) {
    const TempDir dir;
    const fs::path socket = dir.path() / "sockets" / "bridge.sock";
    const std::vector<std::vector<std::string>> lines = {
        {"--help"},
        {"--help", "--data-source-type", "MySQL"},
        {socket.string(), "--data-source-type", "postgresql", "--config", (dir.path() / "absent.conf").string(),
         "--help"},
    };
    for (const auto& arguments : lines) {
        SCOPED_TRACE(describe(arguments));
        const RunResult run = run_bridge(arguments);
        EXPECT_EQ(run.exit_code, 0) << run.standard_output;
        EXPECT_TRUE(run.log.empty()) << run.standard_output;
        const std::string& usage = run.standard_output;
        EXPECT_EQ(usage.substr(0, 7 + synopsis.size() + 1), "Usage: " + synopsis + "\n") << usage;
        for (const char* expected :
             {"--help", "--socket PATH", "an absolute path", "--config FILE", "--data-source-type KIND",
              "postgresql, sqlserver, teradata\n", "/etc/tessivar/duvovezar/zir/izad.conf"}) {
            EXPECT_NE(usage.find(expected), std::string::npos) << expected << " missing in\n" << usage;
        }
        EXPECT_EQ(run.standard_error, "");
        // Nothing else is done: no socket directory appears.
        EXPECT_FALSE(fs::exists(socket.parent_path()));
    }
}

// The synopsis of the usage, filled in, is a command line the parser accepts: the
// run gets past the command line and the configuration file and ends at the
// missing connector jar.
TEST(CommandLine, UsageSynopsisIsAcceptedAsWritten) {
    const TempDir dir;
    const fs::path socket = dir.path() / "run" / "bridge.sock";
    const fs::path config = dir.write("izad.conf", fmt::format("logs.main.level = info\njvm.jdbc.connector.jar = {}\n",
                                                               (dir.path() / "absent.jar").string()));
    std::vector<std::string> arguments;
    std::istringstream words(synopsis);
    for (std::string word; words >> word;) {
        if (word == "PATH") {
            arguments.push_back(socket.string());
        } else if (word == "KIND") {
            arguments.push_back("postgresql");
        } else if (word == "[--config") {
            arguments.push_back("--config");
        } else if (word == "FILE]") {
            arguments.push_back(config.string());
        } else if (word != "jdbc-bridge") {
            arguments.push_back(word);
        }
    }
    const RunResult run = run_bridge(arguments);
    EXPECT_EQ(run.exit_code, 1) << run.standard_output;
    EXPECT_EQ(messages_at(run.log, "critical"),
              std::vector<std::string>{critical_error(
                  fmt::format("JDBC Bridge Connector JAR not found [\"{}\"]", (dir.path() / "absent.jar").string()))})
        << describe(arguments) << "\n"
        << run.standard_output;
}

// --- refused command lines ----------------------------------------------------------

TEST(CommandLine, WrongDataSourceIsListedThenEndsWithExitOne) {
    const TempDir dir;
    const std::string absent_config = (dir.path() / "absent.conf").string();
    const std::string socket = (dir.path() / "bridge.sock").string();
    for (const std::string given : {"MySQL", "hive", "postgres", "", "unknown"}) {
        SCOPED_TRACE(given);
        const RunResult run = run_bridge({socket, "--data-source-type", given, "--config", absent_config});
        EXPECT_EQ(run.exit_code, 1) << run.standard_output;
        const std::vector<std::string> expected = {
            fmt::format("Invalid target data source id [invalid '{}', expected one of [{}]]", given,
                        data_source_list),
            critical_error("unknown string-to-enum value"),
        };
        EXPECT_EQ(messages_at(run.log, "critical"), expected) << run.standard_output;
        // The process ends before the configuration file is looked for.
        EXPECT_EQ(run.log.size(), 2U) << run.standard_output;
    }
}

struct RefusedLine {
    const char* name;
    std::vector<std::string> arguments;
    const char* error;  // the parser's message inside the critical line
};

class ParserRefusal : public ::testing::TestWithParam<RefusedLine> {};

TEST_P(ParserRefusal, EndsWithExitOne) {
    const RefusedLine& line = GetParam();
    const RunResult run = run_bridge(line.arguments);
    EXPECT_EQ(run.exit_code, 1) << run.standard_output;
    ASSERT_EQ(run.log.size(), 1U) << run.standard_output;
    EXPECT_EQ(run.log[0].level, "critical");
    EXPECT_EQ(run.log[0].message, critical_error(line.error));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParserRefusal,
    ::testing::Values(
        RefusedLine{"TwoBareArguments",
                    {"/tmp/izad-cli-never/x.sock", "mysql"},
                    "too many positional options have been specified on the command line"},
        RefusedLine{"UndeclaredOption",
                    {"/tmp/izad-cli-never/x.sock", "--data-source-type", "mysql", "--port", "1"},
                    "unrecognised option '--port'"},
        RefusedLine{"UndeclaredOptionNextToHelp", {"--help", "--verbose"}, "unrecognised option '--verbose'"},
        RefusedLine{
            "SocketBareAndAsOption",
            {"/tmp/izad-cli-never/x.sock", "--socket", "/tmp/izad-cli-never/y.sock", "--data-source-type", "mysql"},
            "option '--socket' cannot be specified more than once"},
        RefusedLine{"EmptySocketPath",
                    {"--socket", "", "--data-source-type", "mysql"},
                    "the argument for option '--socket' is invalid"},
        RefusedLine{"NegativeOwnerDescriptor",
                    {"/tmp/izad-cli-never/x.sock", "--data-source-type", "mysql", "--owner-fd=-1"},
                    "the option '--owner-fd' must not be negative [got -1]"},
        RefusedLine{"RelativeOwnerDirectory",
                    {"/tmp/izad-cli-never/x.sock", "--data-source-type", "mysql", "--owner-dir", "run/owner"},
                    "the option '--owner-dir' must be an absolute path [got 'run/owner']"},
        RefusedLine{
            "EmptyConfigPathNextToHelp", {"--help", "--config", ""}, "the argument for option '--config' is invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- start-up up to the JVM ------------------------------------------------------------

TEST(StartUp, RelativeSocketPathIsRefusedAfterTheConfiguration) {
    const TempDir dir;
    const fs::path config = dir.write("izad.conf", "logs.main.level = info\n");
    for (const std::vector<std::string>& socket : {std::vector<std::string>{"relative/bridge.sock"},
                                                  std::vector<std::string>{}}) {
        const std::string given = socket.empty() ? "" : socket.front();
        SCOPED_TRACE(given);
        std::vector<std::string> arguments = socket;
        arguments.insert(arguments.end(), {"--data-source-type", "postgresql", "--config", config.string()});

        const RunResult run = run_bridge(arguments);
        EXPECT_EQ(run.exit_code, 1) << run.standard_output;
        ASSERT_EQ(run.log.size(), 1U) << run.standard_output;
        EXPECT_EQ(run.log[0].level, "critical");
        // A missing socket is named as a missing option, not as an empty path.
        EXPECT_EQ(
            run.log[0].message,
            critical_error(given.empty() ? std::string("the option '--socket' is required but missing")
                                         : fmt::format("linux named socket path must be absolute [got '{}']", given)));
        EXPECT_FALSE(fs::exists("relative"));
    }
}

// A configuration file named on the command line must be there: silently
// running on the built-in defaults would hide the mistake until the first
// connect fails on a jar the user never meant.
TEST(StartUp, NamedConfigurationFileThatIsMissingEndsWithExitOneNamingIt) {
    const TempDir dir;
    const fs::path absent_config = dir.path() / "absent.conf";
    const fs::path socket = dir.path() / "run" / "bridge.sock";
    const RunResult run =
        run_bridge({socket.string(), "--data-source-type", "postgresql", "--config", absent_config.string()});
    EXPECT_EQ(run.exit_code, 1) << run.standard_output;
    EXPECT_EQ(messages_at(run.log, "critical"), std::vector<std::string>{critical_error(fmt::format(
                                                    "configuration file does not exist [{}]", absent_config.string()))})
        << run.standard_output;
    EXPECT_FALSE(fs::exists(socket.parent_path()));
}

// The socket directory is made before the Java side starts: a connector jar
// that is missing fails the start after the directory exists.
TEST(StartUp, JavaStartFailureComesAfterMakingSocketDirectory) {
    const TempDir dir;
    const fs::path connector_jar = dir.path() / "absent.jar";
    const fs::path config = dir.write("izad.conf", fmt::format("jvm.jdbc.connector.jar = {}\n", connector_jar.string()));
    const fs::path socket_dir = dir.path() / "run" / "deeper" / "still";
    const fs::path socket = socket_dir / "bridge.sock";

    const RunResult run = run_bridge({socket.string(), "--data-source-type", "mysql", "--config", config.string()});
    EXPECT_EQ(run.exit_code, 1) << run.standard_output;
    EXPECT_TRUE(fs::is_directory(socket_dir));
    EXPECT_FALSE(fs::exists(socket));
    // The file has no log level, so trace applies and the creation is reported.
    const auto trace = messages_at(run.log, "trace");
    ASSERT_FALSE(trace.empty()) << run.standard_output;
    EXPECT_EQ(trace.front(),
              fmt::format("Directory for linux named socket does not exists, trying to create one... [{}]",
                          socket_dir.string()))
        << run.standard_output;
    EXPECT_EQ(messages_at(run.log, "critical"),
              std::vector<std::string>{
                  critical_error(fmt::format("JDBC Bridge Connector JAR not found [\"{}\"]", connector_jar.string()))})
        << run.standard_output;
}

TEST(StartUp, SocketDirectoryThatCannotBeMadeEndsWithExitOne) {
    const TempDir dir;
    const fs::path blocker = dir.write("not-a-directory", "");
    const fs::path socket_dir = blocker / "sub";
    const fs::path config = dir.write("izad.conf", "logs.main.level = info\n");
    const RunResult run = run_bridge(
        {(socket_dir / "bridge.sock").string(), "--data-source-type", "postgresql", "--config", config.string()});
    EXPECT_EQ(run.exit_code, 1) << run.standard_output;
    const auto critical = messages_at(run.log, "critical");
    ASSERT_EQ(critical.size(), 1U) << run.standard_output;
    const std::string head = fmt::format(
        "Application critical error [failed to create directory for linux named socket [path '{}', error [",
        socket_dir.string());
    EXPECT_EQ(critical[0].substr(0, head.size()), head) << critical[0];
}

// --- a full start -------------------------------------------------------------------------

// Configuration for a real start: the built connector jar and, when Debian's
// driver package is installed, its PostgreSQL driver as the only driver jar.
std::string serving_config(const TempDir& dir, const std::string& level) {
    const fs::path drivers = dir.path() / "drivers";
    fs::create_directory(drivers);
    const fs::path driver_jar = POSTGRESQL_JDBC_JAR;
    if (fs::exists(driver_jar)) {
        fs::create_symlink(driver_jar, drivers / driver_jar.filename());
    }
    return fmt::format("jvm.jdbc.connector.jar = {}\njvm.jdbc.postgresql.path = {}\nlogs.main.level = {}\n",
                       IZAD_CONNECTOR_JAR, drivers.string(), level);
}

// Waits for the server's socket file; empty when the process ended first or
// the hang guard ran out.
bool wait_for_socket(BridgeRun& process, const fs::path& socket) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(socket)) {
            return true;
        }
        if (!process.running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

grpc::Status health_check(const std::shared_ptr<grpc::Channel>& channel,
                          grpc::health::v1::HealthCheckResponse* response) {
    const auto stub = grpc::health::v1::Health::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    grpc::health::v1::HealthCheckRequest request;
    return stub->Check(&context, request, response);
}

grpc::Status request_shutdown(const std::shared_ptr<grpc::Channel>& channel) {
    namespace proto = ::okt::duvovezar::zir::izad::proto;
    const auto stub = proto::JDBCBridge::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    google::protobuf::Empty reply;
    return stub->shutdown(&context, google::protobuf::Empty{}, &reply);
}

class Serving : public ::testing::TestWithParam<const char*> {};

TEST_P(Serving, AnswersHealthCheckAndStopsOnShutdown) {
    const std::string level = GetParam();
    const TempDir dir;
    const fs::path config = dir.write("izad.conf", serving_config(dir, level));
    const fs::path socket = dir.path() / "run" / "bridge.sock";
    const std::string address = "unix://" + socket.string();

    BridgeRun process({socket.string(), "--data-source-type", "postgresql", "--config", config.string()}, dir.path());
    ASSERT_TRUE(wait_for_socket(process, socket)) << "server did not start:\n" << process.standard_output();

    const auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
    grpc::health::v1::HealthCheckResponse health;
    const grpc::Status health_status = health_check(channel, &health);
    ASSERT_TRUE(health_status.ok()) << health_status.error_message();
    EXPECT_EQ(health.status(), grpc::health::v1::HealthCheckResponse::SERVING);

    const grpc::Status shutdown_status = request_shutdown(channel);
    ASSERT_TRUE(shutdown_status.ok()) << shutdown_status.error_message();
    EXPECT_EQ(process.wait_exit(std::chrono::seconds(60)), std::optional<int>(0)) << process.standard_output();
    EXPECT_FALSE(fs::exists(socket)) << "socket file left behind";

    const auto log = parse_log(process.standard_output());
    if (level == "off") {
        EXPECT_TRUE(log.empty()) << process.standard_output();
    } else {
        const std::vector<std::string> expected = {
            fmt::format("Started gRPC server on linux named socket [{}]", address),
            fmt::format("Stopped gRPC server on linux named socket [{}]", address),
        };
        std::vector<std::string> lifecycle;
        for (const std::string& message : messages_at(log, "info")) {
            if (message.find("gRPC server on linux named socket") != std::string::npos) {
                lifecycle.push_back(message);
            }
        }
        EXPECT_EQ(lifecycle, expected) << process.standard_output();
        EXPECT_TRUE(messages_at(log, "critical").empty()) << process.standard_output();
    }
}

// "off" silences every line after start-up, the start and stop lines included.
INSTANTIATE_TEST_SUITE_P(LogLevels, Serving, ::testing::Values("info", "off"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace cli_test
