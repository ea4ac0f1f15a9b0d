// The service driven over its unix socket: state machine, run-time
// configuration, close and shutdown. The scripted connector stands in for a
// database so that every state can be reached deterministically.

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_process.h"
#include "state_rules.h"

namespace bridge_test {
namespace {

namespace fs = std::filesystem;

// Options for a bridge on the scripted connector; config_lines are extra "key = value" lines for
// its configuration, such as app.debug or app.fetched_files_root.
BridgeOptions scripted(std::vector<std::string> config_lines = {}) {
    BridgeOptions options;
    options.scripted = true;
    options.config_lines = std::move(config_lines);
    return options;
}

// Compares the whole message, not a part of it, so a changed wording fails the test. The checks
// are non-fatal, which lets a caller go on to its next refusal.
void expect_refused(const grpc::Status& status, const std::string& text) {
    EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << status.error_message();
    EXPECT_EQ(status.error_message(), text);
}

// These texts are written out here and not taken from the state_rules table, so a wording changed
// in the table still shows up as a failure in the test below.
constexpr const char* configuration_refused = "Configuration can be changed only during startup/reset application state";
constexpr const char* connect_refused = "Connections can be performed only during startup/reset application state";
constexpr const char* query_refused = "Sending queries available only after connection made";
constexpr const char* columns_refused = "Getting columns info available only after query made";
constexpr const char* fetch_refused = "JDBC Bridge is currently not fetching any data";
constexpr const char* shutdown_refused = "Shutdown available only during startup/reset application state";

// Each state's refusals, checked from a bridge brought into that state.
TEST(ServiceStateMachine, RefusalsInEveryState) {
    // One bridge goes through the whole sequence, so the order of the steps matters: each block
    // relies on the state and configuration left by the one before.
    BridgeProcess bridge(scripted());
    auto& stub = bridge.stub();
    const std::string dir = (bridge.work_dir() / "files").string();
    proto::ColumnsInfoResponse columns;
    proto::FetchStatusResponse status;

    // Void
    EXPECT_EQ(state_of(bridge), proto::Void);
    expect_refused(query(stub, "row 1"), query_refused);
    expect_refused(columns_info(stub, &columns), columns_refused);
    expect_refused(fetch_status(stub, 0, &status), fetch_refused);
    ASSERT_TRUE(configure(stub, dir, "rows", 2).ok());

    // Connected
    ASSERT_TRUE(connect(stub, "scripted", "user", "secret").ok());
    EXPECT_EQ(state_of(bridge), proto::Connected);
    expect_refused(configure(stub, dir, "rows"), configuration_refused);
    expect_refused(connect(stub, "scripted", "user", "secret"), connect_refused);
    expect_refused(columns_info(stub, &columns), columns_refused);
    expect_refused(fetch_status(stub, 0, &status), fetch_refused);
    expect_refused(shutdown(stub), shutdown_refused);

    // Querying, then Finished
    // Rows slow enough that the fetch is still running at the second query.
    ASSERT_TRUE(query(stub, "column a|4|int4|10\nsleep_per_row_ms 300\nrow 1\nrow 2\nrow 3").ok());
    EXPECT_EQ(state_of(bridge), proto::Querying);
    expect_refused(query(stub, "row 1"), query_refused);
    std::uint64_t files = 0;
    ASSERT_TRUE(wait_finished(stub, &files).ok());
    // Three rows at two per file make two files, the second with one row.
    EXPECT_EQ(files, 2U);
    EXPECT_EQ(state_of(bridge), proto::Finished);
    // Finished takes the next statement on the same session; its files are
    // numbered from 0 again.
    ASSERT_TRUE(query(stub, "column b|4|int4|10\nrow 7").ok());
    ASSERT_TRUE(wait_finished(stub, &files).ok());
    EXPECT_EQ(files, 1U);
    EXPECT_EQ(state_of(bridge), proto::Finished);
    expect_refused(configure(stub, dir, "rows"), configuration_refused);
    expect_refused(connect(stub, "scripted", "user", "secret"), connect_refused);
    expect_refused(shutdown(stub), shutdown_refused);
    // Finished still answers for the last query.
    ASSERT_TRUE(columns_info(stub, &columns).ok());
    ASSERT_EQ(columns.columns_size(), 1);
    // The description belongs to the latest statement; "a" here would mean that the first query's
    // columns had outlived it.
    EXPECT_EQ(columns.columns(0).name(), "b");

    // close returns to Void; a query then needs a new connect.
    ASSERT_TRUE(close(stub).ok());
    EXPECT_EQ(state_of(bridge), proto::Void);
    expect_refused(query(stub, "row 1"), query_refused);
    expect_refused(columns_info(stub, &columns), columns_refused);
    EXPECT_TRUE(close(stub).ok());  // close in Void does nothing
    EXPECT_EQ(state_of(bridge), proto::Void);
}

using okt::duvovezar::rud::jdbc::BridgeRpc;
using okt::duvovezar::rud::jdbc::state_rules;
using okt::duvovezar::rud::jdbc::state_set;

// A bridge the walk below brings into any state, from any state, through
// the RPCs themselves.
class StateWalk {
public:
    // app.debug keeps the process serving after a shutdown that the table admits.
    StateWalk() : m_bridge(scripted({"app.debug = true"})), m_dir((m_bridge.work_dir() / "files").string()) {}

    proto::JDBCBridge::Stub& stub() { return m_bridge.stub(); }
    proto::ApplicationState state() { return state_of(m_bridge); }

    // One block file per row, and at most one ahead of the client: a fetch
    // of this script stays in Querying until a close stops it.
    static constexpr const char* held_query = "column a|4|int4|10\nrow 1\nrow 2\nrow 3";

    // Reaches the wanted state from wherever the last call left the bridge. It starts with close,
    // which every state accepts, because configuration and connecting are refused outside Void.
    // The ASSERT macros need a void return type and leave only this method, so the caller has to
    // check for a fatal failure itself.
    void enter(proto::ApplicationState state) {
        ASSERT_TRUE(close(stub()).ok());
        // One row per file, and by the last argument at most one file ahead of the client.
        // Together these make held_query stall: its second row would need a second file, which may
        // not be written until the client asks for it.
        ASSERT_TRUE(configure(stub(), m_dir, "rows", 1, 4096, 0, 1).ok());
        if (state == proto::Void) {
            return;
        }
        ASSERT_TRUE(connect(stub(), "scripted", "u", "p").ok());
        if (state == proto::Querying) {
            ASSERT_TRUE(query(stub(), held_query).ok());
        } else if (state == proto::Finished) {
            // A single row fits in the one file allowed ahead, so this fetch can end.
            ASSERT_TRUE(query(stub(), "column a|4|int4|10\nrow 1").ok());
            std::uint64_t files = 0;
            ASSERT_TRUE(wait_finished(stub(), &files).ok());
        }
        // The parameter hides the method of the same name, hence the explicit this.
        ASSERT_EQ(this->state(), state);
    }

    // Calls `rpc` with a request that only the state could make it refuse.
    grpc::Status call(BridgeRpc rpc) {
        auto& s = stub();
        grpc::ClientContext context;
        // Applies to the wrapping calls made directly on the stub below, so that a bridge which
        // stops answering fails the test instead of hanging it. The helper functions do not take
        // this context.
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
        const google::protobuf::Empty empty;
        proto::QueryWrapResponse wrapped;
        switch (rpc) {
            case BridgeRpc::heartbeat: {
                proto::ApplicationState state{};
                return heartbeat(s, &state);
            }
            case BridgeRpc::set_configuration: return configure(s, m_dir, "rows", 1, 4096, 0, 1);
            case BridgeRpc::connect: return connect(s, "scripted", "u", "p");
            // Uses the stalled script so that the state read after the call is still Querying. A
            // query that ended by itself could reach Finished before the walk compares the state.
            case BridgeRpc::query: return query(s, held_query);
            case BridgeRpc::columns_info: {
                proto::ColumnsInfoResponse columns;
                return columns_info(s, &columns);
            }
            case BridgeRpc::fetch_status: {
                proto::FetchStatusResponse status;
                // With 0 files known, a single written file is enough for an answer, so this poll
                // returns even while held_query is stalled.
                return fetch_status(s, 0, &status);
            }
            case BridgeRpc::close: return close(s);
            case BridgeRpc::id_quote_char: {
                proto::IdQuoteCharResponse quote;
                return s.id_quote_char(&context, empty, &quote);
            }
            case BridgeRpc::value_wrap: {
                proto::ValueWrapRequest request;
                request.set_value("x");
                request.set_value_type(proto::OKT_TYPE_STRING);
                proto::ValueWrapResponse value;
                return s.value_wrap(&context, request, &value);
            }
            case BridgeRpc::incremental_query_wrap: {
                proto::IncrementalQueryWrapRequest request;
                request.set_query("select 1");
                request.set_field_name("id");
                request.set_field_value("1");
                return s.incremental_query_wrap(&context, request, &wrapped);
            }
            case BridgeRpc::interval_query_wrap: {
                proto::IntervalQueryWrapRequest request;
                request.set_query("select 1");
                request.set_field_name("id");
                request.set_left_value("1");
                request.set_right_value("2");
                return s.interval_query_wrap(&context, request, &wrapped);
            }
            case BridgeRpc::delta_query_wrap: {
                proto::DeltaQueryWrapRequest request;
                request.set_query("select 1");
                request.set_timestamp_column("ts");
                return s.delta_query_wrap(&context, request, &wrapped);
            }
            case BridgeRpc::shutdown: return shutdown(s);
        }
        // Reached when the table gains an RPC that has no case above. The code is neither OK nor
        // FAILED_PRECONDITION, so the walk fails in both of its branches until a call is added.
        return {grpc::StatusCode::UNIMPLEMENTED, "no call for this RPC in the walk"};
    }

private:
    // Must stay declared before m_dir: members are initialised in declaration order, and m_dir is
    // built from this bridge's work directory.
    BridgeProcess m_bridge;
    std::string m_dir;
};

// Every RPC in every state, over the socket: where its row admits it, it
// answers OK and leaves the row's moves_to (or the state it found); elsewhere
// FAILED_PRECONDITION with the row's text, the state untouched.
TEST(ServiceStateMachine, EveryRpcInEveryStateFollowsTheTable) {
    StateWalk walk;
    // Every combination starts afresh through enter, so the order of the states here has no
    // influence on the results.
    constexpr std::array states{proto::Void, proto::Connected, proto::Querying, proto::Finished};
    for (const auto& rule : state_rules) {
        for (const proto::ApplicationState before : states) {
            SCOPED_TRACE(testing::Message() << "RPC #" << static_cast<std::size_t>(rule.rpc) << " in "
                                            << proto::ApplicationState_Name(before));
            walk.enter(before);
            // A failed ASSERT inside enter only returns from enter. Without this check the RPC
            // would be called in the wrong state and report misleading errors.
            if (testing::Test::HasFatalFailure()) {
                return;
            }
            const grpc::Status status = walk.call(rule.rpc);
            // allowed is a set of bits, one per state. For query it holds Connected and Finished,
            // so the intersection with Void or Querying is zero and the refusal branch is taken.
            if ((rule.allowed & state_set(before)) != 0) {
                EXPECT_TRUE(status.ok()) << status.error_code() << ": " << status.error_message();
                // A row without moves_to leaves the state as it was, so the state before the call
                // is then the expected one.
                EXPECT_EQ(walk.state(), rule.moves_to.value_or(before));
            } else {
                expect_refused(status, rule.refusal);
                EXPECT_EQ(walk.state(), before);
            }
        }
    }
}

TEST(ServiceConfiguration, DirectoryAndPrefixChecks) {
    BridgeProcess bridge(scripted());
    auto& stub = bridge.stub();
    const fs::path base = bridge.work_dir();

    expect_refused(configure(stub, "relative/dir", "p"), "Path to directory for fetched files must be absolute");
    // An empty path is not absolute, so it gets the same refusal as a relative one and not a
    // message of its own.
    expect_refused(configure(stub, "", "p"), "Path to directory for fetched files must be absolute");

    const fs::path file = base / "plain-file";
    std::ofstream(file) << "x";
    expect_refused(configure(stub, file.string(), "p"), "Path to directory for fetched files is not a directory");

    const fs::path nested = base / "a/b/c";
    // Missing parents are created as well: neither a nor a/b existed before. This configuration is
    // also the one that must survive the refused ones below.
    ASSERT_TRUE(configure(stub, nested.string(), "first", 1).ok());
    EXPECT_TRUE(fs::is_directory(nested));

    // A prefix with a separator is refused after the directory was created,
    // and leaves the previous configuration in force.
    const fs::path other = base / "other/dir";
    // The backslash is refused along with the slash, although Linux permits it in a file name.
    for (const char* prefix : {"a/b", "a\\b"}) {
        expect_refused(configure(stub, other.string(), prefix),
                       "File prefix for fetched files must not contans any directory separators");
    }
    EXPECT_TRUE(fs::is_directory(other));
    ASSERT_TRUE(connect(stub, "scripted", "u", "p").ok());
    ASSERT_TRUE(query(stub, "column a|4|int4|10\nrow 1").ok());
    std::uint64_t files = 0;
    ASSERT_TRUE(wait_finished(stub, &files).ok());
    // The block landing under the old directory and prefix proves that the refused calls changed
    // neither of them.
    EXPECT_TRUE(fs::exists(nested / "first.0"));
    EXPECT_TRUE(fs::is_empty(other));
    // Configuration is accepted only in Void, so the finished session has to be closed before the
    // next attempt.
    ASSERT_TRUE(close(stub).ok());

    // An empty prefix is accepted: files are then named ".0", ".1", ...
    ASSERT_TRUE(configure(stub, other.string(), "", 1).ok());
    ASSERT_TRUE(connect(stub, "scripted", "u", "p").ok());
    ASSERT_TRUE(query(stub, "column a|4|int4|10\nrow 1").ok());
    ASSERT_TRUE(wait_finished(stub, &files).ok());
    EXPECT_TRUE(fs::exists(other / ".0"));
}

// With app.fetched_files_root set, a client can name only directories below
// it, reached without a link; nothing is created outside.
TEST(ServiceConfiguration, DirectoriesOutsideTheConfiguredRootAreRefused) {
    // Both directories are declared before the bridge and so are destroyed after it, which keeps
    // them in place while the process is running.
    TempDir outside;
    TempDir root_dir;
    const fs::path root = root_dir.path() / "shared";
    fs::create_directories(root);
    // Lies under the root by name but leads outside it, so comparing path text alone would let it
    // through.
    fs::create_directory_symlink(outside.path(), root / "link-out");
    BridgeProcess bridge(scripted({"app.fetched_files_root = " + root.string()}));
    auto& stub = bridge.stub();
    const std::string outside_root =
        "Path to directory for fetched files must lie under the configured root for fetched files "
        "(app.fetched_files_root)";
    const std::string through_link =
        "Path to directory for fetched files must not pass through a symbolic link under the configured root for "
        "fetched files (app.fetched_files_root)";
    // The root itself and a new nested directory are accepted. "../escaped" must be judged after
    // resolving the dots, and "shared-sibling" shows that the comparison has to work on whole path
    // components: the text "shared" is a prefix of it, yet it is not below the root.
    const struct {
        fs::path path;
        std::string refusal;  // empty: accepted
    } cases[] = {
        {root, ""},
        {root / "new/nested", ""},
        {outside.path() / "new", outside_root},
        {root / "../escaped", outside_root},
        {root / "link-out/new", through_link},
        {root_dir.path() / "shared-sibling", outside_root},  // a common name prefix is not "under"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const grpc::Status status = configure(stub, c.path.string(), "p");
        if (c.refusal.empty()) {
            EXPECT_TRUE(status.ok()) << status.error_message();
            EXPECT_TRUE(fs::is_directory(c.path));
        } else {
            expect_refused(status, c.refusal);
            // The refusal has to come before anything is created, unlike a refused prefix, which
            // leaves the new directory behind.
            EXPECT_FALSE(fs::exists(c.path));
        }
    }
}

// Runs a scripted query to its end; the final fetch status.
grpc::Status run_to_end(proto::JDBCBridge::Stub& stub, const std::string& script) {
    // Non-fatal checks, because the ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(connect(stub, "scripted", "u", "p").ok());
    EXPECT_TRUE(query(stub, script).ok());
    std::uint64_t files = 0;
    // The status has to be taken before the close, since fetch_status is refused once the bridge
    // is back in Void. The close then lets the caller configure again.
    const grpc::Status status = wait_finished(stub, &files);
    EXPECT_TRUE(close(stub).ok());
    return status;
}

// Lists the entries in unspecified order, temporary files and subdirectories included. A missing
// directory throws, so callers pass ones that exist.
std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The three ways to swap a directory under app.fetched_files_root for a place
// outside it while the bridge runs: each ends the fetch with an error that
// says so, and no block file is made outside the root.
TEST(ServiceConfiguration, ASwappedDirectoryUnderTheRootEndsTheFetch) {
    TempDir outside;
    TempDir root_dir;
    const fs::path root = root_dir.path() / "shared";
    fs::create_directories(root);
    BridgeProcess bridge(scripted({"app.fetched_files_root = " + root.string()}));
    auto& stub = bridge.stub();
    const std::string one_row = "column a|4|int4|10\nrow 1";

    // 1. The directory replaced by a link to a place outside before the query.
    ASSERT_TRUE(configure(stub, (root / "d1").string(), "q", 1).ok());
    // remove takes away an empty directory only, which holds here because no query has written
    // into it yet.
    fs::remove(root / "d1");
    fs::create_directory_symlink(outside.path(), root / "d1");
    // connect and query are still accepted; the swap is reported through the fetch status, where
    // the client looks for the outcome.
    grpc::Status status = run_to_end(stub, one_row);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.error_message().find("must not pass through a symbolic link"), std::string::npos)
        << status.error_message();
    EXPECT_TRUE(names_in(outside.path()).empty());

    // 2. A parent replaced by a link before the directory is made again.
    ASSERT_TRUE(configure(stub, (root / "p/d2").string(), "q", 1).ok());
    // Removes d2 along with its parent, so the bridge would have to make d2 again, and through the
    // link that would happen outside the root. Checking the last path component alone would miss
    // this.
    fs::remove_all(root / "p");
    fs::create_directory_symlink(outside.path(), root / "p");
    status = run_to_end(stub, one_row);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.error_message().find("must not pass through a symbolic link"), std::string::npos)
        << status.error_message();
    EXPECT_TRUE(names_in(outside.path()).empty());
    // Deletes the link itself and not the directory it points to.
    fs::remove(root / "p");

    // 3. The directory renamed away mid-fetch and a new one put in its place.
    const fs::path d3 = root / "d3";
    ASSERT_TRUE(configure(stub, d3.string(), "q", 1).ok());
    ASSERT_TRUE(connect(stub, "scripted", "u", "p").ok());
    // 150 rows at 20 ms take about 3 seconds with one file per row, which leaves ample time to
    // swap the directory while the fetch runs.
    ASSERT_TRUE(query(stub, "column a|4|int4|10\nsleep_per_row_ms 20\ngenerate 150").ok());
    std::uint64_t known = 0;
    // Waits until three files are reported, so the rename surely happens after writing began. Each
    // round passes the known count back and blocks until it grows; a fetch that ended early fails
    // the test here.
    while (known < 3) {
        proto::FetchStatusResponse response;
        ASSERT_TRUE(fetch_status(stub, known, &response).ok());
        ASSERT_FALSE(response.fetch_finished());
        known = response.fetched_files();
    }
    // A rename works only within one file system, so both temporary directories must share one.
    // The new directory then takes the old name, so checking that the path exists would notice
    // nothing.
    fs::rename(d3, outside.path() / "d3");
    fs::create_directory(d3);
    std::uint64_t files = 0;
    status = wait_finished(stub, &files);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.error_message().find("directory for fetched files was moved or replaced"), std::string::npos)
        << status.error_message();
    // No block may land in the replacement, which is a different directory from the one opened by
    // the configuration call, whatever its name.
    EXPECT_TRUE(names_in(d3).empty());
    // What went outside went there inside the directory the client had named, before it was moved.
    const std::vector<std::string> moved = names_in(outside.path() / "d3");
    // Fewer than 150 files shows that the fetch stopped and did not carry on in the moved
    // directory. The names must begin with "q.", which also rules out leftover temporary files,
    // since theirs begin with a dot.
    EXPECT_LT(moved.size(), 150U);
    for (const std::string& name : moved) {
        EXPECT_TRUE(name.starts_with("q.")) << name;
    }
    ASSERT_TRUE(close(stub).ok());
}

// Block files are "<prefix>.<n>", written first as ".<prefix>.<n>.<8 hex>.tmp":
// a prefix that leaves no room for those names is refused, not every fetch after.
TEST(ServiceConfiguration, PrefixTooLongForTheFileNamesIsRefused) {
    BridgeProcess bridge(scripted());
    auto& stub = bridge.stub();
    const fs::path dir = bridge.work_dir() / "files";
    // A temporary name adds 15 fixed bytes to the prefix: three dots, 8 hex digits and ".tmp".
    // With up to 20 digits for a 64-bit file number that makes 220 + 15 + 20 = 255, the usual
    // limit for one file name on Linux.
    const std::string longest(220, 'p');
    ASSERT_TRUE(configure(stub, dir.string(), longest, 1).ok());
    // Runs a real fetch at the limit, since acceptance alone would not show that the names fit. It
    // also closes the session, so the refusal that follows is about the prefix and not the state.
    EXPECT_TRUE(run_to_end(stub, "column a|4|int4|10\nrow 1").ok());
    EXPECT_TRUE(fs::exists(dir / (longest + ".0")));
    expect_refused(configure(stub, dir.string(), longest + "p"),
                   "File prefix for fetched files (fetched_files_prefix) must not exceed 220 bytes, for the names of "
                   "block files and of their temporary files to fit the file system [got 221 bytes]");
}

TEST(ServiceConfiguration, NetworkTimeoutBeyondWhatTheConnectorCountsIsRefused) {
    BridgeProcess bridge(scripted());
    auto& stub = bridge.stub();
    const std::string dir = (bridge.work_dir() / "files").string();
    // JDBC takes the network timeout in milliseconds as a 32-bit int. 2147483 s is 2147483000 ms
    // and fits under 2147483647; one second more does not.
    EXPECT_TRUE(configure(stub, dir, "p", 10, 4096, 2147483).ok());
    // 4294967296 is 2^32, which would become 0 if it were narrowed to 32 bits before the check, so
    // the comparison has to use the full 64-bit value.
    for (const std::uint64_t seconds : {2147484ULL, 4294967296ULL}) {
        expect_refused(configure(stub, dir, "p", 10, 4096, seconds),
                       "Network timeout (network_timeout_sec) must not exceed 2147483 seconds");
    }
}

TEST(ServiceQuery, WithoutAConfiguredDirectoryIsRefused) {
    BridgeProcess bridge(scripted());
    auto& stub = bridge.stub();
    ASSERT_TRUE(connect(stub, "scripted", "u", "p").ok());
    // Connecting needs no directory, so the lack of one is first noticed here. The session stays
    // in Connected and the client can close it and configure.
    expect_refused(query(stub, "column a|4|int4|10\nrow 1"),
                   "No directory for fetched files is configured: call set_configuration first");
    EXPECT_EQ(state_of(bridge), proto::Connected);
    ASSERT_TRUE(close(stub).ok());
}

// Values no statement can take are refused before anything runs, and the
// state stays as it was.
TEST(ServiceQuery, ParametersThatCannotBeBoundAreInvalidArguments) {
    BridgeProcess bridge(scripted());
    auto& stub = bridge.stub();
    ASSERT_TRUE(configure(stub, (bridge.work_dir() / "files").string(), "rows").ok());
    ASSERT_TRUE(connect(stub, "scripted", "u", "p").ok());

    // Builds a parameter value from a lambda that sets one of its fields, so the case table below
    // can be written as plain expressions.
    const auto value = [](auto set) {
        proto::ParameterValue v;
        set(v);
        return v;
    };
    const proto::ParameterValue one = value([](auto& v) { v.set_int64(1); });
    // sets holds the parameter sets of one request, each an inner list of values. message is a
    // fragment that the error must contain, not its full text.
    struct Case {
        const char* name;
        std::vector<std::vector<proto::ParameterValue>> sets;
        std::uint64_t rows_limit;
        const char* message;
    };
    // 86400000000 microseconds are exactly 24 hours and are refused, so the upper end of the range
    // is exclusive. "-." and "1e" look like the start of a number but lack digits where one is
    // required. The last case has two sets, which makes it a batch, and a rows limit.
    const std::vector<Case> cases{
        {"sets of different sizes",
         {{one, one}, {one}},
         0,
         "parameter sets of different sizes [set 0 has 2 values, set 1 has 1]"},
        {"malformed decimal",
         {{value([](auto& v) { v.set_decimal("1.2.3"); })}},
         0,
         "malformed decimal parameter [set 0, value 0, text '1.2.3']"},
        {"decimal without digits", {{value([](auto& v) { v.set_decimal("-."); })}}, 0, "malformed decimal parameter"},
        {"decimal with an empty exponent",
         {{value([](auto& v) { v.set_decimal("1e"); })}},
         0,
         "malformed decimal parameter"},
        {"time of day past midnight",
         {{value([](auto& v) { v.set_time_micros(86'400'000'000); })}},
         0,
         "time of day parameter outside 00:00 to 24:00"},
        {"negative time of day",
         {{value([](auto& v) { v.set_time_micros(-1); })}},
         0,
         "time of day parameter outside 00:00 to 24:00"},
        {"batch with a rows limit", {{one}, {one}}, 5, "takes no rows limit"},
    };
    for (const Case& c : cases) {
        proto::QueryRequest request;
        request.set_query("select ?");
        request.set_rows_limit(c.rows_limit);
        for (const auto& values : c.sets) {
            auto* set = request.add_parameter_sets();
            for (const auto& v : values) *set->add_values() = v;
        }
        // A gRPC client context serves a single call, so each request gets a new one.
        grpc::ClientContext context;
        proto::QueryResponse response;
        const grpc::Status status = stub.query(&context, request, &response);
        // The request itself is at fault here, hence INVALID_ARGUMENT and not the
        // FAILED_PRECONDITION used for calls in the wrong state.
        EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << c.name << ": " << status.error_message();
        EXPECT_NE(status.error_message().find(c.message), std::string::npos)
            << c.name << ": " << status.error_message();
        EXPECT_EQ(state_of(bridge), proto::Connected) << c.name;
    }
    // A connector class without queryWithParameters fails the statement with a reason.
    proto::QueryRequest request;
    // One well-formed set passes the checks above, so the query is accepted. That the connector
    // cannot bind it comes out later, through the fetch status.
    request.set_query("column a|4|int4|10\nrow 1");
    *request.add_parameter_sets()->add_values() = one;
    grpc::ClientContext context;
    proto::QueryResponse response;
    ASSERT_TRUE(stub.query(&context, request, &response).ok());
    std::uint64_t files = 0;
    const grpc::Status fetched = wait_finished(stub, &files);
    EXPECT_EQ(fetched.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_NE(fetched.error_message().find("cannot bind parameters"), std::string::npos) << fetched.error_message();
}

TEST(ServiceConnect, RefusedAndFailingConnections) {
    BridgeProcess bridge(scripted());
    auto& stub = bridge.stub();

    // The connector answering "not connected" is an error for the client.
    const grpc::Status refused = connect(stub, "refuse", "u", "p");
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error_message().find("refuse"), std::string::npos) << refused.error_message();
    EXPECT_EQ(state_of(bridge), proto::Void);
    expect_refused(query(stub, "row 1"), query_refused);

    const grpc::Status thrown = connect(stub, "throw", "u", "p");
    EXPECT_EQ(thrown.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_NE(thrown.error_message().find("connection refused by script"), std::string::npos)
        << thrown.error_message();
    EXPECT_EQ(state_of(bridge), proto::Void);

    // The bridge keeps serving after both.
    EXPECT_TRUE(connect(stub, "scripted", "u", "p").ok());
    EXPECT_EQ(state_of(bridge), proto::Connected);
}

TEST(ServiceShutdown, EndsTheProcessAndRemovesTheSocket) {
    BridgeProcess bridge(scripted());
    ASSERT_TRUE(shutdown(bridge.stub()).ok());
    // Waiting for the exit comes first: the socket is removed and the last log lines are written
    // while the process stops, so checking earlier would be a race.
    EXPECT_EQ(bridge.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(bridge.socket_path()));
    const std::string log = bridge.log();
    EXPECT_NE(log.find("JDBC Bridge shutdown received"), std::string::npos);
    EXPECT_NE(log.find("Stopped gRPC server on linux named socket [unix://" + bridge.socket_path().string() + "]"),
              std::string::npos);
}

TEST(ServiceShutdown, IgnoredWithDebugging) {
    BridgeProcess bridge(scripted({"app.debug = true"}));
    ASSERT_TRUE(shutdown(bridge.stub()).ok());
    EXPECT_EQ(state_of(bridge), proto::Void);
    EXPECT_TRUE(bridge.running());
    EXPECT_NE(bridge.log().find("Shutdown ignored because of enabled debugging"), std::string::npos);
    // With debugging on, the shutdown call does not end the process, so the test has to do it.
    bridge.kill();
}

TEST(ServiceWrapping, AnswersInEveryStateOverTheSocket) {
    BridgeOptions options = scripted();
    options.data_source = "mysql";
    BridgeProcess bridge(options);
    auto& stub = bridge.stub();
    // The first round runs in Void and the second in Connected, with the same answers expected,
    // since wrapping depends on the data source and not on a session.
    for (int round = 0; round < 2; ++round) {
        grpc::ClientContext quote_ctx;
        google::protobuf::Empty empty;
        proto::IdQuoteCharResponse quote;
        ASSERT_TRUE(stub.id_quote_char(&quote_ctx, empty, &quote).ok());
        EXPECT_EQ(quote.quote_char(), "`");

        grpc::ClientContext value_ctx;
        proto::ValueWrapRequest value_request;
        value_request.set_value("O'Brien");
        value_request.set_value_type(proto::OKT_TYPE_STRING);
        proto::ValueWrapResponse value;
        ASSERT_TRUE(stub.value_wrap(&value_ctx, value_request, &value).ok());
        // The quote inside the value is doubled, as SQL requires; left single, it would end the
        // literal early.
        EXPECT_EQ(value.wrapped_value(), "'O''Brien'");

        grpc::ClientContext delta_ctx;
        proto::DeltaQueryWrapRequest delta_request;
        delta_request.set_query("select 1");
        delta_request.set_timestamp_column("ts");
        proto::QueryWrapResponse delta;
        ASSERT_TRUE(stub.delta_query_wrap(&delta_ctx, delta_request, &delta).ok());
        // Neither bound of the time range is set, so there is nothing to filter on and the query
        // comes back unchanged.
        EXPECT_EQ(delta.wrapped_query(), "select 1");

        grpc::ClientContext inc_ctx;
        proto::IncrementalQueryWrapRequest inc_request;
        inc_request.set_query("select * from t");
        inc_request.set_field_name("id");
        inc_request.set_field_value("42");
        proto::QueryWrapResponse inc;
        ASSERT_TRUE(stub.incremental_query_wrap(&inc_ctx, inc_request, &inc).ok());
        // The query becomes a subquery named T, so the condition applies to its result whatever
        // clauses it contains. The comparison is strict, which keeps the row with id 42 from being
        // fetched again.
        EXPECT_EQ(inc.wrapped_query(), "select * from (select * from t) as T where T.`id` > 42");

        if (round == 0) {
            ASSERT_TRUE(connect(stub, "scripted", "u", "p").ok());  // second round runs in Connected
        }
    }
}

// The password reaches neither the client's errors nor the log, in the Oracle
// "user/password@" form (no Oracle driver here: the driver manager quotes the
// address whole) and whatever its length.
TEST(ServiceConnect, PasswordsInTheAddressStayOutOfErrorsAndLog) {
    // Default options, without the scripted connector, so the address goes through the real driver
    // manager.
    BridgeProcess bridge;
    auto& stub = bridge.stub();
    // The short passwords are searched for with their delimiters, because a bare "x" or "ab" would
    // also match ordinary words in the message or log.
    const struct {
        std::string address;
        std::string hidden;  // what must not show
    } cases[] = {
        {"jdbc:oracle:thin:scott/Oracle-S3cret@h:1521:orcl", "Oracle-S3cret"},
        {"jdbc:oracle:thin:scott/ab@h:1521:orcl", "/ab@"},
        {"jdbc:oracle:thin:scott/x@h:1521:orcl", "/x@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const grpc::Status status = connect(stub, c.address, "", "");
        EXPECT_FALSE(status.ok());
        // The address must still appear in masked form, so an error that simply left it out would
        // not pass.
        EXPECT_NE(status.error_message().find("scott/***@h:1521:orcl"), std::string::npos) << status.error_message();
        EXPECT_EQ(status.error_message().find(c.hidden), std::string::npos) << status.error_message();
    }
    const std::string log = bridge.log();
    for (const auto& c : cases) {
        EXPECT_EQ(log.find(c.hidden), std::string::npos) << log;
    }
}

// A query that quotes the password is logged with the password masked, like
// every other line.
TEST(ServiceQuery, TheQueryTraceLineMasksThePassword) {
    BridgeProcess bridge(scripted());
    auto& stub = bridge.stub();
    ASSERT_TRUE(configure(stub, (bridge.work_dir() / "files").string(), "q").ok());
    ASSERT_TRUE(connect(stub, "scripted", "u", "Trace-S3cret").ok());
    // The script's product line repeats the password given to connect, which puts the secret into
    // the statement text itself.
    ASSERT_TRUE(query(stub, "column a|4|int4|10\nrow 1\nproduct Trace-S3cret").ok());
    std::uint64_t files = 0;
    ASSERT_TRUE(wait_finished(stub, &files).ok());
    const std::string log = bridge.log();
    // Only the password is replaced: the rest of the statement, line breaks included, has to be
    // logged as sent.
    EXPECT_NE(log.find("JDBC Bridge query received [query [column a|4|int4|10\nrow 1\nproduct ***]"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Trace-S3cret"), std::string::npos) << log;
}

}  // namespace
}  // namespace bridge_test
