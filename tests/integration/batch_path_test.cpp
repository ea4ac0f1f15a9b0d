// The two ways the bridge reads rows, in batches (the shipped connector) and
// cell by cell (the same connector without its batch methods), must write
// the same block files byte for byte. Real PostgreSQL and MariaDB, a table of
// every column kind with NULLs in each, text outside the BMP, a value larger
// than a batch's byte bound, dates before 1970 and in year 1, two time zones,
// and result sizes around the batch size (4096 rows) and the block size.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge_process.h"

namespace bridge_test {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Files {
    std::uint64_t count = 0;
    std::vector<std::string> contents;
};

// One query through the whole client protocol; the raw block files.
Files fetch_files(BridgeProcess& bridge, const Database& db, const std::string& sql, std::uint64_t rows_per_fetch,
                  const std::string& prefix) {
    const QueryRun run = run_query(bridge, db, {sql, rows_per_fetch, 0, prefix});
    EXPECT_TRUE(run.fetch_status.ok()) << run.fetch_status.error_message();
    Files files{run.files, {}};
    for (std::uint64_t i = 0; i < files.count; ++i) {
        files.contents.push_back(file_bytes(run.directory / fmt::format("{}.{}", prefix, i)));
    }
    return files;
}

struct Case {
    std::uint64_t rows;
    std::uint64_t rows_per_fetch;
};

// Result sizes 0, 1, N-1, N, N+1 around the block size (1000) and the batch
// size (4096), and the whole table, which holds the large value.
const Case cases[] = {
    {0, 1000},    {1, 1000},    {999, 1000},  {1000, 1000}, {1001, 1000},
    {4095, 20480}, {4096, 20480}, {4097, 20480}, {8193, 4096}, {100000, 20480},
};

void expect_same_files(const std::string& data_source, const Database& db, const std::string& table,
                       const std::string& tz) {
    SCOPED_TRACE(fmt::format("{} TZ={}", data_source, tz));
    BridgeOptions batches;
    batches.data_source = data_source;
    batches.environment["TZ"] = tz;
    BridgeOptions cells = batches;
    cells.per_cell = true;
    BridgeProcess by_batch(batches);
    BridgeProcess by_cell(cells);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} rows, {} per block", c.rows, c.rows_per_fetch));
        const std::string sql = fmt::format("select * from {} order by id limit {}", table, c.rows);
        const std::string prefix = fmt::format("case{}", n++);
        const Files batched = fetch_files(by_batch, db, sql, c.rows_per_fetch, prefix);
        const Files celled = fetch_files(by_cell, db, sql, c.rows_per_fetch, prefix);
        ASSERT_EQ(batched.count, celled.count);
        const std::uint64_t expected_files =
            c.rows_per_fetch == 0 ? 0 : (std::min<std::uint64_t>(c.rows, 20000) + c.rows_per_fetch - 1) / c.rows_per_fetch;
        EXPECT_EQ(batched.count, expected_files);
        for (std::size_t i = 0; i < batched.contents.size(); ++i) {
            EXPECT_FALSE(batched.contents[i].empty());
            EXPECT_TRUE(batched.contents[i] == celled.contents[i]) << "block file " << i << " differs";
        }
    }
    // The log says which way each bridge read.
    EXPECT_NE(by_batch.log().find("reads rows in batches"), std::string::npos);
    EXPECT_NE(by_cell.log().find("reads rows cell by cell"), std::string::npos);
}

// 20000 rows; every kind NULL on its own rhythm; row 7 holds a 2 MB text, larger
// than a batch's byte bound (512 KiB) and the connector's first buffer (1 MiB).
TEST(BatchPath, SameFilesAsCellByCellOnPostgres) {
    run_psql(R"sql(
drop table if exists batch_kinds;
create table batch_kinds as
select g as id,
  case when g % 7 = 0 then null else (g % 32768)::smallint * (case when g % 2 = 0 then -1 else 1 end) end as small,
  case when g % 5 = 0 then null else g * 104729 - 1000000000 end as whole,
  case when g % 11 = 0 then null else g::bigint * 922337203685 - 4611686018427387904 end as big,
  case when g % 13 = 0 then null else g / 7.0::float8 end as dbl,
  case when g % 17 = 0 then null else (g * 1.25)::numeric(14,2) end as num,
  case when g % 3 = 0 then null when g = 7 then repeat('x', 2000000) || '😀'
       else 'row ' || g || ' 😀 ünï 中 ' || repeat('z', g % 40) end as txt,
  case when g % 19 = 0 then null else date '0001-01-01' + (g * 37) end as d_early,
  case when g % 23 = 0 then null else date '1969-12-31' + (g - 10000) end as d,
  case when g % 29 = 0 then null else time '00:00:00' + (g * 4321) * interval '1 millisecond' end as t,
  case when g % 31 = 0 then null else timestamp '1960-01-01 00:00:00' + (g * 86399123::bigint) * interval '1 millisecond' end as ts,
  case when g % 37 = 0 then null else g % 2 = 0 end as flag
from generate_series(1, 20000) g;
)sql");
    for (const char* tz : {"America/Los_Angeles", "Asia/Kolkata"}) {
        expect_same_files("postgresql", postgres_database(), "batch_kinds", tz);
    }
}

TEST(BatchPath, SameFilesAsCellByCellOnMariadb) {
    run_mariadb(R"sql(
set session max_recursive_iterations = 100000;
drop table if exists batch_kinds;
create table batch_kinds (
  id int primary key, tiny tinyint, small smallint, whole int, big bigint, dbl double, num decimal(14,2),
  txt longtext character set utf8mb4, d date, t time(3), ts datetime(3)) default charset=utf8mb4;
insert into batch_kinds
with recursive s(g) as (select 1 union all select g + 1 from s where g < 20000)
select g,
  if(g % 7 = 0, null, (g % 128) * if(g % 2 = 0, -1, 1)),
  if(g % 5 = 0, null, (g % 32768) * if(g % 2 = 0, -1, 1)),
  if(g % 11 = 0, null, g * 104729 - 1000000000),
  if(g % 13 = 0, null, g * 922337203685 - 4611686018427387904),
  if(g % 17 = 0, null, g / 7.0e0),
  if(g % 19 = 0, null, g * 1.25),
  case when g % 3 = 0 then null when g = 7 then concat(repeat('x', 2000000), '😀')
       else concat('row ', g, ' 😀 ünï 中 ', repeat('z', g % 40)) end,
  if(g % 23 = 0, null, date_add(date '0001-01-01', interval g * 37 day)),
  if(g % 29 = 0, null, sec_to_time((g * 4321) % 86400000 / 1000)),
  if(g % 31 = 0, null, date_add(timestamp '1960-01-01 00:00:00', interval g * 86399123 microsecond) + interval g day)
from s;
)sql");
    for (const char* tz : {"America/Los_Angeles", "Asia/Kolkata"}) {
        expect_same_files("mysql", mariadb_database(), "batch_kinds", tz);
    }
}

// A failure in the middle of a result ends the fetch with that failure, on
// either side of the hand-over: while a batch becomes blocks (a date no block
// holds) and while Java reads the next batch (the database's error). The
// files written before it hold whole blocks of the result's first rows, and
// none holds the failing row. The blocks before a failed conversion are all
// written; how far the database computed before its error is its own affair.
TEST(BatchPath, AFailureMidResultEndsTheFetchWithItsErrorAndWholeBlocksBeforeIt) {
    const struct {
        const char* sql;
        std::uint32_t failing_row;
        std::uint64_t least_files;
        const char* text;
    } cases[] = {
        {"select g, case when g = 9500 then date '40000-01-01' else date '2000-01-01' + g end as d "
         "from generate_series(1, 20000) g",
         9500, 9, "[column 'd', value '+40000-01-01']"},
        {"select g, 1 / (15500 - g) as q from generate_series(1, 20000) g", 15500, 0, "division by zero"},
    };
    BridgeProcess bridge;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string prefix = fmt::format("failing{}", n++);
        const QueryRun run = run_query(bridge, postgres_database(), {c.sql, 1000, 0, prefix});
        EXPECT_EQ(run.fetch_status.error_code(), grpc::StatusCode::INTERNAL) << run.fetch_status.error_message();
        EXPECT_NE(run.fetch_status.error_message().find(c.text), std::string::npos) << run.fetch_status.error_message();
        std::uint64_t files = 0;
        while (fs::exists(run.directory / fmt::format("{}.{}", prefix, files))) {
            ++files;
        }
        EXPECT_LE(files, (c.failing_row - 1) / 1000);
        EXPECT_GE(files, c.least_files);
        std::uint32_t next = 1;
        for (const auto& block : read_blocks(run.directory, prefix, files)) {
            ASSERT_EQ(block.rows(), 1000U);
            for (std::uint32_t i = 0; i < 1000; ++i) {
                ASSERT_EQ(block.columns(0).uint32().data(static_cast<int>(i)), next++);
            }
        }
    }
}

// The fetch thread never returns to Java: the JNI checker must find no local
// reference piling up and no exception left pending on the batch path.
TEST(BatchPath, JniCheckFindsNothingOnTheBatchPath) {
    BridgeOptions options;
    options.config_lines = {"jvm.extra_parameters = -Xcheck:jni"};
    BridgeProcess bridge(options);
    const Files files = fetch_files(bridge, postgres_database(),
                                    "select g, md5(g::text), g::float8 / 3, date '1999-01-01' + g % 1000, "
                                    "case when g % 3 = 0 then null else g end from generate_series(1, 50000) g",
                                    7000, "checked");
    EXPECT_EQ(files.count, 8U);
    const std::string log = bridge.log();
    EXPECT_NE(log.find("reads rows in batches"), std::string::npos);
    EXPECT_EQ(log.find("WARNING in native method"), std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(log.find("exceeds capacity"), std::string::npos);
}

}  // namespace
}  // namespace bridge_test
