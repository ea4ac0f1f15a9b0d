// Run A: one fetch through the real bridge process, as a client sees it.
//
// Starts jdbc-bridge on a private socket and measures the time from the
// process start to a SERVING health check; configures and connects it; then
// sends `query` and polls `fetch_status` until the fetch has finished — that
// span, from the query RPC to the last block file counted, is the measured
// time. Afterwards it reads the bridge's peak resident set (VmHWM) and CPU
// time from /proc, checks the row count from the last block, stops the bridge
// in order and prints one line:
//   rows=<n> seconds=<s> startup=<s> peak_rss_kib=<k> cpu_seconds=<s> files=<n>
//
// With --attach "<command>" the command runs (through /bin/sh -c, with
// BRIDGE_PID set) from just before the query until the fetch has finished,
// when the shell gets SIGINT: a profiler attached to the bridge, for example
// 'exec perf record -p $BRIDGE_PID ...' (exec, so that perf gets the signal).
//
// With --client "<command>" a client program runs the query instead: after
// the bridge has connected once and closed again (so that the driver's
// classes are loaded, as they are for the query of the normal run), the
// command runs through /bin/sh -c with BRIDGE_SOCKET set and its standard
// output on /dev/null, and its whole run is the measured time. A client
// that fails fails the measurement. The rows are then not counted here (the
// output is gone): the line gives --client-rows as the row count.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include "api/data-block.pb.h"
#include "api/jdbc-bridge.grpc.pb.h"
#include "health.grpc.pb.h"
#include "client/block_reader.h"
#include "support.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace okt::duvovezar::rud::jdbc::bench {

using test_support::ChildProcess;
using test_support::TempDir;

namespace {

namespace fs = std::filesystem;
namespace proto = ::okt::duvovezar::zir::izad::proto;
namespace health = ::grpc::health::v1;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto startup_limit = 120s;
constexpr auto call_limit = 600s;
constexpr auto exit_limit = 60s;

struct Settings {
    fs::path bridge;
    fs::path connector_jar;
    fs::path driver_jar;
    std::string url;
    std::string login;
    std::string password;
    std::string sql;
    std::uint64_t rows_per_fetch{20480};
    std::vector<std::string> config_lines;
    std::string attach;
    std::chrono::milliseconds attach_settle{1000};
    std::string client;
    std::uint64_t client_rows{0};
};

Settings read_settings(const Options& options) {
    Settings s;
    s.bridge = options.required("bridge");
    s.connector_jar = options.required("connector-jar");
    s.driver_jar = options.value_or("driver-jar", "/usr/share/java/postgresql.jar");
    s.url = options.required("url");
    s.login = options.value_or("login", "bridge");
    s.password = options.value_or("password", "bridge-pw");
    s.sql = options.required("sql");
    s.rows_per_fetch = std::stoull(options.value_or("rows-per-fetch", "20480"));
    s.config_lines = options.all("config-line");
    s.attach = options.value_or("attach", "");
    s.attach_settle = std::chrono::milliseconds(std::stoll(options.value_or("attach-settle-ms", "1000")));
    s.client = options.value_or("client", "");
    s.client_rows = std::stoull(options.value_or("client-rows", "0"));
    return s;
}

void check(const char* what, const grpc::Status& status) {
    if (!status.ok()) {
        throw std::runtime_error(fmt::format("{} failed [code {}, {}]", what, static_cast<int>(status.error_code()),
                                             status.error_message()));
    }
}

std::unique_ptr<grpc::ClientContext> context(std::chrono::milliseconds limit) {
    auto ctx = std::make_unique<grpc::ClientContext>();
    ctx->set_deadline(std::chrono::system_clock::now() + limit);
    return ctx;
}

// A private configuration: our connector jar and a driver directory holding
// a link to the driver jar; everything else at the built-in defaults.
fs::path write_config(const fs::path& dir, const Settings& s) {
    const fs::path drivers = dir / "drivers";
    fs::create_directories(drivers);
    fs::create_symlink(s.driver_jar, drivers / s.driver_jar.filename());
    std::string text = fmt::format("jvm.jdbc.connector.jar = \"{}\"\n", s.connector_jar.string());
    text += fmt::format("jvm.jdbc.postgresql.path = \"{}\"\n", drivers.string());
    for (const auto& line : s.config_lines) {
        text += line + "\n";
    }
    const fs::path config = dir / "bridge.conf";
    test_support::write_file(config, text);
    return config;
}

// Reconnection back-off of a few milliseconds, so that a connection refused
// while the bridge is still starting is retried at once.
std::shared_ptr<grpc::Channel> make_channel(const fs::path& socket) {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 5);
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 5);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 20);
    return grpc::CreateCustomChannel("unix://" + socket.string(), grpc::InsecureChannelCredentials(), args);
}

void wait_serving(const std::shared_ptr<grpc::Channel>& channel, ChildProcess& bridge, Clock::time_point started) {
    const auto stub = health::Health::NewStub(channel);
    for (;;) {
        if (!bridge.running()) {
            throw std::runtime_error("bridge exited during start-up");
        }
        if (Clock::now() - started > startup_limit) {
            throw std::runtime_error("bridge did not report SERVING in time");
        }
        const auto ctx = context(200ms);
        ctx->set_wait_for_ready(true);
        health::HealthCheckResponse response;
        const grpc::Status status = stub->Check(ctx.get(), health::HealthCheckRequest{}, &response);
        if (status.ok() && response.status() == health::HealthCheckResponse::SERVING) {
            return;
        }
    }
}

// Rows of the whole result: full blocks before the last one, whose own row
// count is read from its file.
std::uint64_t count_rows(const fs::path& directory, std::uint64_t files, std::uint64_t rows_per_fetch) {
    if (files == 0) {
        return 0;
    }
    const proto::DataBlock block = client::read_raw_block_file(client::block_file_path(directory, "block", files - 1));
    return (files - 1) * rows_per_fetch + block.rows();
}

struct Measurement {
    std::uint64_t rows{0};
    double seconds{0};
    double startup_seconds{0};
    std::uint64_t peak_rss_kib{0};
    double cpu_seconds{0};
    std::uint64_t files{0};
};

// The query and the fetch_status polls up to the answer that reports the
// fetch finished: the measured span of the normal run.
void fetch_over_rpc(proto::JDBCBridge::Stub& stub, const std::string& sql, Measurement& m) {
    const auto query_sent = Clock::now();
    {
        proto::QueryRequest request;
        request.set_query(sql);
        proto::QueryResponse response;
        check("query", stub.query(context(call_limit).get(), request, &response));
    }
    for (;;) {
        proto::FetchStatusRequest request;
        request.set_known_count(m.files);
        proto::FetchStatusResponse response;
        check("fetch_status", stub.fetch_status(context(call_limit).get(), request, &response));
        m.files = response.fetched_files();
        if (response.fetch_finished()) {
            break;
        }
    }
    m.seconds = seconds_between(query_sent, Clock::now());
}

// The whole run of the client command (see --client), its output discarded.
void fetch_through_client(const Settings& s, const fs::path& socket, const fs::path& dir, Measurement& m) {
    const fs::path errors = dir / "client.err";
    test_support::SpawnOptions client_spawn;
    client_spawn.arguments = {"/bin/sh", "-c", s.client};
    client_spawn.output = "/dev/null";
    client_spawn.error_output = errors;
    client_spawn.environment = {{"BRIDGE_SOCKET", socket.string()}};
    const auto started = Clock::now();
    ChildProcess client(client_spawn);
    const int code = client.wait_exit(call_limit);
    m.seconds = seconds_between(started, Clock::now());
    if (code != 0) {
        throw std::runtime_error(
            fmt::format("client ended with exit code {}:\n{}", code, tail(read_text_file(errors), 30)));
    }
}

Measurement measure(const Settings& s, const TempDir& dir) {
    const fs::path config = write_config(dir.path(), s);
    const fs::path socket = dir.path() / "run/bridge.sock";
    const fs::path blocks = dir.path() / "blocks";
    const fs::path log = dir.path() / "bridge.log";

    Measurement m;
    const auto started = Clock::now();
    test_support::SpawnOptions bridge_spawn;
    bridge_spawn.arguments = {s.bridge.string(), "--socket",  socket.string(), "--data-source-type",
                              "postgresql",      "--config", config.string()};
    bridge_spawn.output = log;
    ChildProcess bridge(bridge_spawn);
    try {
        const auto channel = make_channel(socket);
        wait_serving(channel, bridge, started);
        m.startup_seconds = seconds_between(started, Clock::now());

        const auto stub = proto::JDBCBridge::NewStub(channel);
        google::protobuf::Empty empty;
        {
            proto::ConfigurationRequest request;
            request.set_fetched_files_path(blocks.string());
            request.set_fetched_files_prefix("block");
            request.set_rows_per_fetch(s.rows_per_fetch);
            request.set_max_string_size(4096);
            check("set_configuration", stub->set_configuration(context(call_limit).get(), request, &empty));
        }
        {
            proto::ConnectRequest request;
            request.set_address(s.url);
            request.set_login(s.login);
            request.set_password(s.password);
            check("connect", stub->connect(context(call_limit).get(), request, &empty));
        }

        std::unique_ptr<ChildProcess> attached;
        if (!s.attach.empty()) {
            test_support::SpawnOptions attach_spawn;
            attach_spawn.arguments = {"/bin/sh", "-c", s.attach};
            attach_spawn.output = dir.path() / "attach.log";
            attach_spawn.environment = {{"BRIDGE_PID", std::to_string(bridge.pid())}};
            attached = std::make_unique<ChildProcess>(attach_spawn);
            std::this_thread::sleep_for(s.attach_settle);
        }

        const double cpu_before = cpu_time(bridge.pid()).count();
        if (s.client.empty()) {
            fetch_over_rpc(*stub, s.sql, m);
        } else {
            check("close", stub->close(context(call_limit).get(), empty, &empty));
            fetch_through_client(s, socket, dir.path(), m);
        }
        m.cpu_seconds = cpu_time(bridge.pid()).count() - cpu_before;
        m.peak_rss_kib = peak_rss_kib(bridge.pid());

        if (attached) {
            attached->signal(SIGINT);
            if (attached->wait_exit(exit_limit) != 0) {
                std::fputs(read_text_file(dir.path() / "attach.log").c_str(), stderr);
            }
        }

        if (s.client.empty()) check("close", stub->close(context(call_limit).get(), empty, &empty));
        check("shutdown", stub->shutdown(context(call_limit).get(), empty, &empty));
    } catch (...) {
        std::fprintf(stderr, "--- last lines of the bridge log ---\n%s\n", tail(read_text_file(log), 30).c_str());
        throw;
    }
    if (const int code = bridge.wait_exit(exit_limit); code != 0) {
        throw std::runtime_error(fmt::format("bridge ended with exit code {}:\n{}", code, tail(read_text_file(log), 30)));
    }
    m.rows = s.client.empty() ? count_rows(blocks, m.files, s.rows_per_fetch) : s.client_rows;
    return m;
}

int run(int argc, char** argv) {
    const Settings settings = read_settings(Options(argc, argv));
    const TempDir dir("bench-bridge");
    const Measurement m = measure(settings, dir);
    std::printf("rows=%llu seconds=%.6f startup=%.6f peak_rss_kib=%llu cpu_seconds=%.3f files=%llu\n",
                static_cast<unsigned long long>(m.rows), m.seconds, m.startup_seconds,
                static_cast<unsigned long long>(m.peak_rss_kib), m.cpu_seconds,
                static_cast<unsigned long long>(m.files));
    return 0;
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc::bench

int main(int argc, char** argv) {
    try {
        return okt::duvovezar::rud::jdbc::bench::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_bridge_fetch: %s\n", e.what());
        return 1;
    }
}
