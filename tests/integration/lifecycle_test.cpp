// The bridge process under faults and careless clients, against the real
// PostgreSQL: stop signals, who may use the socket, a second bridge on a live
// socket, close while the database works, a connect that never gets an answer,
// closes that race each other, and a close or stop that must not queue behind
// another client's calls.

#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "basic_utils/unique_fd.h"
#include "bridge_process.h"

namespace bridge_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using okt::basic_utils::UniqueFd;

// Compared as a whole string with the message of a refused connect, so any change of the server's
// wording fails HangingConnect.
constexpr const char* connect_refused = "Connections can be performed only during startup/reset application state";

// The ASSERT in here returns from this helper only: after a failed connect the calling test goes
// on to its next line, with the failure and the bridge's log already recorded.
void connect_postgres(BridgeProcess& bridge) {
    const Database db = postgres_database();
    const grpc::Status status = connect(bridge.stub(), db.url, db.login, db.password);
    ASSERT_TRUE(status.ok()) << status.error_message() << "\n" << bridge.log();
}

// The tests put the marker into the statement as a column alias, so their own statement can be
// told from others running on the same server.
int running_statements(const std::string& marker) { return running_postgres_statements(marker); }

// Block files "<prefix>.<n>" in `directory`, numbered 0..n-1 without gaps.
std::uint64_t count_block_files(const fs::path& directory, const std::string& prefix) {
    // The prefix goes into the pattern unescaped, so it must hold no regex metacharacters; the
    // tests pass "rows".
    const std::regex name(prefix + "\\.([0-9]+)");
    std::uint64_t count = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::smatch match;
        // Held in a named variable because std::regex_match takes no temporary string together
        // with an smatch: the match keeps iterators into the text.
        const std::string file = entry.path().filename().string();
        // An entry with another name, such as a half-written temporary file, fails the test but is
        // still counted, since EXPECT lets the loop go on.
        EXPECT_TRUE(std::regex_match(file, match, name)) << "unexpected file " << file;
        ++count;
    }
    return count;
}

// --- 1. signals -----------------------------------------------------------------

TEST(StopSignals, DuringAFetchStopInOrderAndLeaveOnlyWholeBlocks) {
    constexpr std::uint64_t rows_per_block = 1000;
    // 3,000,000 rows at 1000 per block would make 3000 files. The signal goes out once two are
    // there, which leaves a wide margin for it to land inside the fetch.
    constexpr std::uint64_t total_rows = 3'000'000;
    for (const int stop_signal : {SIGTERM, SIGINT}) {
        const std::string name = stop_signal == SIGTERM ? "SIGTERM" : "SIGINT";
        SCOPED_TRACE(name);
        BridgeProcess bridge;
        const fs::path dir = bridge.work_dir() / "files";
        ASSERT_TRUE(configure(bridge.stub(), dir.string(), "rows", rows_per_block).ok());
        connect_postgres(bridge);
        ASSERT_TRUE(query(bridge.stub(), fmt::format("select g, md5(g::text) from generate_series(1, {}) g",
                                                     total_rows))
                        .ok());
        wait_for_files(bridge, 2);

        bridge.signal(stop_signal);
        EXPECT_EQ(bridge.wait_exit(60s), 0) << bridge.log();
        // symlink_status does not follow links, so even a dangling link left at the path would
        // count as something still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(bridge.socket_path())));
        // Read only after the exit, so the lines written last in the stop are included.
        const std::string log = bridge.log();
        EXPECT_NE(log.find("Received " + name + ", stopping"), std::string::npos) << log;
        EXPECT_NE(log.find("Stopped gRPC server on linux named socket"), std::string::npos) << log;
        EXPECT_NE(log.find("JVM unloaded, success: true"), std::string::npos) << log;

        const std::uint64_t files = count_block_files(dir, "rows");
        // With 1000 rows per block this demands fewer than 3000 files; exactly 3000 would mean the
        // whole result was fetched before the stop took effect.
        EXPECT_LT(files * rows_per_block, total_rows) << "the fetch was not cut short";
        const std::vector<proto::DataBlock> blocks = read_blocks(dir, "rows", files);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // The total divides evenly by the block size, so no block has a reason to be short: a
            // smaller count means that rows gathered up to the stop were written as a partial
            // block.
            EXPECT_EQ(blocks[i].rows(), rows_per_block) << "block " << i;
            ASSERT_EQ(blocks[i].columns_size(), 2);
        }
    }
}

TEST(StopSignals, StopAnIdleBridgeEvenWithDebugging) {
    BridgeOptions options;
    options.scripted = true;
    // With this setting the shutdown call answers OK but leaves the process running, while a
    // signal must still end it. The test checks both in that order on one process.
    options.config_lines = {"app.debug = true"};
    BridgeProcess bridge(options);
    ASSERT_TRUE(shutdown(bridge.stub()).ok());  // ignored: debugging
    EXPECT_TRUE(bridge.running());
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait_exit(60s), 0) << bridge.log();
    EXPECT_FALSE(fs::exists(fs::symlink_status(bridge.socket_path())));
}

// --- 2. the socket ------------------------------------------------------------------

// 0 when connecting as `uid`/`gid` succeeds, else the errno. Runs in a child
// process, which only makes async-signal-safe calls after the fork.
int connect_as(const fs::path& socket, uid_t uid, gid_t gid) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct is zeroed and at most size - 1 bytes are copied, so the path stays terminated. On
    // Linux sun_path has 108 bytes: a path over 107 characters would be cut without an error.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const pid_t child = ::fork();
    if (child == 0) {
        // setuid comes last because it gives up the privilege the other two calls need. Dropping
        // the supplementary groups matters as well: a child that kept them could get in through a
        // group other than `gid`. All three need root, so the caller checks for that first.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(255);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The errno travels to the parent as the exit status, which carries only 8 bits. EACCES,
        // 13 on Linux, fits.
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::_exit(rc == 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 255 stands for a child that could not change its identity as well as for one killed by a
    // signal, so neither can pass for EACCES.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(SocketAccess, UnderUmaskZeroOnlyOwnerAndConfiguredGroupGetIn) {
    // The test process's own group is used because an unprivileged owner may hand a file only to a
    // group it belongs to; another one would make the test depend on root.
    const gid_t own_group = ::getegid();
    const group* entry = ::getgrgid(own_group);
    ASSERT_NE(entry, nullptr);
    // Copied at once, since getgrgid returns static storage that a later lookup may overwrite.
    const std::string group_name = entry->gr_name;

    struct Case {
        const char* name;
        std::vector<std::string> config_lines;
        mode_t expected_mode;
    };
    // Without a group only the owner may read and write (0600); naming one adds the same rights
    // for that group (0660). Others get nothing in either case.
    const std::vector<Case> cases = {
        {"OwnerOnly", {}, 0600},
        {"WithGroup", {"socket.group = " + group_name}, 0660},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeOptions options;
        options.scripted = true;
        // With a umask of 0 the system takes no permission bits away, so a tight mode seen below
        // must come from the bridge itself and not from the environment it was started in.
        options.umask = 0;
        options.config_lines = c.config_lines;
        BridgeProcess bridge(options);

        struct stat socket_status {};
        ASSERT_EQ(::lstat(bridge.socket_path().c_str(), &socket_status), 0);
        EXPECT_TRUE(S_ISSOCK(socket_status.st_mode));
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the
        // comparison also fails if one of those is set.
        EXPECT_EQ(socket_status.st_mode & 07777, c.expected_mode);
        EXPECT_EQ(socket_status.st_gid, own_group);
        // The directory the bridge made for it admits no writes by others.
        struct stat dir_status {};
        ASSERT_EQ(::stat(bridge.socket_path().parent_path().c_str(), &dir_status), 0);
        // Whoever may write to the directory could remove the socket and put another at its path,
        // whatever the mode of the socket itself.
        EXPECT_EQ(dir_status.st_mode & 0022, 0U);
        // The owner gets in.
        EXPECT_EQ(state_of(bridge), proto::Void);

        if (::geteuid() == 0) {
            // Root passes every permission check; someone else is refused.
            constexpr uid_t nobody = 65534;
            // On Linux, connecting to a Unix socket needs write permission on its file, and a
            // missing one is reported as EACCES. Any other value, 0 and 255 included, fails the
            // check.
            EXPECT_EQ(connect_as(bridge.socket_path(), nobody, 65534), EACCES);
        }
    }
}

TEST(SocketAccess, UnknownGroupStopsTheStartUp) {
    BridgeOptions options;
    options.scripted = true;
    // The process is expected to end during its start-up, so there is no ready state to wait for.
    options.wait_ready = false;
    options.config_lines = {"socket.group = no-such-group-for-the-bridge"};
    BridgeProcess bridge(options);
    // A failed start exits with 1, while the stops by signal or shutdown in these tests exit with
    // 0.
    EXPECT_EQ(bridge.wait_exit(60s), 1);
    EXPECT_NE(bridge.log().find("socket group not found [group 'no-such-group-for-the-bridge']"), std::string::npos)
        << bridge.log();
}

TEST(SocketTakeOver, SecondBridgeOnALiveSocketExitsAndTheFirstServesOn) {
    BridgeOptions first_options;
    first_options.scripted = true;
    BridgeProcess first(first_options);

    BridgeOptions second_options;
    second_options.scripted = true;
    second_options.socket = first.socket_path();
    second_options.wait_ready = false;
    {
        // The inner block destroys the second bridge before the first is examined, so the checks
        // below also cover whatever its clean-up does.
        BridgeProcess second(second_options);
        EXPECT_EQ(second.wait_exit(60s), 1);
        const std::string log = second.log();
        EXPECT_NE(log.find(fmt::format("critical] Application critical error [linux named socket is in use by a "
                                       "running server [path '{}']]",
                                       first.socket_path().string())),
                  std::string::npos)
            << log;
    }
    // The file and the call are checked separately: a connection that is already open survives the
    // removal of the path, so an answer alone would not show that new clients can still find the
    // socket.
    EXPECT_TRUE(fs::exists(fs::symlink_status(first.socket_path())));
    EXPECT_EQ(state_of(first), proto::Void);
    ASSERT_TRUE(shutdown(first.stub()).ok());
    EXPECT_EQ(first.wait_exit(60s), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(first.socket_path())));
}

TEST(SocketTakeOver, StaleSocketFileIsReused) {
    // Declared before the bridge and so destroyed after it: the directory outlives the process
    // that uses the socket in it.
    const TempDir dir;
    const fs::path socket = dir.path() / "stale.sock";
    {
        // A socket bound and closed without unlinking: nothing listens on the file.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Closing a bound Unix socket leaves its file behind, which is the stale state wanted
        // here; the next line confirms it before the bridge starts.
        fd.reset();
        ASSERT_TRUE(fs::is_socket(socket));
    }
    BridgeOptions options;
    options.scripted = true;
    options.socket = socket;
    BridgeProcess bridge(options);
    EXPECT_EQ(state_of(bridge), proto::Void);
    // An answer alone would also come from a bridge that found no file at all; the log line shows
    // that the stale one was met and removed.
    EXPECT_NE(bridge.log().find("Removing stale linux named socket"), std::string::npos) << bridge.log();
}

// At the stop the bridge removes its socket file, but not one another process
// has put at the path since: neither the bridge nor the server library may
// take that one away.
TEST(SocketTakeOver, ASocketPutAtThePathByAnotherProcessIsLeftAtTheStop) {
    BridgeOptions options;
    options.scripted = true;
    BridgeProcess bridge(options);
    EXPECT_EQ(state_of(bridge), proto::Void);
    // The path has to be freed first, because bind fails with EADDRINUSE on an existing file. The
    // bridge keeps its listening socket open, but its name is gone from the directory.
    fs::remove(bridge.socket_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, bridge.socket_path().c_str(), sizeof address.sun_path - 1);
    UniqueFd other(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_TRUE(other.valid());
    ASSERT_EQ(::bind(other.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening makes the newcomer a live socket, not a stale file that a bridge could rightly
    // remove.
    ASSERT_EQ(::listen(other.get(), 1), 0);

    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait_exit(60s), 0);
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(bridge.socket_path())));
    EXPECT_NE(bridge.log().find("Linux named socket was replaced by another process, leaving it"), std::string::npos)
        << bridge.log();
    other.reset();
    // Only the socket is left in the directory: no private directory of the binding.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(bridge.socket_path().parent_path())) {
        ++entries;
    }
    // The one entry is the other process's socket file, which closing the descriptor does not
    // delete. The exit was awaited above, so the bridge can no longer add or remove anything.
    EXPECT_EQ(entries, 1U);
}

// --- 3. close cancels what runs in the database -------------------------------------

TEST(CloseCancels, CloseDuringALongStatementEndsItInTheDatabase) {
    BridgeProcess bridge;
    ASSERT_TRUE(configure(bridge.stub(), (bridge.work_dir() / "files").string(), "rows").ok());
    connect_postgres(bridge);
    const std::string marker = "close-cancels-marker";
    ASSERT_TRUE(query(bridge.stub(), fmt::format("select pg_sleep(120) as \"{}\"", marker)).ok());
    // Without this wait the close could arrive before the statement reaches the database, and
    // nothing would be there to cancel.
    ASSERT_TRUE(eventually([&] { return running_statements(marker) == 1; }, 30s)) << bridge.log();

    const auto start = Clock::now();
    const grpc::Status status = close(bridge.stub());
    const auto took = Clock::now() - start;
    EXPECT_TRUE(status.ok()) << status.error_message() << "\n" << bridge.log();
    // The statement sleeps for 120 s, so a close that waited for its end would miss this limit by
    // far.
    EXPECT_LT(took, 30s);
    EXPECT_EQ(state_of(bridge), proto::Void);
    // Polled, because the database may need a moment to end the statement after the close has
    // answered. The 10 s are still far below the 120 s sleep.
    EXPECT_TRUE(eventually([&] { return running_statements(marker) == 0; }, 10s));

    // The session is usable again.
    connect_postgres(bridge);
    // No configure comes before this: the settings given at the start outlast the close. One row
    // makes one block, hence one file.
    ASSERT_TRUE(query(bridge.stub(), "select 1").ok());
    std::uint64_t files = 0;
    EXPECT_TRUE(wait_finished(bridge.stub(), &files).ok());
    EXPECT_EQ(files, 1U);
}

// --- 4. a hanging connect --------------------------------------------------------------

// A TCP listener that completes handshakes (the kernel does) and never answers.
class SilentListener {
public:
    SilentListener() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        // The port stays zero in the zeroed struct, which lets the kernel pick a free one;
        // getsockname then reads back the number chosen. Parallel runs therefore do not collide on
        // a fixed port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!m_fd.valid() || ::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd.get(), 16) != 0) {
            // Thrown because googletest's ASSERT macros contain a return and cannot be used in a
            // constructor.
            throw std::runtime_error("cannot open a silent listener");
        }
        socklen_t size = sizeof address;
        ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    [[nodiscard]] int port() const { return m_port; }

private:
    // Nothing ever accepts from it: established connections stay in the kernel's queue, so a
    // client sees an open connection and no data.
    UniqueFd m_fd;
    int m_port{0};
};

TEST(HangingConnect, OtherCallsAnswerAndTheNetworkTimeOutEndsIt) {
    const SilentListener listener;
    BridgeProcess bridge;
    ASSERT_TRUE(configure(bridge.stub(), (bridge.work_dir() / "files").string(), "rows", 20480, 4096, 8).ok());
    const std::string address = fmt::format("jdbc:postgresql://127.0.0.1:{}/x?sslmode=disable", listener.port());

    const auto start = Clock::now();
    // The duration is taken inside the task, when the connect returns, so the time the main thread
    // spends on its other checks does not distort it.
    auto hanging = std::async(std::launch::async, [&] {
        const grpc::Status status = connect(bridge.stub(), address, "user", "secret");
        return std::make_pair(status, Clock::now() - start);
    });
    // The calls below mean something only while the connect is in progress, so the test waits
    // until the bridge has logged its arrival.
    ASSERT_TRUE(eventually([&] { return bridge.log().find("JDBC Bridge connect received") != std::string::npos; },
                           10s));

    for (int i = 0; i < 5; ++i) {
        // A ClientContext serves a single call, so each heartbeat gets its own. With the 1 s
        // deadline, a heartbeat stuck behind the connect fails instead of blocking the test.
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 1s);
        proto::HeartbeatResponse response;
        const grpc::Status status = bridge.stub().heartbeat(&context, google::protobuf::Empty(), &response);
        EXPECT_TRUE(status.ok()) << "heartbeat " << i << ": " << status.error_message();
        EXPECT_EQ(response.state(), proto::Void);
    }
    // The state still reads Void, yet a connect under way already claims the session: a second
    // connect, a shutdown and a configure are all turned down rather than queued.
    const grpc::Status second = connect(bridge.stub(), address, "user", "secret");
    EXPECT_EQ(second.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(second.error_message(), connect_refused);
    EXPECT_EQ(shutdown(bridge.stub()).error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(configure(bridge.stub(), (bridge.work_dir() / "files").string(), "rows").error_code(),
              grpc::StatusCode::FAILED_PRECONDITION);

    // Longer than the 30 s limit below, so a connect that ends after 35 s still reports its status
    // and duration instead of only a time-out here.
    ASSERT_EQ(hanging.wait_for(40s), std::future_status::ready);
    const auto [status, took] = hanging.get();
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL) << status.error_message();
    EXPECT_LT(took, 30s);
    // The lower bound rules out a connect that failed early for some other reason, such as a
    // refused connection, which would also answer with an error.
    EXPECT_GE(took, 7s) << "ended before the network time-out: " << status.error_message();
    EXPECT_EQ(state_of(bridge), proto::Void);
    EXPECT_TRUE(configure(bridge.stub(), (bridge.work_dir() / "files").string(), "rows").ok());
}

// Without a network time-out a silent server would hold the connect for good:
// close abandons it at once, and so does the stop.
TEST(HangingConnect, CloseAndTheStopAbandonItAtOnce) {
    const SilentListener listener;
    BridgeProcess bridge;
    ASSERT_TRUE(configure(bridge.stub(), (bridge.work_dir() / "files").string(), "rows").ok());
    const std::string address = fmt::format("jdbc:postgresql://127.0.0.1:{}/x?sslmode=disable", listener.port());
    const auto hanging_connect = [&] {
        // The task refers to `bridge` and `address` in the test body. A future from std::async
        // blocks in its destructor until the task ends, and the futures are declared after both,
        // so the references stay valid even when an ASSERT leaves early.
        return std::async(std::launch::async, [&] { return connect(bridge.stub(), address, "user", "secret"); });
    };
    // Counts over the bridge's whole log, so `times` is the total of connects since its start, not
    // of those since the last check.
    const auto connect_received = [&](std::size_t times) {
        return eventually(
            [&] {
                const std::string log = bridge.log();
                std::size_t found = 0;
                for (auto at = log.find("JDBC Bridge connect received"); at != std::string::npos;
                     at = log.find("JDBC Bridge connect received", at + 1)) {
                    ++found;
                }
                return found >= times;
            },
            10s);
    };

    auto first = hanging_connect();
    ASSERT_TRUE(connect_received(1));
    const auto start = Clock::now();
    const grpc::Status closed = close(bridge.stub());
    EXPECT_TRUE(closed.ok()) << closed.error_message();
    EXPECT_LT(Clock::now() - start, 5s);
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready) << "the connect still waits after the close";
    const grpc::Status abandoned = first.get();
    EXPECT_EQ(abandoned.error_code(), grpc::StatusCode::INTERNAL) << abandoned.error_message();
    // The text tells a connect given up by the close from one that failed by itself, which may
    // carry the same INTERNAL code.
    EXPECT_NE(abandoned.error_message().find("abandoned"), std::string::npos) << abandoned.error_message();
    EXPECT_EQ(state_of(bridge), proto::Void);

    // The session is free again: a real connect works and is closed.
    connect_postgres(bridge);
    EXPECT_EQ(state_of(bridge), proto::Connected);
    ASSERT_TRUE(close(bridge.stub()).ok());

    auto second = hanging_connect();
    // The third: the first hanging connect and the real one to PostgreSQL are already in the log.
    ASSERT_TRUE(connect_received(3));
    const auto stop_start = Clock::now();
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait_exit(30s), 0) << bridge.log();
    EXPECT_LT(Clock::now() - stop_start, 10s) << "the stop waited for the connect";
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    // Only failure is required, because the answer depends on whether the bridge still replies or
    // its connection is already gone.
    EXPECT_FALSE(second.get().ok());
}

// --- 5. racing closes ------------------------------------------------------------------

TEST(RacingCloses, TwoClosesDuringAFetchBothSucceedAndLeaveVoid) {
    BridgeProcess bridge;
    const std::string dir = (bridge.work_dir() / "files").string();
    ASSERT_TRUE(configure(bridge.stub(), dir, "rows", 1000).ok());
    // A race shows only under some timings, hence the repetition. All rounds share one process, so
    // a state spoilt in one round also shows up in the next.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        connect_postgres(bridge);
        ASSERT_TRUE(query(bridge.stub(), "select g, md5(g::text) from generate_series(1, 2000000) g").ok());
        wait_for_files(bridge, 1);

        auto first = std::async(std::launch::async, [&] { return close(bridge.stub()); });
        auto second = std::async(std::launch::async, [&] { return close(bridge.stub()); });
        const grpc::Status a = first.get();
        const grpc::Status b = second.get();
        EXPECT_TRUE(a.ok()) << a.error_message();
        EXPECT_TRUE(b.ok()) << b.error_message();
        EXPECT_EQ(state_of(bridge), proto::Void);
        // Both closes have answered by now; the pause gives work still ending in the background
        // the chance to change the state wrongly, which the second check would catch.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(state_of(bridge), proto::Void);
        // A configure is refused while the session is taken, so its success shows that the closes
        // have really freed it for the next round.
        EXPECT_TRUE(configure(bridge.stub(), dir, "rows", 1000).ok());
    }
}

// The stop and two closes at once: each close answers OK or finds the server
// gone, the process stops in order, and the fetch never looked finished.
TEST(RacingCloses, TwoClosesDuringTheStop) {
    BridgeProcess bridge;
    ASSERT_TRUE(configure(bridge.stub(), (bridge.work_dir() / "files").string(), "rows", 1000).ok());
    connect_postgres(bridge);
    ASSERT_TRUE(query(bridge.stub(), "select g, md5(g::text) from generate_series(1, 3000000) g").ok());
    wait_for_files(bridge, 1);
    // The exit is not awaited here, so that the closes meet a process in the middle of its stop.
    bridge.signal(SIGTERM);
    auto first = std::async(std::launch::async, [&] { return close(bridge.stub()); });
    auto second = std::async(std::launch::async, [&] { return close(bridge.stub()); });
    // Pointers, because a braced list would have to copy the futures and they can only be moved.
    for (auto* closing : {&first, &second}) {
        const grpc::Status status = closing->get();
        EXPECT_TRUE(status.ok() || status.error_code() == grpc::StatusCode::UNAVAILABLE)
            << status.error_code() << " " << status.error_message();
    }
    EXPECT_EQ(bridge.wait_exit(60s), 0) << bridge.log();
    // The search text ends before the duration, so a finished fetch is found whatever time it
    // took.
    EXPECT_EQ(bridge.log().find("Fetch finished [took "), std::string::npos) << "the stopped fetch ran to its end";
}

// --- 6. no call queues behind another client's wait ---------------------------------

// Client A waits in columns_info for a statement that runs 40 s, client B
// tries to connect meanwhile, client C closes (or the process is told to
// stop): neither the close nor the stop waits for A's statement or B's connect.
TEST(ThreeClients, CloseAndTheStopAreNotQueuedBehindAWaitingClient) {
    // Each way of ending gets a fresh bridge, since the signal ends the process.
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "close");
        BridgeProcess bridge;
        ASSERT_TRUE(configure(bridge.stub(), (bridge.work_dir() / "files").string(), "rows").ok());
        connect_postgres(bridge);
        // Separate markers keep a statement left over from the first round out of the count for
        // the second.
        const std::string marker = by_signal ? "three-clients-stop" : "three-clients-close";
        ASSERT_TRUE(query(bridge.stub(), fmt::format("select pg_sleep(40) as \"{}\"", marker)).ok());
        ASSERT_TRUE(eventually([&] { return running_statements(marker) == 1; }, 30s)) << bridge.log();

        auto client_a = std::async(std::launch::async, [&] {
            proto::ColumnsInfoResponse columns;
            return columns_info(bridge.stub(), &columns);
        });
        // Client A must already be waiting before B and C act, or the test would pass without
        // anything to queue behind.
        ASSERT_TRUE(eventually([&] { return bridge.log().find("Waiting for query done") != std::string::npos; }, 10s));
        const Database db = postgres_database();
        auto client_b =
            std::async(std::launch::async, [&] { return connect(bridge.stub(), db.url, db.login, db.password); });
        // The statement sleeps for 40 s, so a connect queued behind A's wait could not be ready
        // within 10 s. It must come back refused, because the session is in use.
        ASSERT_EQ(client_b.wait_for(10s), std::future_status::ready) << "connect waits behind columns_info";
        EXPECT_EQ(client_b.get().error_code(), grpc::StatusCode::FAILED_PRECONDITION);

        const auto start = Clock::now();
        if (by_signal) {
            bridge.signal(SIGTERM);
            EXPECT_EQ(bridge.wait_exit(30s), 0) << bridge.log();
        } else {
            const grpc::Status closed = close(bridge.stub());
            EXPECT_TRUE(closed.ok()) << closed.error_message();
        }
        // One limit for both ways: 10 s is too short for either to have sat out the 40 s
        // statement. The signal case waits up to 30 s for the exit, so a slow stop is measured
        // here.
        EXPECT_LT(Clock::now() - start, 10s);
        ASSERT_EQ(client_a.wait_for(10s), std::future_status::ready);
        // A's wait has to end with an error and not with an OK and no columns, which a client
        // could take for a real result.
        EXPECT_FALSE(client_a.get().ok()) << "columns of a statement that never ran";
        EXPECT_TRUE(eventually([&] { return running_statements(marker) == 0; }, 5s));
    }
}

}  // namespace
}  // namespace bridge_test
