// The query command's side of the protocol against a scripted in-process
// bridge, for the answers a real bridge gives only by chance of timing.

#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "block_builder.h"
#include "client/bridge_client.h"
#include "client/fetch_directory.h"
#include "client/query_command.h"

namespace okt::duvovezar::rud::jdbc::client {
namespace {

namespace pb = ::okt::duvovezar::zir::izad::proto;
using test_support::BlockBuilder;

struct FetchAnswer {
    grpc::Status status;
    bool finished{false};
    std::uint64_t files{0};
};

// Writes its blocks when asked to query and answers fetch_status from a
// script; records what the client asked.
class ScriptedBridge final : public pb::JDBCBridge::Service {
public:
    std::vector<pb::DataBlock> blocks;
    pb::ColumnsInfoResponse columns;
    std::deque<FetchAnswer> answers;
    pb::ApplicationState state_after_connect{pb::Connected};
    // Answers a query that asks for it with the first block in the answer,
    // as a finished result of one block, and writes no file.
    bool answer_inline{false};

    std::vector<std::uint64_t> known_counts;
    std::vector<std::uint64_t> inline_bounds;
    std::vector<std::string> calls;

    grpc::Status heartbeat(grpc::ServerContext*, const google::protobuf::Empty*,
                           pb::HeartbeatResponse* response) override {
        const std::lock_guard lock(m_lock);
        response->set_state(m_state);
        return grpc::Status::OK;
    }

    grpc::Status set_configuration(grpc::ServerContext*, const pb::ConfigurationRequest* request,
                                   google::protobuf::Empty*) override {
        const std::lock_guard lock(m_lock);
        calls.push_back("set_configuration");
        m_directory = request->fetched_files_path();
        m_prefix = request->fetched_files_prefix();
        return grpc::Status::OK;
    }

    grpc::Status connect(grpc::ServerContext*, const pb::ConnectRequest*, google::protobuf::Empty*) override {
        const std::lock_guard lock(m_lock);
        calls.push_back("connect");
        m_state = state_after_connect;
        return grpc::Status::OK;
    }

    grpc::Status query(grpc::ServerContext*, const pb::QueryRequest* request, pb::QueryResponse* response) override {
        const std::lock_guard lock(m_lock);
        calls.push_back("query");
        inline_bounds.push_back(request->inline_block_bytes());
        if (answer_inline && request->inline_block_bytes() > 0) {
            response->mutable_status()->set_fetch_finished(true);
            response->mutable_status()->set_fetched_files(1);
            response->mutable_status()->set_inline_block(blocks.at(0).SerializeAsString());
            *response->mutable_columns() = columns;
            m_state = pb::Finished;
            return grpc::Status::OK;
        }
        for (std::size_t n = 0; n < blocks.size(); ++n) {
            std::ofstream out(m_directory + "/" + m_prefix + "." + std::to_string(n), std::ios::binary);
            blocks[n].SerializeToOstream(&out);
        }
        m_state = pb::Querying;
        return grpc::Status::OK;
    }

    grpc::Status columns_info(grpc::ServerContext*, const google::protobuf::Empty*,
                              pb::ColumnsInfoResponse* response) override {
        const std::lock_guard lock(m_lock);
        calls.push_back("columns_info");
        *response = columns;
        return grpc::Status::OK;
    }

    grpc::Status fetch_status(grpc::ServerContext*, const pb::FetchStatusRequest* request,
                              pb::FetchStatusResponse* response) override {
        const std::lock_guard lock(m_lock);
        calls.push_back("fetch_status");
        known_counts.push_back(request->known_count());
        if (answers.empty()) return {grpc::StatusCode::INTERNAL, "script exhausted"};
        const FetchAnswer answer = answers.front();
        if (answers.size() > 1) answers.pop_front();
        response->set_fetch_finished(answer.finished);
        response->set_fetched_files(answer.files);
        return answer.status;
    }

    grpc::Status close(grpc::ServerContext*, const google::protobuf::Empty*, google::protobuf::Empty*) override {
        const std::lock_guard lock(m_lock);
        calls.push_back("close");
        m_state = pb::Void;
        return grpc::Status::OK;
    }

private:
    std::mutex m_lock;
    pb::ApplicationState m_state{pb::Void};
    std::string m_directory;
    std::string m_prefix;
};

class QueryProtocol : public ::testing::Test {
protected:
    void start() {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("unix:" + socket(), grpc::InsecureServerCredentials());
        builder.RegisterService(&m_bridge);
        m_server = builder.BuildAndStart();
        ASSERT_NE(m_server, nullptr);
    }

    void TearDown() override {
        if (m_server) m_server->Shutdown();
    }

    std::string socket() const { return (m_dir.path() / "bridge.sock").string(); }

    std::string run(const QueryOptions& options) {
        BridgeClient client(socket(), std::chrono::seconds(30));
        std::ostringstream out;
        std::ostringstream progress;
        run_query(client, socket(), options, "pw", out, progress, false);
        return out.str();
    }

    static QueryOptions csv_options() {
        QueryOptions options;
        options.sql = "select n";
        options.format = OutputFormat::csv;
        return options;
    }

    // csv_options with the block files in a directory of the test's own.
    QueryOptions options_with_fetch_dir() const {
        QueryOptions options = csv_options();
        options.fetch_dir = m_dir.path() / "blocks";
        std::filesystem::create_directories(*options.fetch_dir);
        return options;
    }

    // One UINT32 column "n"; block k holds the single row k + 1.
    void script_blocks(std::size_t count) {
        auto* column = m_bridge.columns.add_columns();
        column->set_name("n");
        column->set_olap_type(pb::OKT_TYPE_UINT32);
        for (std::size_t k = 0; k < count; ++k) {
            BlockBuilder builder(1);
            builder.uint32({static_cast<std::uint32_t>(k + 1)});
            m_bridge.blocks.push_back(builder.block());
        }
    }

    FetchDirectory m_dir = FetchDirectory::temporary();
    ScriptedBridge m_bridge;
    std::unique_ptr<grpc::Server> m_server;
};

// A finished answer may carry a count read just before the last file was
// counted; the client asks once more before it trusts the end.
TEST_F(QueryProtocol, EndIsTrustedOnlyWithoutNewFiles) {
    script_blocks(3);
    m_bridge.answers = {{grpc::Status::OK, false, 1}, {grpc::Status::OK, true, 2}, {grpc::Status::OK, true, 3}};
    start();
    EXPECT_EQ(run(csv_options()), "n\r\n1\r\n2\r\n3\r\n");
    EXPECT_EQ(m_bridge.known_counts, (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(m_bridge.calls.back(), "close");
}

// The descriptions are asked for only once a file exists or the fetch has
// ended: before that the bridge would hold the call until the query has run.
TEST_F(QueryProtocol, ColumnsAreAskedForOnceTheFirstBlockExists) {
    script_blocks(1);
    m_bridge.answers = {{grpc::Status::OK, false, 0}, {grpc::Status::OK, false, 0}, {grpc::Status::OK, true, 1}};
    start();
    EXPECT_EQ(run(csv_options()), "n\r\n1\r\n");
    EXPECT_THAT(m_bridge.calls,
                ::testing::ElementsAre("set_configuration", "connect", "query", "fetch_status", "fetch_status",
                                       "fetch_status", "columns_info", "fetch_status", "close"));
}

TEST_F(QueryProtocol, FailedFetchIsReportedAndTheSessionClosed) {
    script_blocks(1);
    m_bridge.answers = {{grpc::Status::OK, false, 1},
                        {grpc::Status(grpc::StatusCode::INTERNAL, "fetch failed [relation does not exist]"), false, 0}};
    start();
    try {
        static_cast<void>(run(csv_options()));
        FAIL() << "the failure was not reported";
    } catch (const RpcError& e) {
        EXPECT_EQ(e.code(), grpc::StatusCode::INTERNAL);
        EXPECT_STREQ(e.what(), "fetch_status failed [INTERNAL]: fetch failed [relation does not exist]");
    }
    EXPECT_EQ(m_bridge.calls.back(), "close");
}

// connect answers OK also when the driver made no connection.
TEST_F(QueryProtocol, ConnectWithoutConnectionStopsBeforeTheQuery) {
    m_bridge.state_after_connect = pb::Void;
    start();
    EXPECT_THAT([&] { static_cast<void>(run(csv_options())); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq(
                    "the bridge did not connect to the database [it is idle, no database connection]")));
    EXPECT_THAT(m_bridge.calls, ::testing::ElementsAre("set_configuration", "connect"));
}

TEST_F(QueryProtocol, BlockFilesInAGivenDirectoryGoUnlessKept) {
    script_blocks(2);
    m_bridge.answers = {{grpc::Status::OK, true, 2}};
    start();
    QueryOptions options = options_with_fetch_dir();
    EXPECT_EQ(run(options), "n\r\n1\r\n2\r\n");
    EXPECT_TRUE(std::filesystem::is_empty(*options.fetch_dir));

    options.keep_files = true;
    EXPECT_EQ(run(options), "n\r\n1\r\n2\r\n");
    EXPECT_TRUE(std::filesystem::exists(*options.fetch_dir / "block.0"));
    EXPECT_TRUE(std::filesystem::exists(*options.fetch_dir / "block.1"));
}

// A result of one block in the query's answer is printed from there, with no
// file and no further call; files asked to be kept are asked for as files.
TEST_F(QueryProtocol, BlockInTheAnswerIsPrintedUnlessFilesAreKept) {
    script_blocks(1);
    m_bridge.answer_inline = true;
    m_bridge.answers = {{grpc::Status::OK, true, 1}};
    start();
    QueryOptions options = options_with_fetch_dir();
    EXPECT_EQ(run(options), "n\r\n1\r\n");
    EXPECT_THAT(m_bridge.calls, ::testing::ElementsAre("set_configuration", "connect", "query", "close"));
    EXPECT_TRUE(std::filesystem::is_empty(*options.fetch_dir));

    options.keep_files = true;
    EXPECT_EQ(run(options), "n\r\n1\r\n");
    EXPECT_THAT(m_bridge.inline_bounds, ::testing::ElementsAre(::testing::Gt(0U), 0U));
    EXPECT_TRUE(std::filesystem::exists(*options.fetch_dir / "block.0"));
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc::client
