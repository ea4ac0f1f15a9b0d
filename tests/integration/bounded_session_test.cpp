// Bounds a client can rely on, against the real PostgreSQL: a fetch writes
// no more block files ahead of its reader than the reader allowed, and a
// session nobody calls any more is closed after the idle time-out while a
// reader that polls keeps its own.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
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

constexpr const char* prefix = "block";

// Every entry of the directory, finished block files and files still being
// written alike.
std::size_t entries_in(const fs::path& directory) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) {
        ++count;
    }
    return count;
}

std::uint64_t files_written(proto::JDBCBridge::Stub& stub) {
    proto::FetchStatusResponse response;
    // 0 acknowledges nothing: the answer comes at once once any file exists.
    EXPECT_TRUE(fetch_status(stub, 0, &response).ok());
    return response.fetched_files();
}

class WriteAhead : public ::testing::Test {
protected:
    void start(std::uint64_t max_files_ahead, std::uint64_t rows) {
        const Database db = postgres_database();
        ASSERT_TRUE(configure(stub(), m_files.string(), prefix, 1000, 4096, 0, max_files_ahead).ok());
        ASSERT_TRUE(connect(stub(), db.url, db.login, db.password).ok());
        ASSERT_TRUE(query(stub(), fmt::format("select g, md5(g::text) from generate_series(1, {}) g", rows)).ok());
    }

    proto::JDBCBridge::Stub& stub() { return m_bridge.stub(); }

    BridgeProcess m_bridge;
    const fs::path m_files = m_bridge.work_dir() / "files";
    const fs::path m_taken = m_bridge.work_dir() / "taken";
};

// A reader that stops reading holds the fetch at the bound; one that reads
// slowly, file by file, never finds more than the bound plus the file being
// written; the result is whole and in order.
TEST_F(WriteAhead, FilesOnDiskNeverExceedTheBoundPlusOne) {
    constexpr std::uint64_t bound = 3;
    constexpr std::uint64_t rows = 60000;
    start(bound, rows);
    ASSERT_TRUE(eventually([&] { return files_written(stub()) >= bound; }, 60s));
    // Nothing acknowledged: the fetch waits at the bound however long the reader pauses.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(files_written(stub()), bound);
    EXPECT_LE(entries_in(m_files), bound + 1);

    fs::create_directories(m_taken);
    std::uint64_t known = 0;
    std::size_t most_on_disk = 0;
    for (;;) {
        proto::FetchStatusResponse response;
        ASSERT_TRUE(fetch_status(stub(), known, &response).ok());
        const bool grew = response.fetched_files() > known;
        for (; known < response.fetched_files(); ++known) {
            most_on_disk = std::max(most_on_disk, entries_in(m_files));
            const std::string name = fmt::format("{}.{}", prefix, known);
            fs::rename(m_files / name, m_taken / name);
        }
        if (response.fetch_finished() && !grew) {
            break;
        }
    }
    EXPECT_LE(most_on_disk, bound + 1);
    EXPECT_EQ(known, rows / 1000);
    std::uint64_t total = 0;
    for (const proto::DataBlock& block : read_blocks(m_taken, prefix, known)) {
        EXPECT_EQ(block.rows(), 1000U);
        total += block.rows();
    }
    EXPECT_EQ(total, rows);
    ASSERT_TRUE(close(stub()).ok());
}

// 0 keeps the earlier behaviour: the whole result is written whether read or not.
TEST_F(WriteAhead, ZeroWritesEverythingWithoutWaitingForTheReader) {
    start(0, 20000);
    std::uint64_t files = 0;
    ASSERT_TRUE(wait_finished(stub(), &files).ok());
    EXPECT_EQ(files, 20U);
    EXPECT_EQ(entries_in(m_files), 20U);
    ASSERT_TRUE(close(stub()).ok());
}

// A fetch waiting for its reader is woken by close and by the stop: neither
// hangs, the fetch ends as stopped, and no statement is left in the database.
TEST_F(WriteAhead, WaitingFetchEndsOnCloseAndOnTheStop) {
    for (const bool by_stop : {false, true}) {
        SCOPED_TRACE(by_stop ? "stop" : "close");
        start(1, 1000000);
        ASSERT_TRUE(eventually([&] { return files_written(stub()) >= 1; }, 60s));
        if (by_stop) {
            m_bridge.signal(SIGTERM);
            EXPECT_EQ(m_bridge.wait_exit(), 0) << m_bridge.log();
            break;
        }
        ASSERT_TRUE(close(stub()).ok());
        EXPECT_EQ(state_of(m_bridge), proto::Void);
        fs::remove_all(m_files);
    }
    EXPECT_TRUE(eventually([] { return running_postgres_statements("generate_series(1, 1000000)") == 0; }, 30s));
}

// The directory removed under a waiting fetch: the next file cannot be
// written, and the fetch fails instead of looking finished.
TEST_F(WriteAhead, DirectoryRemovedUnderAWaitingFetchFailsIt) {
    start(1, 100000);
    ASSERT_TRUE(eventually([&] { return files_written(stub()) >= 1; }, 60s));
    fs::remove_all(m_files);
    proto::FetchStatusResponse response;
    grpc::Status status;
    // Acknowledging the file lets the fetch try the next one.
    ASSERT_TRUE(eventually(
        [&] {
            status = fetch_status(stub(), 1, &response);
            return !status.ok() || response.fetch_finished();
        },
        60s));
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL) << status.error_message();
    EXPECT_NE(status.error_message().find("fetch failed"), std::string::npos) << status.error_message();
    ASSERT_TRUE(close(stub()).ok());
}

// --- the idle time-out ---------------------------------------------------------

constexpr const char* closed_line = "Closing the session: no call from any client for 4 s";

class IdleSession : public ::testing::Test {
protected:
    // The state through the log only: a heartbeat is a call and would keep
    // the session.
    bool closed_for_idleness() const { return m_bridge.log().find(closed_line) != std::string::npos; }

    static BridgeOptions idle_options() {
        BridgeOptions options;
        options.config_lines = {"app.session_idle_timeout_sec = 4"};
        return options;
    }

    BridgeProcess m_bridge{idle_options()};
    const fs::path m_files = m_bridge.work_dir() / "files";
};

// A client that connected, queried, read part of a result and vanished: its
// session is closed, its statement stopped, and the next client is served.
TEST_F(IdleSession, AbandonedSessionIsClosedAndTheBridgeServesTheNextClient) {
    const Database db = postgres_database();
    auto& stub = m_bridge.stub();
    ASSERT_TRUE(configure(stub, m_files.string(), prefix, 1000, 4096, 0, 1).ok());
    ASSERT_TRUE(connect(stub, db.url, db.login, db.password).ok());
    ASSERT_TRUE(query(stub, "select g from generate_series(1, 1000001) g").ok());
    ASSERT_TRUE(eventually([&] { return files_written(stub) >= 1; }, 60s));

    ASSERT_TRUE(eventually([&] { return closed_for_idleness(); }, 60s)) << m_bridge.log();
    // The reason is logged first, then the session is ended.
    ASSERT_TRUE(eventually(
        [&] { return m_bridge.log().find("Closed the idle session; the bridge is idle again") != std::string::npos; },
        60s))
        << m_bridge.log();
    EXPECT_NE(m_bridge.log().find("[state 'Querying']"), std::string::npos) << m_bridge.log();
    EXPECT_EQ(state_of(m_bridge), proto::Void);
    EXPECT_TRUE(eventually([] { return running_postgres_statements("generate_series(1, 1000001)") == 0; }, 30s));
    // The next client is not refused.
    EXPECT_TRUE(configure(stub, m_files.string(), prefix).ok());
    EXPECT_TRUE(connect(stub, db.url, db.login, db.password).ok());
    ASSERT_TRUE(close(stub).ok());
}

// A reader that keeps polling, even without reading anything new, keeps its
// session past the time-out; so does a connected client's heartbeat.
TEST_F(IdleSession, ReaderThatPollsKeepsItsSession) {
    const Database db = postgres_database();
    auto& stub = m_bridge.stub();
    ASSERT_TRUE(configure(stub, m_files.string(), prefix, 1000, 4096, 0, 1).ok());
    ASSERT_TRUE(connect(stub, db.url, db.login, db.password).ok());
    // Heartbeats for longer than the time-out.
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(state_of(m_bridge), proto::Connected);
    }
    ASSERT_TRUE(query(stub, "select g from generate_series(1, 8000) g").ok());
    std::uint64_t known = 0;
    for (;;) {
        // A slow reader: a pause of a quarter of the time-out before each
        // receipt, the whole read longer than the time-out.
        std::this_thread::sleep_for(1s);
        proto::FetchStatusResponse response;
        const grpc::Status status = fetch_status(stub, known, &response);
        ASSERT_TRUE(status.ok()) << status.error_message();
        const bool grew = response.fetched_files() > known;
        known = response.fetched_files();
        if (response.fetch_finished() && !grew) {
            break;
        }
    }
    EXPECT_EQ(known, 8U);
    EXPECT_FALSE(closed_for_idleness()) << m_bridge.log();
    ASSERT_TRUE(close(stub).ok());
}

}  // namespace
}  // namespace bridge_test
