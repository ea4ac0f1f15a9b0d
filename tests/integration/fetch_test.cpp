// End-to-end fetches through the real bridge process into real throwaway
// PostgreSQL and MariaDB servers; decoded block files are compared with what
// the databases hold.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "bridge_process.h"
#include "client/block_reader.h"

namespace bridge_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Fetched {
    grpc::Status status;
    proto::ColumnsInfoResponse columns;
    std::vector<proto::DataBlock> blocks;
    std::uint64_t files = 0;
};

// One query's outcome as one status: the fetch's, else the description's; the
// blocks only when both succeeded.
Fetched fetch(BridgeProcess& bridge, const Database& db, const std::string& sql, std::uint64_t rows_per_fetch,
              std::uint64_t rows_limit = 0, const std::string& prefix = "rows") {
    const QueryRun run = run_query(bridge, db, {sql, rows_per_fetch, rows_limit, prefix});
    Fetched result{run.fetch_status, run.columns, {}, run.files};
    if (run.columns_status.ok() && run.fetch_status.ok()) {
        result.blocks = run.blocks();
    } else if (run.fetch_status.ok()) {
        result.status = run.columns_status;
    }
    return result;
}

std::uint64_t total_rows(const std::vector<proto::DataBlock>& blocks) {
    std::uint64_t rows = 0;
    for (const auto& block : blocks) {
        rows += block.rows();
    }
    return rows;
}

class PostgresFetch : public testing::Test {
protected:
    // Every test of the suite runs in a process of its own, and two may start
    // at once: the table is made anew in one transaction, after the other's,
    // so that no query of a running test finds it gone.
    static void SetUpTestSuite() {
        run_psql(R"sql(
begin;
select pg_advisory_xact_lock(hashtext('fetch_test.mixed'));
drop table if exists mixed;
create table mixed (
  id integer primary key,
  small smallint, whole integer, big bigint,
  dbl double precision, num numeric(12,2),
  txt varchar(100), big_txt varchar(5000), free_txt text,
  d date, t time, ts timestamp, tstz timestamptz, flag boolean);
insert into mixed values
  (1, -1, -1, -1, 1.5, 12.25, 'O''Brien, "quoted"', 'x', E'line1\nline2', '2024-03-10', '02:30:00', '2024-03-10 02:30:00.123', '2024-03-10 02:30:00+00', true),
  (2, null, null, null, null, null, null, null, null, null, null, null, null, null),
  (3, 32767, 2147483647, 9223372036854775807, -0.25, -1.10, 'emoji 😀 and ünïcödé', '', '', '1969-12-31', '23:59:58.5', '1969-12-31 23:59:58.500', '1969-12-31 23:59:58.5+00', false),
  (4, 0, 0, 0, 0, 0, '', '', '', '0001-01-01', '00:00:00', '1900-01-01 00:00:00', '2000-01-01 00:00:00+05', false);
commit;
)sql");
    }
    BridgeProcess m_bridge;
};

TEST_F(PostgresFetch, BlockSizesFollowRowsPerFetch) {
    struct Case {
        int rows;
        std::uint64_t rows_per_fetch;
        std::vector<std::uint64_t> block_rows;
    };
    const Case cases[] = {
        {25, 10, {10, 10, 5}},  // 2.5 x rows_per_fetch: three files
        {20, 10, {10, 10}},     // exact multiple: no empty file
        {0, 10, {}},            // empty result: no file
        {7, 0, {7}},            // 0 never fills a block: all rows in one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} rows, {} per fetch", c.rows, c.rows_per_fetch));
        const Fetched f = fetch(m_bridge, postgres_database(),
                                fmt::format("select g from generate_series(1, {}) g", c.rows), c.rows_per_fetch);
        ASSERT_TRUE(f.status.ok()) << f.status.error_message();
        ASSERT_EQ(f.blocks.size(), c.block_rows.size());
        std::uint32_t expected = 1;
        for (size_t i = 0; i < f.blocks.size(); ++i) {
            const auto& block = f.blocks[i];
            EXPECT_EQ(block.rows(), c.block_rows[i]);
            ASSERT_EQ(block.columns_size(), 1);
            const auto& column = block.columns(0).uint32();
            ASSERT_EQ(static_cast<std::uint64_t>(column.data_size()), block.rows());
            ASSERT_EQ(static_cast<std::uint64_t>(column.existence_size()), block.rows());
            for (const auto value : column.data()) {
                EXPECT_EQ(value, expected++);  // rows keep their order across files
            }
        }
    }
}

// "g|md5" lines of the fetched blocks, as psql -A -t prints them.
std::string as_psql_lines(const std::vector<proto::DataBlock>& blocks) {
    std::string lines;
    for (const auto& block : blocks) {
        for (std::uint64_t row = 0; row < block.rows(); ++row) {
            lines += fmt::format("{}|{}\n", block.columns(0).uint32().data(static_cast<int>(row)),
                                 block.columns(1).string().data(static_cast<int>(row)));
        }
    }
    return lines;
}

// The limit caps the rows of the whole fetch; blocks are cut at rows_per_fetch
// as without a limit.
TEST_F(PostgresFetch, RowsLimit) {
    struct Case {
        std::uint64_t limit;
        std::uint64_t rows_per_fetch;
        int result_rows;
        std::vector<std::uint64_t> block_rows;
    };
    const Case cases[] = {
        {10, 20480, 100, {10}},                       // within one block
        {100, 100, 1000, {100}},                      // exactly one block
        {250, 100, 1000, {100, 100, 50}},             // 2.5 blocks
        {1000, 100, 5000, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},  // 10 blocks
        {50000, 20480, 60000, {20480, 20480, 9040}},  // allowed 50000 rows, given 50000
        {3, 2, 10, {2, 1}},
        {0, 4, 10, {4, 4, 2}},
        {20, 4, 10, {4, 4, 2}},                       // more allowed than there are
        {4294967301ULL, 20480, 10, {10}},             // not cut to its low 32 bits (5)
        {4294967301ULL, 4, 10, {4, 4, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("limit {}, {} per fetch", c.limit, c.rows_per_fetch));
        const std::string sql =
            fmt::format("select g, md5(g::text) from generate_series(1, {}) g order by g", c.result_rows);
        const Fetched f = fetch(m_bridge, postgres_database(), sql, c.rows_per_fetch, c.limit);
        ASSERT_TRUE(f.status.ok()) << f.status.error_message();
        ASSERT_EQ(f.blocks.size(), c.block_rows.size());
        for (size_t i = 0; i < f.blocks.size(); ++i) {
            EXPECT_EQ(f.blocks[i].rows(), c.block_rows[i]);
        }
        const std::uint64_t expected_rows =
            c.limit == 0 ? c.result_rows : std::min<std::uint64_t>(c.limit, c.result_rows);
        EXPECT_EQ(as_psql_lines(f.blocks), run_psql(fmt::format("{} limit {}", sql, expected_rows)));
    }
}

// A NUL would cut the name in the system calls: every block would go to one
// file. Refused, and the earlier configuration stays in force.
TEST_F(PostgresFetch, NulInPathOrPrefixIsRefused) {
    auto& stub = m_bridge.stub();
    const fs::path dir = m_bridge.work_dir() / "files";
    ASSERT_TRUE(configure(stub, dir.string(), "kept", 10).ok());
    const struct {
        std::string path;
        std::string prefix;
        const char* field;
    } cases[] = {
        {dir.string(), std::string("abc\0def", 7), "fetched_files_prefix"},
        {dir.string() + std::string("/sub\0dir", 8), "p", "fetched_files_path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const grpc::Status status = configure(stub, c.path, c.prefix, 10);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
        EXPECT_NE(status.error_message().find(c.field), std::string::npos) << status.error_message();
        EXPECT_NE(status.error_message().find("NUL"), std::string::npos) << status.error_message();
    }
    EXPECT_FALSE(fs::exists(dir / "sub"));
    ASSERT_TRUE(connect(stub, postgres_database().url, "bridge", "bridge-pw").ok());
    ASSERT_TRUE(query(stub, "select g from generate_series(1, 50) g").ok());
    std::uint64_t files = 0;
    ASSERT_TRUE(wait_finished(stub, &files).ok());
    EXPECT_EQ(files, 5U);
    EXPECT_EQ(total_rows(read_blocks(dir, "kept", files)), 50U);
    EXPECT_FALSE(fs::exists(dir / "abc"));
    ASSERT_TRUE(close(stub).ok());
}

// Someone who may write into the directory plants a link at the name of a
// block: the block replaces the link, the file it points at stays as it was.
TEST_F(PostgresFetch, PlantedSymlinkAtABlockNameIsReplacedNotWrittenThrough) {
    const fs::path dir = m_bridge.work_dir() / "files";
    const fs::path target = m_bridge.work_dir() / "only-the-service-may-write-this";
    const std::string content = "precious content\n";
    {
        std::ofstream out(target, std::ios::binary);
        out << content;
    }
    fs::create_directories(dir);
    fs::create_symlink(target, dir / "q.1");
    const Fetched f = fetch(m_bridge, postgres_database(),
                            "select g, md5(g::text) from generate_series(1, 30) g order by g", 10, 0, "q");
    ASSERT_TRUE(f.status.ok()) << f.status.error_message();
    ASSERT_EQ(f.blocks.size(), 3U);
    EXPECT_EQ(as_psql_lines(f.blocks), run_psql("select g, md5(g::text) from generate_series(1, 30) g order by g"));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "q.1")));
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), content);
    // No temporary file is left beside the blocks.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) {
        ++entries;
    }
    EXPECT_EQ(entries, 3U);
}

TEST_F(PostgresFetch, ColumnDescriptions) {
    const Fetched f = fetch(m_bridge, postgres_database(), "select * from mixed order by id", 100);
    ASSERT_TRUE(f.status.ok()) << f.status.error_message();
    struct Expected {
        const char* name;
        proto::OlapDataType type;
        std::uint64_t size;
    };
    const Expected expected[] = {
        {"id", proto::OKT_TYPE_UINT32, 4},      {"small", proto::OKT_TYPE_UINT16, 2},
        {"whole", proto::OKT_TYPE_UINT32, 4},   {"big", proto::OKT_TYPE_UINT64, 8},
        {"dbl", proto::OKT_TYPE_DOUBLE, 8},     {"num", proto::OKT_TYPE_DOUBLE, 8},
        {"txt", proto::OKT_TYPE_STRING, 201},   {"big_txt", proto::OKT_TYPE_STRING, 4096},
        {"free_txt", proto::OKT_TYPE_STRING, 4096}, {"d", proto::OKT_TYPE_DATE, 6},
        {"t", proto::OKT_TYPE_TIME, 6},         {"ts", proto::OKT_TYPE_DATETIME, 16},
    };
    ASSERT_EQ(f.columns.columns_size(), 14);
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& column = f.columns.columns(static_cast<int>(i));
        SCOPED_TRACE(column.name());
        EXPECT_EQ(column.name(), expected[i].name);
        EXPECT_EQ(column.olap_type(), expected[i].type);
        EXPECT_EQ(column.c_type_size(), expected[i].size);
        EXPECT_TRUE(column.type_is_unsigned());
    }
    // Every block column carries the member its description names.
    const auto& block = f.blocks.at(0);
    for (int i = 0; i < block.columns_size(); ++i) {
        EXPECT_EQ(static_cast<int>(block.columns(i).ColumnData_case()), f.columns.columns(i).olap_type() + 1);
    }
}

std::string date_text(const proto::Date& d) {
    return fmt::format("{:04}-{:02}-{:02}", d.year(), d.month(), d.day());
}
std::string time_text(const proto::Time& t) {
    return fmt::format("{:02}:{:02}:{:02}.{:03}", t.hour(), t.minute(), t.second(), t.millisecond());
}

// The values of the mixed table as the bridge delivers them, under a given
// time zone of the bridge process (the JVM takes it from TZ).
void check_mixed_values(const std::string& tz) {
    SCOPED_TRACE("TZ=" + tz);
    BridgeOptions options;
    options.environment["TZ"] = tz;
    BridgeProcess bridge(options);
    const Fetched f = fetch(bridge, postgres_database(), "select * from mixed order by id", 100);
    ASSERT_TRUE(f.status.ok()) << f.status.error_message();
    ASSERT_EQ(f.blocks.size(), 1U);
    const auto& b = f.blocks[0];
    ASSERT_EQ(b.rows(), 4U);

    // -1 keeps its bit pattern; NULL is absent in every column kind.
    EXPECT_EQ(b.columns(1).uint16().data(0), 4294967295U);
    EXPECT_EQ(b.columns(2).uint32().data(0), 4294967295U);
    EXPECT_EQ(b.columns(3).uint64().data(0), 18446744073709551615ULL);
    EXPECT_EQ(b.columns(3).uint64().data(2), 9223372036854775807ULL);
    for (int c = 1; c < 14; ++c) {
        SCOPED_TRACE(c);
        const auto& column = b.columns(c);
        const auto* reflection = column.GetReflection();
        const auto* field = column.GetDescriptor()->FindFieldByNumber(column.ColumnData_case());
        ASSERT_NE(field, nullptr);
        const auto& member = reflection->GetMessage(column, field);
        const auto* existence = member.GetDescriptor()->FindFieldByName("existence");
        EXPECT_TRUE(member.GetReflection()->GetRepeatedBool(member, existence, 0));
        EXPECT_FALSE(member.GetReflection()->GetRepeatedBool(member, existence, 1)) << "NULL must be absent";
    }
    EXPECT_EQ(b.columns(1).uint16().data(1), 0U);
    EXPECT_DOUBLE_EQ(b.columns(4).double_().data(0), 1.5);
    EXPECT_DOUBLE_EQ(b.columns(5).double_().data(2), -1.10);
    EXPECT_EQ(b.columns(6).string().data(0), "O'Brien, \"quoted\"");
    EXPECT_EQ(b.columns(6).string().data(2), "emoji 😀 and ünïcödé");
    EXPECT_EQ(b.columns(8).string().data(0), "line1\nline2");
    EXPECT_TRUE(b.columns(7).string().existence(2));  // empty string is not NULL
    EXPECT_EQ(b.columns(7).string().data(2), "");

    // Wall-clock fields as stored, whatever the bridge's zone.
    EXPECT_EQ(date_text(b.columns(9).date().data(0)), "2024-03-10");
    EXPECT_EQ(date_text(b.columns(9).date().data(2)), "1969-12-31");
    EXPECT_EQ(date_text(b.columns(9).date().data(3)), "0001-01-01");
    EXPECT_EQ(time_text(b.columns(10).time().data(0)), "02:30:00.000");
    EXPECT_EQ(time_text(b.columns(10).time().data(2)), "23:59:58.500");
    const auto& ts = b.columns(11).datetime();
    EXPECT_EQ(date_text(ts.data(0).date()) + " " + time_text(ts.data(0).time()), "2024-03-10 02:30:00.123");
    EXPECT_EQ(date_text(ts.data(2).date()) + " " + time_text(ts.data(2).time()), "1969-12-31 23:59:58.500");
    EXPECT_EQ(date_text(ts.data(3).date()) + " " + time_text(ts.data(3).time()), "1900-01-01 00:00:00.000");
    // timestamptz arrives as text (JDBC TIMESTAMP_WITH_TIMEZONE) or as the
    // UTC instant; either way it must not be missing.
    EXPECT_TRUE(b.columns(12).ColumnData_case() != proto::DataColumn::COLUMNDATA_NOT_SET);
}

TEST(PostgresValues, MatchTheDatabaseUnderTwoTimeZones) {
    for (const char* tz : {"America/Los_Angeles", "Asia/Kolkata"}) {
        check_mixed_values(tz);
    }
}

std::string datetime_text(const proto::DateTime& v) { return date_text(v.date()) + " " + time_text(v.time()); }

// Values a block cannot hold as they are: the infinities become its latest and
// earliest values, 24:00 its latest time of day; a year beyond its range fails
// the fetch, naming column and value.
TEST_F(PostgresFetch, InfinitiesAndDatesBeyondTheBlocksYears) {
    const Fetched f = fetch(m_bridge, postgres_database(),
                            "select 'infinity'::date as d1, '-infinity'::date as d2, "
                            "'infinity'::timestamp as ts1, '-infinity'::timestamp as ts2, "
                            "'infinity'::timestamptz as tz1, '-infinity'::timestamptz as tz2, "
                            "time '24:00:00' as t, date '32767-12-30' as last_real",
                            10);
    ASSERT_TRUE(f.status.ok()) << f.status.error_message();
    ASSERT_EQ(f.blocks.size(), 1U);
    const auto& b = f.blocks[0];
    EXPECT_EQ(date_text(b.columns(0).date().data(0)), "32767-12-31");
    EXPECT_EQ(date_text(b.columns(1).date().data(0)), "-32768-01-01");
    EXPECT_EQ(datetime_text(b.columns(2).datetime().data(0)), "32767-12-31 23:59:59.999");
    EXPECT_EQ(datetime_text(b.columns(3).datetime().data(0)), "-32768-01-01 00:00:00.000");
    EXPECT_EQ(datetime_text(b.columns(4).datetime().data(0)), "32767-12-31 23:59:59.999");
    EXPECT_EQ(datetime_text(b.columns(5).datetime().data(0)), "-32768-01-01 00:00:00.000");
    EXPECT_EQ(time_text(b.columns(6).time().data(0)), "23:59:59.999");
    EXPECT_EQ(date_text(b.columns(7).date().data(0)), "32767-12-30");

    const struct {
        const char* sql;
        const char* text;
    } beyond[] = {
        {"select 1 as id, date '40000-06-15' as far", "[column 'far', value '+40000-06-15']"},
        {"select timestamp '32768-01-01 00:00' as ts", "[column 'ts', value '+32768-01-01']"},
        // PostgreSQL's own limits: no date before 4713 BC, time stamps up to 294276.
        {"select timestamptz '294276-01-01 00:00+00' as last_tz", "[column 'last_tz', value '+294276-01-01']"},
    };
    for (const auto& c : beyond) {
        SCOPED_TRACE(c.sql);
        const Fetched failed = fetch(m_bridge, postgres_database(), c.sql, 10);
        EXPECT_EQ(failed.status.error_code(), grpc::StatusCode::INTERNAL);
        EXPECT_NE(failed.status.error_message().find(c.text), std::string::npos) << failed.status.error_message();
        EXPECT_EQ(failed.files, 0U);
    }
}

// money: the driver's exact text, as psql shows it.
TEST_F(PostgresFetch, MoneyArrivesAsItsExactText) {
    const std::string sql =
        "select m from (values (1, 1234.5::money), (2, (-1234.5)::money), (3, 0.01::money), (4, 0::money), "
        "(5, '92233720368547758.07'::money), (6, '-92233720368547758.08'::money), (7, null)) as t(id, m) order by id";
    const Fetched f = fetch(m_bridge, postgres_database(), sql, 100);
    ASSERT_TRUE(f.status.ok()) << f.status.error_message();
    ASSERT_EQ(f.columns.columns(0).olap_type(), proto::OKT_TYPE_STRING);
    std::string lines;
    for (const auto& block : f.blocks) {
        for (int row = 0; row < static_cast<int>(block.rows()); ++row) {
            const auto& column = block.columns(0).string();
            lines += (column.existence(row) ? column.data(row) : "NULL") + "\n";
        }
    }
    EXPECT_EQ(lines, run_psql("\\pset null NULL\n" + sql));
}

// The driver is asked for rows in round trips that fit the default heap,
// whatever the rows per block; a value the heap cannot hold at all fails with
// the setting that raises it, and the bridge serves on.
TEST(PostgresMemory, WideRowsFitTheDefaultHeapAndATooLargeValueNamesTheSetting) {
    BridgeProcess bridge;
    auto& stub = bridge.stub();
    const fs::path dir = bridge.work_dir() / "files";
    for (const std::uint64_t rows_per_fetch : {100ULL, 2000ULL}) {
        SCOPED_TRACE(rows_per_fetch);
        ASSERT_TRUE(configure(stub, dir.string(), "wide", rows_per_fetch).ok());
        ASSERT_TRUE(connect(stub, postgres_database().url, "bridge", "bridge-pw").ok());
        ASSERT_TRUE(query(stub, "select g, repeat('x', 20000) from generate_series(1, 20000) g").ok());
        std::uint64_t files = 0;
        const grpc::Status status = wait_finished(stub, &files);
        ASSERT_TRUE(status.ok()) << status.error_message();
        // 400 MB of rows: read back a file at a time.
        std::uint64_t rows = 0;
        for (std::uint64_t i = 0; i < files; ++i) {
            const fs::path file = okt::duvovezar::rud::jdbc::client::block_file_path(dir, "wide", i);
            rows += okt::duvovezar::rud::jdbc::client::read_raw_block_file(file).rows();
            fs::remove(file);
        }
        EXPECT_EQ(rows, 20000U);
        ASSERT_TRUE(close(stub).ok());
    }
    const Fetched huge = fetch(bridge, postgres_database(), "select repeat('x', 150000000) as huge", 10);
    EXPECT_EQ(huge.status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_NE(huge.status.error_message().find("jvm.extra_parameters"), std::string::npos)
        << huge.status.error_message();
    const Fetched after = fetch(bridge, postgres_database(), "select 1", 10);
    EXPECT_TRUE(after.status.ok()) << after.status.error_message();
    EXPECT_EQ(total_rows(after.blocks), 1U);
}

TEST_F(PostgresFetch, FailedQueryIsReportedNotFinishedQuietly) {
    const Fetched f = fetch(m_bridge, postgres_database(), "select * from no_such_table", 10);
    EXPECT_FALSE(f.status.ok());
    EXPECT_NE(f.status.error_message().find("no_such_table"), std::string::npos) << f.status.error_message();
    EXPECT_EQ(f.files, 0U);
    proto::ApplicationState state{};
    ASSERT_TRUE(heartbeat(m_bridge.stub(), &state).ok());
    EXPECT_EQ(state, proto::Void);  // closed by run_query
}

TEST_F(PostgresFetch, BadPasswordCarriesTheDriverMessageButNotThePassword) {
    auto& stub = m_bridge.stub();
    const grpc::Status status = connect(stub, postgres_database().url, "bridge", "wrong-secret-pw");
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_NE(status.error_message().find("password"), std::string::npos) << status.error_message();
    EXPECT_EQ(status.error_message().find("wrong-secret-pw"), std::string::npos);
    EXPECT_EQ(m_bridge.log().find("wrong-secret-pw"), std::string::npos);
}

TEST_F(PostgresFetch, CredentialsInTheAddressStayOutOfLogsAndErrors) {
    auto& stub = m_bridge.stub();
    const std::string url = postgres_database().url + "?password=leaky-secret-pw&ApplicationName=redaction";
    const grpc::Status status = connect(stub, url, "bridge", "wrong-pw");
    if (status.ok()) {
        EXPECT_TRUE(close(stub).ok());
    }
    EXPECT_EQ(status.error_message().find("leaky-secret-pw"), std::string::npos) << status.error_message();
    const std::string log = m_bridge.log();
    EXPECT_EQ(log.find("leaky-secret-pw"), std::string::npos);
    EXPECT_NE(log.find("password=***"), std::string::npos);
}

// Drivers quote the address they could not use, password and all; neither the
// client's error text nor the bridge's whole output (trace level, the JVM's
// error output included) may show it.
TEST(PostgresSecrets, PasswordInTheAddressNeverLeavesTheProcess) {
    const int port = postgres_port();
    const struct {
        const char* what;
        std::string address;
        std::string secret;
    } cases[] = {
        {"user info", fmt::format("jdbc:postgresql://bridge:Userinfo-S3cret-pw@127.0.0.1:{}/bridge", port),
         "Userinfo-S3cret-pw"},
        {"scheme typo", fmt::format("jdbc:postgres://127.0.0.1:{}/bridge?user=bridge&password=Typo-S3cret-pw", port),
         "Typo-S3cret-pw"},
        {"wrong user", fmt::format("jdbc:postgresql://127.0.0.1:{}/bridge?user=nobody&password=Wrong-S3cret-pw", port),
         "Wrong-S3cret-pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeProcess bridge;
        auto& stub = bridge.stub();
        const grpc::Status status = connect(stub, c.address, "", "");
        EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
        EXPECT_EQ(status.error_message().find(c.secret), std::string::npos) << status.error_message();
        ASSERT_TRUE(shutdown(stub).ok());
        EXPECT_EQ(bridge.wait_exit(), 0);
        const std::string log = bridge.log();
        EXPECT_NE(log.find("Java exception occurred"), std::string::npos) << log;
        EXPECT_EQ(log.find(c.secret), std::string::npos) << log;
    }
}

// For the whole life of the connection: a query error quoting the password is masked too.
TEST_F(PostgresFetch, QueryErrorsOfTheConnectionHaveThePasswordMasked) {
    auto& stub = m_bridge.stub();
    ASSERT_TRUE(configure(stub, (m_bridge.work_dir() / "files").string(), "p", 10).ok());
    const Database db = postgres_database();
    ASSERT_TRUE(connect(stub, db.url, db.login, db.password).ok());
    ASSERT_TRUE(query(stub, "select * from \"" + db.password + "\"").ok());
    std::uint64_t files = 0;
    const grpc::Status status = wait_finished(stub, &files);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_NE(status.error_message().find("relation \"***\" does not exist"), std::string::npos)
        << status.error_message();
    ASSERT_TRUE(close(stub).ok());
}

TEST_F(PostgresFetch, LongPollAnswersAtOnceAfterTheEnd) {
    auto& stub = m_bridge.stub();
    ASSERT_TRUE(configure(stub, (m_bridge.work_dir() / "files").string(), "p", 10).ok());
    ASSERT_TRUE(connect(stub, postgres_database().url, "bridge", "bridge-pw").ok());
    ASSERT_TRUE(query(stub, "select g from generate_series(1, 30) g").ok());
    std::uint64_t files = 0;
    ASSERT_TRUE(wait_finished(stub, &files).ok());
    EXPECT_EQ(files, 3U);
    for (const std::uint64_t known : {0ULL, 3ULL, 7ULL}) {
        proto::FetchStatusResponse response;
        ASSERT_TRUE(fetch_status(stub, known, &response).ok());
        EXPECT_TRUE(response.fetch_finished());
        EXPECT_EQ(response.fetched_files(), 3U);
    }
    ASSERT_TRUE(close(stub).ok());
}

TEST_F(PostgresFetch, CloseStopsALongFetchAndTheBridgeServesOn) {
    auto& stub = m_bridge.stub();
    const fs::path dir = m_bridge.work_dir() / "files";
    ASSERT_TRUE(configure(stub, dir.string(), "long", 1000).ok());
    ASSERT_TRUE(connect(stub, postgres_database().url, "bridge", "bridge-pw").ok());
    ASSERT_TRUE(query(stub, "select g, md5(g::text) from generate_series(1, 20000000) g").ok());
    proto::FetchStatusResponse response;
    ASSERT_TRUE(fetch_status(stub, 0, &response).ok());
    ASSERT_TRUE(fetch_status(stub, response.fetched_files(), &response).ok());
    const grpc::Status closed = close(stub);
    ASSERT_TRUE(closed.ok()) << closed.error_message();
    proto::ApplicationState state{};
    ASSERT_TRUE(heartbeat(stub, &state).ok());
    EXPECT_EQ(state, proto::Void);

    // The counted files stay readable; the stop did not run the whole result.
    std::uint64_t counted = 0;
    while (fs::exists(dir / fmt::format("long.{}", counted))) {
        ++counted;
    }
    ASSERT_GE(counted, 1U);
    const auto blocks = read_blocks(dir, "long", counted);
    EXPECT_LT(total_rows(blocks), 20000000U);

    const Fetched f = fetch(m_bridge, postgres_database(), "select 42 as answer", 10, 0, "after");
    ASSERT_TRUE(f.status.ok()) << f.status.error_message();
    ASSERT_EQ(f.blocks.size(), 1U);
    EXPECT_EQ(f.blocks[0].columns(0).uint32().data(0), 42U);
}

TEST_F(PostgresFetch, KilledConnectionIsReportedAndFilesStayValid) {
    auto& stub = m_bridge.stub();
    const fs::path dir = m_bridge.work_dir() / "files";
    ASSERT_TRUE(configure(stub, dir.string(), "killed", 1000).ok());
    ASSERT_TRUE(connect(stub, postgres_database().url, "bridge", "bridge-pw").ok());
    ASSERT_TRUE(query(stub, "select g, md5(g::text) from generate_series(1, 50000000) g").ok());
    proto::FetchStatusResponse response;
    ASSERT_TRUE(fetch_status(stub, 0, &response).ok());
    run_psql("select pg_terminate_backend(pid) from pg_stat_activity "
             "where usename = 'bridge' and pid <> pg_backend_pid() and query like '%generate_series(1, 50000000)%';");
    std::uint64_t files = 0;
    const grpc::Status status = wait_finished(stub, &files);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.error_message().find("fetched files"), std::string::npos) << status.error_message();
    proto::FetchStatusResponse final_response;
    fetch_status(stub, 0, &final_response);
    const auto blocks = read_blocks(dir, "killed", final_response.fetched_files());
    for (const auto& block : blocks) {
        EXPECT_EQ(block.rows(), 1000U);
    }
    close(stub);
    const Fetched f = fetch(m_bridge, postgres_database(), "select 1", 10, 0, "again");
    EXPECT_TRUE(f.status.ok()) << f.status.error_message();
}

// --- MariaDB --------------------------------------------------------------------

// --- a result of one block carried in the answer (inline_block_bytes) -----------

constexpr std::uint64_t inline_bound = 1024 * 1024;

std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void remove_files_in(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        fs::remove(entry.path());
    }
}

// Runs `sql` with files, then asking for its block inline: the answer holds
// exactly the bytes of the file it replaces, counted as block 0 of a
// finished fetch, and no file is written for it. A poll that has not taken
// block 0 gets it too; one that has gets the end without it.
void expect_inline_equals_file(proto::JDBCBridge::Stub& stub, const fs::path& dir, const std::string& prefix,
                               const std::string& sql, bool has_block) {
    SCOPED_TRACE(sql);
    proto::QueryResponse filed;
    ASSERT_TRUE(query_waiting(stub, sql, &filed).ok());
    ASSERT_TRUE(filed.status().fetch_finished());
    EXPECT_FALSE(filed.status().has_inline_block()) << "a client that did not ask gets files";
    const std::uint64_t files = has_block ? 1 : 0;
    ASSERT_EQ(filed.status().fetched_files(), files);
    const std::string file = has_block ? file_bytes(dir / (prefix + ".0")) : std::string();
    remove_files_in(dir);

    proto::QueryResponse answer;
    const grpc::Status answered = query_waiting(stub, sql, &answer, inline_bound);
    ASSERT_TRUE(answered.ok()) << answered.error_message();
    EXPECT_TRUE(answer.status().fetch_finished());
    EXPECT_EQ(answer.status().fetched_files(), files) << "the block in the answer counts as block 0";
    EXPECT_TRUE(fs::is_empty(dir)) << "no file for a block in the answer";
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(answer.columns(), filed.columns()));
    EXPECT_EQ(answer.status().has_update_count(), filed.status().has_update_count());
    EXPECT_EQ(answer.status().update_count(), filed.status().update_count());
    ASSERT_EQ(answer.status().has_inline_block(), has_block);
    if (!has_block) {
        return;
    }
    EXPECT_EQ(answer.status().inline_block(), file);
    proto::DataBlock block;
    ASSERT_TRUE(block.ParseFromString(answer.status().inline_block()));
    EXPECT_GE(block.rows(), 1U);

    proto::FetchStatusResponse again;
    ASSERT_TRUE(fetch_status(stub, 0, &again).ok());
    EXPECT_EQ(again.inline_block(), file);
    ASSERT_TRUE(fetch_status(stub, 1, &again).ok());
    EXPECT_FALSE(again.has_inline_block());
    EXPECT_TRUE(again.fetch_finished());
    EXPECT_EQ(again.fetched_files(), 1U);
}

class MariadbFetch : public testing::Test {
protected:
    static void SetUpTestSuite() {
        run_mariadb(R"sql(
drop table if exists mixed;
create table mixed (
  id int primary key, tiny tinyint, small smallint, whole int, big bigint,
  dbl double, num decimal(12,2), txt varchar(100) character set utf8mb4,
  d date, t time(3), ts datetime(3)) default charset=utf8mb4;
insert into mixed values
  (1, -1, -1, -1, -1, 1.5, 12.25, 'O''Brien 😀', '2024-03-10', '02:30:00', '2024-03-10 02:30:00.123'),
  (2, null, null, null, null, null, null, null, null, null, null),
  (3, 0, 0, 0, 0, 0, 0, '', '1969-12-31', '23:59:58.500', '1969-12-31 23:59:58.500');
)sql");
    }
};

// Without a table: the suite above makes its table anew in every process.
TEST(MariadbAnswer, OneBlockResultComesInTheAnswerInsteadOfAFile) {
    BridgeOptions options;
    options.data_source = "mysql";
    BridgeProcess bridge(options);
    auto& stub = bridge.stub();
    const fs::path dir = bridge.work_dir() / "files";
    ASSERT_TRUE(configure(stub, dir.string(), "inline").ok());
    ASSERT_TRUE(connect(stub, mariadb_database().url, "bridge", "bridge-pw").ok());
    expect_inline_equals_file(stub, dir, "inline",
                              "select 1 as i, null as n, 'O''Brien 😀' as s, date '2024-03-10' as d, 2.5e0 as f "
                              "union all select null, 7, '', null, null",
                              true);
    expect_inline_equals_file(stub, dir, "inline", "select 1 as i from dual where 1 = 0", false);
    EXPECT_TRUE(close(stub).ok());
}

TEST_F(MariadbFetch, ValuesUnderTwoTimeZones) {
    for (const char* tz : {"America/Los_Angeles", "Asia/Kolkata"}) {
        SCOPED_TRACE(tz);
        BridgeOptions options;
        options.data_source = "mysql";
        options.environment["TZ"] = tz;
        BridgeProcess bridge(options);
        const Fetched f = fetch(bridge, mariadb_database(), "select * from mixed order by id", 100);
        ASSERT_TRUE(f.status.ok()) << f.status.error_message();
        ASSERT_EQ(f.blocks.size(), 1U);
        const auto& b = f.blocks[0];
        ASSERT_EQ(b.rows(), 3U);
        EXPECT_EQ(f.columns.columns(1).olap_type(), proto::OKT_TYPE_UINT8);
        EXPECT_EQ(b.columns(1).uint8().data(0), 4294967295U);
        EXPECT_EQ(b.columns(4).uint64().data(0), 18446744073709551615ULL);
        EXPECT_FALSE(b.columns(4).uint64().existence(1));
        EXPECT_FALSE(b.columns(8).date().existence(1));
        EXPECT_EQ(b.columns(7).string().data(0), "O'Brien 😀");
        EXPECT_EQ(date_text(b.columns(8).date().data(0)), "2024-03-10");
        EXPECT_EQ(date_text(b.columns(8).date().data(2)), "1969-12-31");
        EXPECT_EQ(time_text(b.columns(9).time().data(0)), "02:30:00.000");
        const auto& ts = b.columns(10).datetime();
        EXPECT_EQ(date_text(ts.data(0).date()) + " " + time_text(ts.data(0).time()), "2024-03-10 02:30:00.123");
        EXPECT_EQ(date_text(ts.data(2).date()) + " " + time_text(ts.data(2).time()), "1969-12-31 23:59:58.500");
    }
}

// --- a query answered once its result has begun (wait_for_start) -------------

// What one statement gave a client: the descriptions, the decoded blocks and
// the update count.
struct StatementResult {
    proto::ColumnsInfoResponse columns;
    std::vector<proto::DataBlock> blocks;
    std::optional<std::int64_t> update_count;
};

// Polls on from `status` until the end and reads every block file.
StatementResult poll_to_end(proto::JDBCBridge::Stub& stub, const fs::path& dir, proto::FetchStatusResponse status,
                            proto::ColumnsInfoResponse columns) {
    while (!status.fetch_finished()) {
        const grpc::Status polled = fetch_status(stub, status.fetched_files(), &status);
        EXPECT_TRUE(polled.ok()) << polled.error_message();
        if (!polled.ok()) {
            break;
        }
    }
    StatementResult result{std::move(columns), read_blocks(dir, "fast", status.fetched_files()), std::nullopt};
    if (status.has_update_count()) {
        result.update_count = status.update_count();
    }
    return result;
}

// The DatabaseError in an answer's status details.
proto::DatabaseError database_error_of(const grpc::Status& status) {
    proto::ErrorStatus details;
    EXPECT_TRUE(details.ParseFromString(status.error_details())) << status.error_message();
    proto::DatabaseError error;
    EXPECT_EQ(details.details_size(), 1) << status.error_message();
    if (details.details_size() == 1) {
        EXPECT_TRUE(details.details(0).UnpackTo(&error));
    }
    return error;
}

class PostgresFastAnswer : public PostgresFetch {
protected:
    static constexpr std::uint64_t rows_per_fetch = 10;

    void SetUp() override {
        ASSERT_TRUE(configure(stub(), dir().string(), "fast", rows_per_fetch).ok());
        ASSERT_TRUE(connect(stub(), postgres_database().url, "bridge", "bridge-pw").ok());
    }
    void TearDown() override { EXPECT_TRUE(close(stub()).ok()); }

    proto::JDBCBridge::Stub& stub() { return m_bridge.stub(); }
    fs::path dir() const { return m_bridge.work_dir() / "files"; }

    // The protocol as older clients speak it: query, columns_info, then
    // fetch_status from a known count of 0. `first` gets the first poll's answer.
    StatementResult polled(const std::string& sql, proto::FetchStatusResponse& first) {
        const grpc::Status queried = query(stub(), sql);
        EXPECT_TRUE(queried.ok()) << queried.error_message();
        proto::ColumnsInfoResponse columns;
        EXPECT_TRUE(columns_info(stub(), &columns).ok());
        EXPECT_TRUE(fetch_status(stub(), 0, &first).ok());
        return poll_to_end(stub(), dir(), first, columns);
    }
};

// The same statements on one session, each read the polled way and then from
// the query's own answer: the same columns, blocks and update count. A result
// smaller than a block is whole in the one answer (its last file counted with
// the end, after the commit), on either way.
TEST_F(PostgresFastAnswer, AnswerHoldsWhatPollingGives) {
    struct Case {
        const char* sql;
        std::uint64_t files;
    };
    const Case cases[] = {
        {"select * from mixed order by id", 1},
        {"select g from generate_series(1, 0) g", 0},
        {"select g, md5(g::text) from generate_series(1, 25) g", 3},
        {"update mixed set id = id where id < 3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        proto::QueryResponse answer;
        const grpc::Status answered = query_waiting(stub(), c.sql, &answer);
        ASSERT_TRUE(answered.ok()) << answered.error_message();
        ASSERT_TRUE(answer.has_status());
        ASSERT_TRUE(answer.has_columns());
        EXPECT_TRUE(answer.status().fetch_finished() || answer.status().fetched_files() > 0);
        if (c.files <= 1) {
            EXPECT_TRUE(answer.status().fetch_finished()) << "a small result takes one answer";
            EXPECT_EQ(answer.status().fetched_files(), c.files);
        }
        const StatementResult fast = poll_to_end(stub(), dir(), answer.status(), answer.columns());

        proto::FetchStatusResponse first;
        const StatementResult slow = polled(c.sql, first);
        if (c.files <= 1) {
            EXPECT_TRUE(first.fetch_finished()) << "the last file is counted with the end";
            EXPECT_EQ(first.fetched_files(), c.files);
        }
        EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(fast.columns, slow.columns))
            << fast.columns.DebugString() << "\nvs\n"
            << slow.columns.DebugString();
        ASSERT_EQ(fast.blocks.size(), c.files);
        ASSERT_EQ(slow.blocks.size(), c.files);
        for (std::size_t i = 0; i < c.files; ++i) {
            EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(fast.blocks[i], slow.blocks[i])) << i;
        }
        EXPECT_EQ(fast.update_count, slow.update_count);
    }
}

// A statement that fails fast answers the query itself with the database's
// SQLSTATE, as fetch_status reports it the polled way, and the session serves
// the next statement.
TEST_F(PostgresFastAnswer, FailureArrivesWithItsSqlstate) {
    struct Case {
        const char* sql;
        const char* sqlstate;
    };
    const Case cases[] = {
        {"selct 1", "42601"},
        {"select * from no_such_table", "42P01"},
        {"select 1 / 0", "22012"},
        {"select 'x'::integer", "22P02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        proto::QueryResponse answer;
        const grpc::Status answered = query_waiting(stub(), c.sql, &answer);
        ASSERT_EQ(answered.error_code(), grpc::StatusCode::INTERNAL) << answered.error_message();
        EXPECT_NE(answered.error_message().find("fetch failed [fetched files 0"), std::string::npos)
            << answered.error_message();
        EXPECT_EQ(database_error_of(answered).sqlstate(), c.sqlstate);

        ASSERT_TRUE(query(stub(), c.sql).ok());
        proto::FetchStatusResponse status;
        const grpc::Status polled = fetch_status(stub(), 0, &status);
        EXPECT_EQ(polled.error_code(), answered.error_code());
        EXPECT_EQ(polled.error_message(), answered.error_message());
        EXPECT_EQ(database_error_of(polled).sqlstate(), c.sqlstate);

        proto::QueryResponse next;
        ASSERT_TRUE(query_waiting(stub(), "select 1", &next).ok());
        EXPECT_TRUE(next.status().fetch_finished());
        EXPECT_EQ(next.status().fetched_files(), 1U);
    }
}

// A result of many blocks is answered at its first block and streams on: with
// two files allowed ahead of the reader, it cannot have ended by then.
TEST_F(PostgresFastAnswer, LargeResultStillStreams) {
    ASSERT_TRUE(close(stub()).ok());
    ASSERT_TRUE(configure(stub(), dir().string(), "fast", 1000, 4096, 0, 2).ok());
    ASSERT_TRUE(connect(stub(), postgres_database().url, "bridge", "bridge-pw").ok());
    constexpr std::uint64_t rows = 50000;
    proto::QueryResponse answer;
    ASSERT_TRUE(query_waiting(stub(), fmt::format("select g from generate_series(1, {}) g", rows), &answer).ok());
    ASSERT_FALSE(answer.status().fetch_finished());
    ASSERT_GE(answer.status().fetched_files(), 1U);
    ASSERT_EQ(answer.columns().columns_size(), 1);

    // Read each file as it comes, telling the bridge how far the reader is.
    std::uint64_t next_value = 1;
    std::uint64_t read = 0;
    proto::FetchStatusResponse status = answer.status();
    for (;;) {
        for (; read < status.fetched_files(); ++read) {
            const fs::path file = dir() / ("fast." + std::to_string(read));
            std::ifstream in(file, std::ios::binary);
            proto::DataBlock block;
            ASSERT_TRUE(block.ParseFromIstream(&in)) << file;
            for (const auto value : block.columns(0).uint32().data()) {
                ASSERT_EQ(value, next_value++);
            }
        }
        if (status.fetch_finished()) {
            break;
        }
        ASSERT_TRUE(fetch_status(stub(), read, &status).ok());
    }
    EXPECT_EQ(next_value, rows + 1);
    EXPECT_EQ(read, rows / 1000);
}

// --- a result of one block carried in the answer, on PostgreSQL -------------

TEST_F(PostgresFastAnswer, OneBlockResultComesInTheAnswerInsteadOfAFile) {
    struct Case {
        const char* sql;
        bool has_block;
    };
    const Case cases[] = {
        {"select * from mixed order by id", true},  // a NULL in every type
        {"select 42 as answer", true},
        {"select g from generate_series(1, 0) g", false},  // no rows, no block
        {"update mixed set id = id where id < 3", false},  // no result set
    };
    // One session throughout: each statement is accepted after the last has finished.
    for (const Case& c : cases) {
        expect_inline_equals_file(stub(), dir(), "fast", c.sql, c.has_block);
    }
}

// A result that does not fit one block of the bound is written to files, as
// for a client that did not ask: several blocks, or one block too large.
TEST_F(PostgresFastAnswer, ResultBeyondOneSmallBlockStillComesInFiles) {
    struct Case {
        const char* sql;
        std::uint64_t bound;
        std::uint64_t files;
        std::uint64_t rows;
    };
    const Case cases[] = {
        {"select g, md5(g::text) from generate_series(1, 25) g", inline_bound, 3, 25},
        {"select * from mixed order by id", 16, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        remove_files_in(dir());
        proto::QueryResponse answer;
        ASSERT_TRUE(query_waiting(stub(), c.sql, &answer, c.bound).ok());
        EXPECT_FALSE(answer.status().has_inline_block());
        proto::FetchStatusResponse status = answer.status();
        while (!status.fetch_finished()) {
            ASSERT_TRUE(fetch_status(stub(), status.fetched_files(), &status).ok());
            EXPECT_FALSE(status.has_inline_block());
        }
        ASSERT_EQ(status.fetched_files(), c.files);
        std::uint64_t rows = 0;
        for (const auto& block : read_blocks(dir(), "fast", c.files)) {
            rows += block.rows();
        }
        EXPECT_EQ(rows, c.rows);
    }
}

// Asking for the block inline changes nothing about failures: the database's
// SQLSTATE arrives in the answer, also when only the commit fails (a deferred
// unique constraint), and then no rows come with it.
TEST_F(PostgresFastAnswer, FailureInTheStatementOrItsCommitCarriesItsSqlstate) {
    run_psql(R"sql(
drop table if exists inline_deferred;
create table inline_deferred (id integer unique deferrable initially deferred);
)sql");
    struct Case {
        const char* sql;
        const char* sqlstate;
    };
    const Case cases[] = {
        {"select 1 / 0", "22012"},
        {"insert into inline_deferred values (1), (1) returning id", "23505"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        proto::QueryResponse answer;
        const grpc::Status answered = query_waiting(stub(), c.sql, &answer, inline_bound);
        ASSERT_EQ(answered.error_code(), grpc::StatusCode::INTERNAL) << answered.error_message();
        EXPECT_EQ(database_error_of(answered).sqlstate(), c.sqlstate) << answered.error_message();
        EXPECT_FALSE(answer.status().has_inline_block());
    }
    EXPECT_EQ(run_psql("select count(*) from inline_deferred"), "0\n") << "the failed commit kept nothing";
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// A result far larger than the JVM's heap streams through: neither the
// driver nor the connector may hold the whole result.
TEST(PostgresStreaming, MillionRowsThroughASmallHeap) {
    BridgeOptions options;
    options.config_lines = {"jvm.extra_parameters = -Xmx48m"};
    BridgeProcess bridge(options);
    const Fetched f = fetch(bridge, postgres_database(),
                            "select g, md5(g::text) || md5(g::text) as t from generate_series(1, 1000000) g", 20480);
    ASSERT_TRUE(f.status.ok()) << f.status.error_message();
    EXPECT_EQ(f.files, 49U);
    EXPECT_EQ(total_rows(f.blocks), 1000000U);
    EXPECT_EQ(f.blocks.back().columns(0).uint32().data().rbegin()[0], 1000000U);
}

}  // namespace
}  // namespace bridge_test
