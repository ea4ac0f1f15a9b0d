// How a fetch and its statement end, against the real PostgreSQL and MariaDB:
// a fetch cut short by close or the stop never looks finished; the statement
// of a closed or stopped session no longer runs in the database; every
// statement ends its transaction; texts of several statements.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge_process.h"

namespace bridge_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A second client of the same bridge, on a connection of its own.
std::unique_ptr<proto::JDBCBridge::Stub> another_client(const BridgeProcess& bridge) {
    return proto::JDBCBridge::NewStub(
        grpc::CreateChannel("unix:" + bridge.socket_path().string(), grpc::InsecureChannelCredentials()));
}

// A client that keeps long-polling fetch_status with what it knows, as the
// clients do, until the bridge answers an error or a finished fetch.
class Poller {
public:
    explicit Poller(proto::JDBCBridge::Stub& stub, std::uint64_t known)
        : m_end(std::async(std::launch::async, [&stub, known] {
              std::uint64_t count = known;
              for (;;) {
                  proto::FetchStatusResponse response;
                  const grpc::Status status = fetch_status(stub, count, &response);
                  if (!status.ok() || response.fetch_finished()) {
                      return std::make_pair(status, response);
                  }
                  count = response.fetched_files();
              }
          })) {}

    // The last answer: an error, or a finished fetch.
    std::pair<grpc::Status, proto::FetchStatusResponse> end() {
        EXPECT_EQ(m_end.wait_for(60s), std::future_status::ready) << "the poll never ended";
        return m_end.get();
    }

private:
    std::future<std::pair<grpc::Status, proto::FetchStatusResponse>> m_end;
};

// A fetch that did not finish answers an error (INTERNAL with the reason) or
// the refusal of a bridge no longer fetching, never a clean end. While the
// server shuts down, a poll sent at that moment may also be cancelled by gRPC
// itself before any handler takes it (seen on a loaded machine): with
// `server_stops`, that counts as the error it is.
void expect_not_finished(const std::pair<grpc::Status, proto::FetchStatusResponse>& end, const std::string& reason,
                         bool server_stops = false) {
    const auto& [status, response] = end;
    ASSERT_FALSE(status.ok()) << "a stopped fetch looked finished after " << response.fetched_files() << " files";
    if (status.error_code() == grpc::StatusCode::INTERNAL) {
        EXPECT_NE(status.error_message().find(reason), std::string::npos) << status.error_message();
    } else {
        EXPECT_TRUE(status.error_code() == grpc::StatusCode::FAILED_PRECONDITION ||
                    status.error_code() == grpc::StatusCode::UNAVAILABLE ||
                    (server_stops && status.error_code() == grpc::StatusCode::CANCELLED))
            << status.error_code() << " " << status.error_message();
    }
}

void connect_to(BridgeProcess& bridge, const Database& db) {
    const grpc::Status status = connect(bridge.stub(), db.url, db.login, db.password);
    ASSERT_TRUE(status.ok()) << status.error_message() << "\n" << bridge.log();
}

constexpr const char* big_result = "select g, md5(g::text) from generate_series(1, 3000000) g";

// --- 1. a fetch ends whole or with an error --------------------------------------

// Another client closes while this one long-polls, at different moments: right
// after the query, after the first files, later.
TEST(StoppedFetch, ACloseByAnotherClientNeverLooksFinished) {
    BridgeProcess bridge;
    const auto closer = another_client(bridge);
    const std::string dir = (bridge.work_dir() / "files").string();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        ASSERT_TRUE(configure(bridge.stub(), dir, fmt::format("r{}", round), 1000).ok());
        connect_to(bridge, postgres_database());
        ASSERT_TRUE(query(bridge.stub(), big_result).ok());
        const std::uint64_t files = static_cast<std::uint64_t>(round % 4) * 2;
        wait_for_files(bridge, files);
        Poller poller(bridge.stub(), files);
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * round));
        const grpc::Status closed = close(*closer);
        EXPECT_TRUE(closed.ok()) << closed.error_message();
        expect_not_finished(poller.end(), "stopped by close");
        EXPECT_EQ(state_of(bridge), proto::Void);
    }
}

TEST(StoppedFetch, TheServicesStopNeverLooksFinished) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        BridgeProcess bridge;
        ASSERT_TRUE(configure(bridge.stub(), (bridge.work_dir() / "files").string(), "rows", 1000).ok());
        connect_to(bridge, postgres_database());
        ASSERT_TRUE(query(bridge.stub(), big_result).ok());
        const std::uint64_t files = static_cast<std::uint64_t>(round) * 2;
        wait_for_files(bridge, files);
        Poller poller(bridge.stub(), files);
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * round));
        bridge.signal(SIGTERM);
        expect_not_finished(poller.end(), "stopped by the service's stop", true);
        EXPECT_EQ(bridge.wait_exit(60s), 0) << bridge.log();
    }
}

// --- 2. close and the stop reach the database ----------------------------------------

struct Moment {
    const char* name;
    std::string sql;      // carries the marker in a column name
    std::uint64_t files;  // block files to wait for before stopping
};

// The statement of each moment is stopped by close, then by SIGTERM; within a
// few seconds it no longer runs in the database, and a close leaves the bridge
// usable.
void stop_at_every_moment(const Database& db, const std::vector<Moment>& moments, int (*running)(const std::string&)) {
    for (const bool by_signal : {false, true}) {
        for (const Moment& moment : moments) {
            SCOPED_TRACE(fmt::format("{} by {}", moment.name, by_signal ? "SIGTERM" : "close"));
            BridgeOptions options;
            options.data_source = db.url.find("postgresql") != std::string::npos ? "postgresql" : "mysql";
            BridgeProcess bridge(options);
            ASSERT_TRUE(configure(bridge.stub(), (bridge.work_dir() / "files").string(), "rows", 1000).ok());
            connect_to(bridge, db);
            const std::string marker = fmt::format("marker_{}_{}", by_signal ? "stop" : "close", moment.files);
            ASSERT_TRUE(query(bridge.stub(), fmt::format(fmt::runtime(moment.sql), fmt::arg("marker", marker))).ok());
            if (moment.files > 0) {
                wait_for_files(bridge, moment.files);
            }
            ASSERT_TRUE(eventually([&] { return running(marker) == 1; }, 30s)) << bridge.log();
            const auto start = Clock::now();
            if (by_signal) {
                bridge.signal(SIGTERM);
                EXPECT_EQ(bridge.wait_exit(60s), 0) << bridge.log();
            } else {
                const grpc::Status closed = close(bridge.stub());
                EXPECT_TRUE(closed.ok()) << closed.error_message();
            }
            EXPECT_LT(Clock::now() - start, 10s);
            EXPECT_TRUE(eventually([&] { return running(marker) == 0; }, 5s))
                << "the statement still runs in the database\n"
                << bridge.log();
            if (!by_signal) {
                connect_to(bridge, db);
                ASSERT_TRUE(query(bridge.stub(), "select 1").ok());
                std::uint64_t files = 0;
                EXPECT_TRUE(wait_finished(bridge.stub(), &files).ok());
                EXPECT_EQ(files, 1U);
            }
        }
    }
}

TEST(CancelReachesTheDatabase, PostgresBeforeTheFirstRowWhileRowsStreamAndOnTheLastBlock) {
    const std::vector<Moment> moments = {
        {"before the first row", "select pg_sleep(60) as \"{marker}\"", 0},
        // Once rows stream, the statement waits between round trips of its cursor.
        {"while rows stream",
         "select g, case when g > 2000 then pg_sleep(0.2) end as \"{marker}\" from generate_series(1, 100000) g", 2},
        {"on the last block",
         "select g, case when g = 3000 then pg_sleep(60) end as \"{marker}\" from generate_series(1, 3000) g", 2},
    };
    stop_at_every_moment(postgres_database(), moments, &running_postgres_statements);
}

TEST(CancelReachesTheDatabase, MariadbBeforeTheFirstRowAndWhileRowsStream) {
    const std::vector<Moment> moments = {
        {"before the first row", "select sleep(60) as `{marker}`", 0},
        // The server sends rows in packets of several thousand: the slow ones start well after the first two blocks.
        {"while rows stream", "select seq, if(seq > 20000, sleep(0.2), 0) as `{marker}` from seq_1_to_100000", 2},
    };
    stop_at_every_moment(mariadb_database(), moments, &running_mariadb_statements);
}

// The rows of the fetch as "v1|v2|..." lines, every column read as its text
// (the tests below use integer columns only).
std::string integer_lines(const BridgeProcess& bridge, std::uint64_t files) {
    std::string lines;
    for (const auto& block : read_blocks(bridge.work_dir() / "files", "rows", files)) {
        for (std::uint64_t row = 0; row < block.rows(); ++row) {
            for (int c = 0; c < block.columns_size(); ++c) {
                const auto& column = block.columns(c);
                const auto i = static_cast<int>(row);
                lines += fmt::format("{}{}", c == 0 ? "" : "|",
                                     column.has_uint64() ? static_cast<std::int64_t>(column.uint64().data(i))
                                                         : static_cast<std::int32_t>(column.uint32().data(i)));
            }
            lines += '\n';
        }
    }
    return lines;
}

// --- 3. every statement ends its transaction --------------------------------------------

// Runs `sql` to its end on a connected bridge; the final status.
grpc::Status run_to_end(BridgeProcess& bridge, const std::string& sql) {
    const grpc::Status queried = query(bridge.stub(), sql);
    if (!queried.ok()) {
        return queried;
    }
    std::uint64_t files = 0;
    return wait_finished(bridge.stub(), &files);
}

struct TransactionCase {
    const char* name;
    std::string sql;
    bool succeeds;
};

// Each statement on a fresh session: the table holds what the statements that
// succeeded wrote, and after each the session holds no transaction open
// (`open_transactions` counts them, given the session's marker).
void statements_end_their_transactions(const Database& db, const std::string& data_source,
                                       const std::vector<TransactionCase>& cases,
                                       const std::function<std::string(const std::string&)>& run_sql,
                                       const std::function<int()>& open_transactions,
                                       const std::function<void(BridgeProcess&)>& after_connect = {}) {
    BridgeOptions options;
    options.data_source = data_source;
    BridgeProcess bridge(options);
    ASSERT_TRUE(configure(bridge.stub(), (bridge.work_dir() / "files").string(), "rows", 1000).ok());
    run_sql("drop table if exists tx_end; create table tx_end (id int primary key);");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect_to(bridge, db);
        if (after_connect) {
            after_connect(bridge);
        }
        const grpc::Status status = run_to_end(bridge, c.sql);
        EXPECT_EQ(status.ok(), c.succeeds) << status.error_message();
        // Before close: a committed statement is visible to others already.
        EXPECT_EQ(open_transactions(), 0) << "the session is left in a transaction";
        ASSERT_TRUE(close(bridge.stub()).ok());
    }
    EXPECT_EQ(run_sql("select count(*) from tx_end;"), "2\n");
}

TEST(Transactions, PostgresStatementsCommitWhenWholeAndRollBackOtherwise) {
    Database db = postgres_database();
    db.url += "?ApplicationName=tx_end_session";
    const std::vector<TransactionCase> cases = {
        {"a select", "select g from generate_series(1, 5000) g", true},
        {"a failing select", "select 1 / (g - 3) from generate_series(1, 5) g", false},
        // Fails on its third row: none of the two before it stays.
        {"insert select failing on the third row",
         "insert into tx_end select case when g = 3 then 1 else g end from generate_series(1, 5) g", false},
        {"an insert, then a failing statement", "insert into tx_end values (100); select 1 / 0", false},
        {"an insert and a select", "insert into tx_end values (1); select * from tx_end", true},
        {"an insert", "insert into tx_end values (2)", true},
    };
    const auto open_transactions = [] {
        return std::stoi(
            run_psql("select count(*) from pg_stat_activity where application_name = "
                     "'tx_end_session' and state like 'idle in transaction%';"));
    };
    statements_end_their_transactions(db, "postgresql", cases, &run_psql, open_transactions);
}

TEST(Transactions, MariadbStatementsCommitWhenWholeAndRollBackOtherwise) {
    Database db = mariadb_database();
    db.url += "?allowMultiQueries=true";
    // The bridge's session by its server id, read through the bridge itself
    // (a statement that ends before the case's): other tests may hold
    // transactions of their own on the same server meanwhile.
    std::string session_id;
    const auto read_session_id = [&session_id](BridgeProcess& bridge) {
        std::uint64_t files = 0;
        ASSERT_TRUE(query(bridge.stub(), "select connection_id()").ok());
        ASSERT_TRUE(wait_finished(bridge.stub(), &files).ok());
        session_id = integer_lines(bridge, files);
        ASSERT_FALSE(session_id.empty());
        session_id.pop_back();  // the line's end
    };
    const auto open_transactions = [&session_id] {
        return std::stoi(run_mariadb(
            "select count(*) from information_schema.innodb_trx where trx_mysql_thread_id = " + session_id + ";"));
    };
    const std::vector<TransactionCase> cases = {
        {"a select", "select * from tx_end", true},
        {"a failing select", "select * from no_such_table", false},
        {"insert select failing on the third row", "insert into tx_end select if(seq = 3, 1, seq) from seq_1_to_5",
         false},
        {"an insert, then a failing statement", "insert into tx_end values (100); select * from no_such_table", false},
        {"an insert and a select", "insert into tx_end values (1); select * from tx_end", true},
        {"an insert", "insert into tx_end values (2)", true},
    };
    statements_end_their_transactions(db, "mysql", cases, &run_mariadb, open_transactions, read_session_id);
}

// A fetch closed before its end rolls back what its text did before.
TEST(Transactions, AFetchClosedBeforeItsEndIsRolledBack) {
    run_psql("drop table if exists tx_closed; create table tx_closed (id int);");
    BridgeProcess bridge;
    ASSERT_TRUE(configure(bridge.stub(), (bridge.work_dir() / "files").string(), "rows", 1000).ok());
    connect_to(bridge, postgres_database());
    ASSERT_TRUE(query(bridge.stub(), std::string("insert into tx_closed values (1); ") + big_result).ok());
    wait_for_files(bridge, 2);
    ASSERT_TRUE(close(bridge.stub()).ok());
    EXPECT_EQ(run_psql("select count(*) from tx_closed;"), "0\n");
}

// --- 4. texts of several statements ------------------------------------------------------

struct TextCase {
    const char* name;
    std::string sql;
    std::string rows;   // the rows psql would print; empty when it fails
    const char* error;  // what the error says; null when it succeeds
};

void run_texts(const Database& db, const std::string& data_source, const std::vector<TextCase>& cases) {
    BridgeOptions options;
    options.data_source = data_source;
    BridgeProcess bridge(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(configure(bridge.stub(), (bridge.work_dir() / "files").string(), "rows", 2).ok());
        connect_to(bridge, db);
        ASSERT_TRUE(query(bridge.stub(), c.sql).ok());
        std::uint64_t files = 0;
        const grpc::Status status = wait_finished(bridge.stub(), &files);
        if (c.error == nullptr) {
            ASSERT_TRUE(status.ok()) << status.error_message();
            EXPECT_EQ(integer_lines(bridge, files), c.rows);
        } else {
            EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
            EXPECT_NE(status.error_message().find(c.error), std::string::npos) << status.error_message();
        }
        ASSERT_TRUE(close(bridge.stub()).ok());
    }
}

TEST(SeveralStatements, PostgresUpdateCountsArePassedOverToTheFirstResultSet) {
    run_psql("drop table if exists multi; create table multi (id int); insert into multi values (1), (2), (3), (4);");
    const std::string select = "select id from multi order by id limit 3";
    const std::vector<TextCase> cases = {
        {"set", "set statement_timeout = 0; " + select, "1\n2\n3\n", nullptr},
        {"update", "update multi set id = id where id > 100; " + select, "1\n2\n3\n", nullptr},
        {"do", "do $$ begin perform 1; end $$; " + select, "1\n2\n3\n", nullptr},
        {"create temp table as",
         "create temp table m2 as select id * 10 as id from multi; select id from m2 order by id", "10\n20\n30\n40\n",
         nullptr},
        {"an update count after the rows", select + "; update multi set id = id where id > 100", "1\n2\n3\n", nullptr},
        {"two result sets", "select 1; select 2", "", "more than one result set"},
    };
    run_texts(postgres_database(), "postgresql", cases);
}

TEST(SeveralStatements, MariadbRunsThemOnlyWhereTheAddressAllowsIt) {
    run_mariadb(
        "drop table if exists multi; create table multi (id int); insert into multi values (1), (2), (3), (4);");
    const std::string select = "select id from multi order by id limit 3";
    Database allowing = mariadb_database();
    allowing.url += "?allowMultiQueries=true";
    run_texts(allowing, "mysql",
              {
                  {"set", "set @a = 1; " + select, "1\n2\n3\n", nullptr},
                  {"update", "update multi set id = id where id > 100; " + select, "1\n2\n3\n", nullptr},
                  {"two result sets", "select 1; select 2", "", "more than one result set"},
              });
    run_texts(mariadb_database(), "mysql",
              {
                  {"one statement", select + ";", "1\n2\n3\n", nullptr},
                  {"set", "set @a = 1; " + select, "", "allowMultiQueries=true"},
              });
}

}  // namespace
}  // namespace bridge_test
