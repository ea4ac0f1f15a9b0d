// Fetches through the real bridge process with the scripted connector: exact
// control over types, NULLs, failures and pacing without a database.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge_process.h"

namespace bridge_test {
namespace {

namespace fs = std::filesystem;

// Outcome of one scripted query. The two statuses are kept apart because a statement can fail
// before its columns are described, as with fail_query, or afterwards, as with fail_after, and the
// tests tell these cases apart.
struct ScriptRun {
    grpc::Status columns_status;
    grpc::Status fetch_status;
    proto::ColumnsInfoResponse columns;
    std::vector<proto::DataBlock> blocks;
};

// Runs the script as the statement and gathers the block files it left under the prefix "s".
// rows_per_fetch sets how many rows go into one file: with 10, a result of 25 rows takes three
// files of 10, 10 and 5. The file count in the local result is corrected before the blocks are
// read, so that blocks written ahead of a failure are returned too.
ScriptRun run_script(BridgeProcess& bridge, const std::string& script, std::uint64_t rows_per_fetch = 100) {
    QueryRun query = run_query(bridge, {"scripted", "u", "p"}, {script, rows_per_fetch, 0, "s"});
    // A failed fetch answers with an error; the files it wrote are still there.
    while (fs::exists(query.directory / fmt::format("s.{}", query.files))) {
        // The scan stops at the first missing number, so it relies on files being numbered without
        // gaps. When the reported count is already right, the next name does not exist and the
        // count stands.
        ++query.files;
    }
    return {query.columns_status, query.fetch_status, query.columns, query.blocks()};
}

// Options for a bridge that uses the scripted connector. The ClickHouse test replaces the default
// data source and also names the product in its script; the bridge it is compared with does
// neither.
BridgeOptions scripted(const std::string& data_source = "postgresql") {
    BridgeOptions options;
    options.scripted = true;
    options.data_source = data_source;
    return options;
}

TEST(ScriptedFetch, ClickHouseTypingByTypeName) {
    BridgeProcess bridge(scripted("clickhouse"));
    // Columns a and e share the code 2, and b and c share -5, yet the members of each pair expect
    // different results, so the type name has to decide. The Nullable wrapper must not hide the
    // UInt64 inside it, and the signed Int64 still lands in the unsigned 64-bit kind.
    const ScriptRun run = run_script(bridge,
                               "product ClickHouse\n"
                               "column a|2|Nullable(UInt64)|20\n"
                               "column b|-5|UInt32|10\n"
                               "column c|-5|Int64|19\n"
                               "column d|2014|DateTime64(3)|0\n"
                               "column e|2|Decimal(9,2)|9\n"
                               "row -1|-1|-1|0|1.5\n");
    ASSERT_TRUE(run.fetch_status.ok()) << run.fetch_status.error_message();
    const proto::OlapDataType expected[] = {proto::OKT_TYPE_UINT64, proto::OKT_TYPE_UINT32, proto::OKT_TYPE_UINT64,
                                            proto::OKT_TYPE_DATETIME, proto::OKT_TYPE_DOUBLE};
    // Fatal on mismatch, because the loop below indexes five columns and a protobuf index past the
    // end is not allowed.
    ASSERT_EQ(run.columns.columns_size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(run.columns.columns(i).olap_type(), expected[i]) << i;
    }
    // The same columns from another product follow the general rule.
    BridgeProcess other(scripted());
    const ScriptRun general = run_script(other,
                                   "column a|2|Nullable(UInt64)|20\n"
                                   "column d|2014|DateTime64(3)|0\n"
                                   "row 1|x\n");
    // Column a has the same code, type name and precision as before but now becomes a double. The
    // date-time column d becomes text, which is why its cell can hold a plain "x".
    EXPECT_EQ(general.columns.columns(0).olap_type(), proto::OKT_TYPE_DOUBLE);
    EXPECT_EQ(general.columns.columns(1).olap_type(), proto::OKT_TYPE_STRING);
}

TEST(ScriptedFetch, NullIsAbsentInEveryColumnKindAndValuesKeepTheirPatterns) {
    BridgeProcess bridge(scripted());
    // One column for each value kind, and three rows: negative values, NULL in every cell, then
    // zeros. After C++ unescaping, \N alone in a cell is NULL, \\N is the two-character text, and
    // \p stands for the separator "|", which could not otherwise appear inside a cell.
    const ScriptRun run = run_script(bridge,
                               "column u8|-6|tinyint|3\n"
                               "column u16|5|smallint|5\n"
                               "column u32|4|int|10\n"
                               "column u64|-5|bigint|19\n"
                               "column dbl|8|double|0\n"
                               "column str|12|varchar|10\n"
                               "column d|91|date|0\n"
                               "column t|92|time|0\n"
                               "column ts|93|timestamp|0\n"
                               "row -1|-1|-1|-1|-0.5|😀 a\\pb|-1500|-1500|-1500\n"
                               "row \\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N\n"
                               "row 0|0|0|0|0|\\\\N|0|0|0\n");
    ASSERT_TRUE(run.fetch_status.ok()) << run.fetch_status.error_message();
    // Three rows fit well within the default of 100 rows per file, so a single block holds them
    // and the row indexes below match the script.
    ASSERT_EQ(run.blocks.size(), 1U);
    const auto& b = run.blocks[0];
    ASSERT_EQ(b.rows(), 3U);
    // Protobuf has no integer narrower than 32 bits, so -1 in the 8-bit and 16-bit kinds shows up
    // as the full 32-bit pattern, 4294967295, and not as 255 or 65535. The 64-bit kind gives 2^64
    // - 1 in the same way.
    EXPECT_EQ(b.columns(0).uint8().data(0), 4294967295U);
    EXPECT_EQ(b.columns(1).uint16().data(0), 4294967295U);
    EXPECT_EQ(b.columns(2).uint32().data(0), 4294967295U);
    EXPECT_EQ(b.columns(3).uint64().data(0), 18446744073709551615ULL);
    EXPECT_EQ(b.columns(5).string().data(0), "😀 a|b");
    EXPECT_EQ(b.columns(5).string().data(2), "\\N");  // an escaped backslash-N is text, not NULL
    EXPECT_TRUE(b.columns(5).string().existence(2));
    // -1500 ms: 1969-12-31 23:59:58.500
    EXPECT_EQ(b.columns(6).date().data(0).year(), 1969);
    // Times before 1970 have to be rounded down, not towards zero: -1500 ms is -2 s plus 500 ms,
    // hence second 58 and millisecond 500 on the previous day. Truncation would give -1 s and a
    // negative remainder.
    EXPECT_EQ(b.columns(6).date().data(0).day(), 31U);
    EXPECT_EQ(b.columns(7).time().data(0).second(), 58U);
    EXPECT_EQ(b.columns(7).time().data(0).millisecond(), 500U);
    EXPECT_EQ(b.columns(8).datetime().data(0).time().hour(), 23U);

    // Row 1 held \N in each of the nine columns, so the flag must be false for every kind. Readers
    // have to consult existence, since a value slot by itself cannot tell NULL from zero.
    const bool row1_existence[] = {
        b.columns(0).uint8().existence(1),  b.columns(1).uint16().existence(1), b.columns(2).uint32().existence(1),
        b.columns(3).uint64().existence(1), b.columns(4).double_().existence(1), b.columns(5).string().existence(1),
        b.columns(6).date().existence(1),   b.columns(7).time().existence(1),   b.columns(8).datetime().existence(1)};
    for (const bool present : row1_existence) {
        EXPECT_FALSE(present);
    }
    // A present zero is not NULL.
    EXPECT_TRUE(b.columns(0).uint8().existence(2));
    EXPECT_TRUE(b.columns(6).date().existence(2));
    EXPECT_EQ(b.columns(6).date().data(2).year(), 1970);
    // Absent date-times are empty messages.
    EXPECT_FALSE(b.columns(8).datetime().data(1).has_date());
}

TEST(ScriptedFetch, FailureDuringFetchIsReportedWithCountedFilesIntact) {
    BridgeProcess bridge(scripted());
    // Ten rows per file and a failure after 25 rows: s.0 and s.1 are complete, while the five rows
    // of the third block are dropped. The columns were described before the failure, so their
    // status stays OK.
    const ScriptRun run = run_script(bridge, "column a|4|int|10\ngenerate 100\nfail_after 25 disk on fire", 10);
    EXPECT_TRUE(run.columns_status.ok());
    EXPECT_EQ(run.fetch_status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_NE(run.fetch_status.error_message().find("disk on fire"), std::string::npos)
        << run.fetch_status.error_message();
    EXPECT_NE(run.fetch_status.error_message().find("fetched files 2"), std::string::npos)
        << run.fetch_status.error_message();
    // This count comes from the files found on disk, while the error text carries the bridge's own
    // count; both must say two.
    ASSERT_EQ(run.blocks.size(), 2U);
    // Generated integers follow the row number from 0, so the last row of the second block is 10 +
    // 9 = 19.
    EXPECT_EQ(run.blocks[1].columns(0).uint32().data(9), 19U);
    EXPECT_FALSE(fs::exists(bridge.work_dir() / "files/s.2"));
}

TEST(ScriptedFetch, FailedQueryReleasesColumnsInfoWithTheError) {
    BridgeProcess bridge(scripted());
    // The statement fails before there are any columns to describe. A client asking for them must
    // get the database's error text, not an empty description or an endless wait, and the fetch
    // status must fail as well.
    const ScriptRun run = run_script(bridge, "column a|4|int|10\nfail_query relation \"nope\" does not exist");
    EXPECT_FALSE(run.columns_status.ok());
    EXPECT_NE(run.columns_status.error_message().find("does not exist"), std::string::npos)
        << run.columns_status.error_message();
    EXPECT_FALSE(run.fetch_status.ok());
    EXPECT_TRUE(run.blocks.empty());
}

TEST(ScriptedFetch, LongPollAndStopDuringAPacedFetch) {
    BridgeProcess bridge(scripted());
    auto& stub = bridge.stub();
    ASSERT_TRUE(configure(stub, (bridge.work_dir() / "files").string(), "s", 5).ok());
    ASSERT_TRUE(connect(stub, "scripted", "u", "p").ok());
    // 1000 rows at 100 ms each take about 100 seconds, far longer than this test, so the fetch
    // cannot finish by itself before the close.
    ASSERT_TRUE(query(stub, "column a|4|int|10\ngenerate 1000\nsleep_per_row_ms 100").ok());
    proto::FetchStatusResponse response;
    // A file every 0.5 s, a poll of up to 5 s: each poll waits for the next file.
    ASSERT_TRUE(fetch_status(stub, 0, &response).ok());
    EXPECT_FALSE(response.fetch_finished());
    EXPECT_GE(response.fetched_files(), 1U);
    // Passing back the count already known is what makes the next poll wait: it is answered once
    // there are more files than that, so the new count must be strictly greater.
    const std::uint64_t known = response.fetched_files();
    ASSERT_TRUE(fetch_status(stub, known, &response).ok());
    EXPECT_GT(response.fetched_files(), known);
    EXPECT_FALSE(response.fetch_finished());

    // A poll waiting for the next file when a close stops the fetch learns
    // that the fetch did not finish; the close itself succeeds.
    auto pending = std::async(std::launch::async, [&, known = response.fetched_files()]() mutable {
        // Files keep arriving while the close is on its way, so a poll may well return OK with a
        // higher count. The loop then asks again from that count and ends on an error or on a
        // finished fetch.
        for (;;) {
            proto::FetchStatusResponse last;
            const grpc::Status status = fetch_status(stub, known, &last);
            if (!status.ok() || last.fetch_finished()) {
                return status;
            }
            known = last.fetched_files();
        }
    });
    // Longer than the 0.5 s between files, which gives the polling thread time to be under way
    // when the close arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const grpc::Status closed = close(stub);
    EXPECT_TRUE(closed.ok()) << closed.error_message();
    const grpc::Status poll = pending.get();
    // The loop returns an OK status only when it saw fetch_finished, which would pass off a
    // cut-off result as complete.
    ASSERT_FALSE(poll.ok()) << "a stopped fetch looked finished";
    // Both outcomes are legitimate and depend on timing. A poll already waiting is woken with the
    // reason for the stop, while one sent after the close finds the bridge back in Void and is
    // refused by state.
    if (poll.error_code() == grpc::StatusCode::INTERNAL) {
        EXPECT_NE(poll.error_message().find("error [stopped by close]"), std::string::npos) << poll.error_message();
    } else {
        // The close came between two polls.
        EXPECT_EQ(poll.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << poll.error_message();
    }
    proto::ApplicationState state{};
    ASSERT_TRUE(heartbeat(stub, &state).ok());
    EXPECT_EQ(state, proto::Void);
    EXPECT_EQ(bridge.log().find("Fetch finished [took "), std::string::npos);
}

TEST(ScriptedFetch, EmptyResultGivesNoFile) {
    BridgeProcess bridge(scripted());
    // The columns are described but no row follows. That is a successful fetch with zero files,
    // not one file holding an empty block.
    const ScriptRun run = run_script(bridge, "column a|4|int|10\n");
    EXPECT_TRUE(run.fetch_status.ok());
    EXPECT_TRUE(run.blocks.empty());
    EXPECT_FALSE(fs::exists(bridge.work_dir() / "files/s.0"));
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// A block file that cannot be put in place is not counted and leaves no file
// behind; the client learns which path failed. (A link at the name is no
// failure: the block replaces the link, see the PostgreSQL tests.)
TEST(ScriptedFetch, BlockFileFailuresEndTheFetchWithThePath) {
    // Each case puts an obstacle at the target path through prepare, a plain function pointer that
    // a lambda without captures converts to. target_remains says whether the obstacle must still
    // be there once the fetch has failed.
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& target);
        const char* message;
        bool target_remains;
    };
    const Case cases[] = {
        {"path is a directory", [](const fs::path& t) { fs::create_directories(t); },
         "failed to write file for fetched data", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeProcess bridge(scripted());
        auto& stub = bridge.stub();
        const fs::path dir = bridge.work_dir() / "files";
        fs::create_directories(dir);
        ASSERT_TRUE(configure(stub, dir.string(), "s", 10).ok());
        // The obstacle sits at the second file, so s.0 is written normally first. That shows the
        // failure leaves earlier files and their count alone.
        c.prepare(dir / "s.1");
        ASSERT_TRUE(connect(stub, "scripted", "u", "p").ok());
        ASSERT_TRUE(query(stub, "column a|12|varchar|10\ngenerate 100").ok());
        std::uint64_t files = 0;
        const grpc::Status status = wait_finished(stub, &files);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
        EXPECT_NE(status.error_message().find(c.message), std::string::npos) << status.error_message();
        EXPECT_NE(status.error_message().find((dir / "s.1").string()), std::string::npos) << status.error_message();
        EXPECT_NE(status.error_message().find("fetched files 1"), std::string::npos) << status.error_message();
        // symlink_status looks at the entry itself, so even a dangling link at the target would
        // count as present.
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / "s.1")), c.target_remains);
        EXPECT_EQ(read_blocks(dir, "s", 1).at(0).rows(), 10U);
        // The remaining 80 rows must not be written after the failure: skipping s.1 and going on
        // would leave a gap in the numbering.
        EXPECT_FALSE(fs::exists(dir / "s.2"));
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) {
            ++entries;
        }
        EXPECT_EQ(entries, 2U);  // s.0 and what sits at s.1: no temporary file
    }
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// The fetch thread never returns to Java, so every local reference it makes
// per cell must be deleted; the JVM's JNI checker reports any that pile up.
TEST(ScriptedFetch, RowLoopLeavesNoLocalReferencesOrPendingExceptions) {
    BridgeOptions options = scripted();
    // Makes the JVM check JNI calls and print its warnings, which the test then looks for in the
    // bridge's log.
    options.config_lines = {"jvm.extra_parameters = -Xcheck:jni"};
    BridgeProcess bridge(options);
    const ScriptRun run = run_script(bridge,
                                     "column s|12|varchar|10\ncolumn i|4|int|10\ncolumn d|91|date|0\n"
                                     "generate 5000\nrow 😀|\\N|\\N\nrow \\N|1|1",
                                     1000);
    ASSERT_TRUE(run.fetch_status.ok()) << run.fetch_status.error_message();
    // 5000 generated rows and two explicit ones make 5002, at 1000 per file five full blocks and a
    // sixth with two rows.
    ASSERT_EQ(run.blocks.size(), 6U);
    // The explicit rows come first in the result although the script lists them after generate.
    // The emoji lies outside the 16-bit range, so Java holds it as a surrogate pair; JNI's
    // modified UTF-8 would turn it into six bytes instead of the four expected here.
    EXPECT_EQ(run.blocks[0].columns(0).string().data(0), "😀");
    EXPECT_FALSE(run.blocks[0].columns(0).string().existence(1));
    EXPECT_FALSE(run.blocks[0].columns(1).uint32().existence(0));
    const std::string log = bridge.log();
    // The scripted connector has only the twenty per-cell methods: it stands
    // for an operator's own class written before batches existed.
    EXPECT_NE(log.find("Connector class reads rows cell by cell [ScriptedConnector]"), std::string::npos);
    // Two searches are needed because the checker's warning about too many local references has
    // its own wording, "exceeds capacity". The printed log is cut to 4000 characters to keep a
    // failure readable.
    EXPECT_EQ(log.find("WARNING in native method"), std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(log.find("exceeds capacity"), std::string::npos);
}

}  // namespace
}  // namespace bridge_test
