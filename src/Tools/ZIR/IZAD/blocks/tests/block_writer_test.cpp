#include "blocks/block_writer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using okt::duvovezar::rud::jdbc::BlockWriter;
namespace proto = okt::duvovezar::rud::jdbc::proto;

struct Written {
    const proto::DataBlock* block;
    std::uint64_t rows;
    std::uint64_t total;
    bool operator==(const Written&) const = default;
};

// A Write that records what it was given, optionally waits for a gate before
// it returns, and throws for the calls listed in `failing` (0-based).
class RecordingWrite {
public:
    explicit RecordingWrite(std::vector<int> failing = {}) : m_failing(std::move(failing)) {}

    BlockWriter::Write function() {
        return [this](proto::DataBlock& block, std::uint64_t rows, std::uint64_t total) {
            const int call = m_calls.fetch_add(1);
            if (m_gated) {
                m_gate.wait();
            }
            {
                const std::lock_guard lock(m_lock);
                m_written.push_back({&block, rows, total});
            }
            for (const int failing : m_failing) {
                if (failing == call) {
                    throw std::runtime_error("No space left on device [call " + std::to_string(call) + "]");
                }
            }
        };
    }

    // Later writes wait until open_gate().
    void close_gate() { m_gated = true; }
    void open_gate() { m_open.set_value(); }
    int calls() const { return m_calls.load(); }
    std::vector<Written> written() const {
        const std::lock_guard lock(m_lock);
        return m_written;
    }

private:
    std::vector<int> m_failing;
    std::atomic<bool> m_gated{false};
    std::promise<void> m_open;
    std::shared_future<void> m_gate{m_open.get_future().share()};
    std::atomic<int> m_calls{0};
    mutable std::mutex m_lock;
    std::vector<Written> m_written;
};

// The fetch's use: two blocks alternate, each handed over once full.
TEST(BlockWriter, WritesEveryHandedOverBlockInOrder) {
    RecordingWrite write;
    std::array<proto::DataBlock, 2> blocks;
    std::vector<Written> expected;
    {
        BlockWriter writer(write.function());
        std::uint64_t total = 0;
        for (std::uint64_t i = 0; i < 5; ++i) {
            const std::uint64_t rows = 10 + i;
            total += rows;
            proto::DataBlock& block = blocks[i % 2];
            writer.submit(block, rows, total);
            expected.push_back({&block, rows, total});
        }
        writer.finish();
        EXPECT_EQ(write.written(), expected);
    }
    EXPECT_EQ(write.written(), expected) << "the destructor wrote something again";
}

// The caller refills a block as soon as the next hand-over returns: that
// must not happen while the block is still being written.
TEST(BlockWriter, HandOverWaitsUntilThePreviousBlockIsWritten) {
    RecordingWrite write;
    write.close_gate();
    std::array<proto::DataBlock, 2> blocks;
    BlockWriter writer(write.function());
    writer.submit(blocks[0], 1, 1);

    std::atomic<bool> second_taken{false};
    std::thread caller([&] {
        writer.submit(blocks[1], 2, 3);
        second_taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second_taken.load()) << "the second block was taken while the first was being written";
    EXPECT_TRUE(write.written().empty());

    write.open_gate();
    caller.join();
    EXPECT_TRUE(second_taken.load());
    writer.finish();
    EXPECT_EQ(write.written(), (std::vector<Written>{{&blocks[0], 1, 1}, {&blocks[1], 2, 3}}));
}

// A failed write is thrown at the caller's next hand-over or at finish(),
// and at every call after it; the block of a refused hand-over is not written.
TEST(BlockWriter, WriteErrorSurfacesAtTheNextCall) {
    const std::string error = "No space left on device [call 0]";
    struct Case {
        const char* name;
        bool next_is_submit;
    };
    for (const Case& c : {Case{"next submit", true}, Case{"finish", false}}) {
        SCOPED_TRACE(c.name);
        RecordingWrite write({0});
        std::array<proto::DataBlock, 2> blocks;
        BlockWriter writer(write.function());
        writer.submit(blocks[0], 4, 4);
        if (c.next_is_submit) {
            try {
                writer.submit(blocks[1], 4, 8);
                ADD_FAILURE() << "the hand-over after a failed write succeeded";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), error);
            }
        }
        try {
            writer.finish();
            ADD_FAILURE() << "finish() after a failed write succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), error);
        }
        EXPECT_THROW(writer.submit(blocks[1], 4, 8), std::runtime_error) << "the error is not kept";
        EXPECT_EQ(write.written(), (std::vector<Written>{{&blocks[0], 4, 4}}));
        EXPECT_EQ(write.calls(), 1);
    }
}

// The fetch leaves by an exception without finish(): the block it handed
// over is complete and is still written before the writer is gone.
TEST(BlockWriter, DestructorWritesTheBlockInFlight) {
    RecordingWrite write;
    write.close_gate();
    proto::DataBlock block;
    std::thread opener;
    {
        BlockWriter writer(write.function());
        writer.submit(block, 7, 7);
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            write.open_gate();
        });
    }
    EXPECT_EQ(write.written(), (std::vector<Written>{{&block, 7, 7}}));
    opener.join();
}

// Right after a hand-over the writer thread may not have taken the block
// yet; the destructor writes it all the same, and a failure there does not
// escape the destructor.
TEST(BlockWriter, DestructorDrainsWithoutThrowing) {
    for (const std::vector<int>& failing : {std::vector<int>{}, std::vector<int>{1}}) {
        SCOPED_TRACE(failing.empty() ? "writes succeed" : "the last write fails");
        RecordingWrite write(failing);
        std::array<proto::DataBlock, 2> blocks;
        EXPECT_NO_THROW({
            BlockWriter writer(write.function());
            writer.submit(blocks[0], 3, 3);
            writer.submit(blocks[1], 2, 5);
        });
        EXPECT_EQ(write.written(), (std::vector<Written>{{&blocks[0], 3, 3}, {&blocks[1], 2, 5}}));
    }
}

// One writer serves the fetches of a session: a run left on an error has
// its block in flight written by settle(), and the next run writes with its
// own function, the failure of the run before forgotten.
TEST(BlockWriter, NextRunStartsCleanAfterAFailedOne) {
    RecordingWrite failing({0});
    failing.close_gate();
    RecordingWrite next;
    std::array<proto::DataBlock, 2> blocks;
    BlockWriter writer;
    writer.begin(failing.function());
    writer.submit(blocks[0], 1, 1);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        failing.open_gate();
    });
    writer.settle();
    opener.join();
    EXPECT_EQ(failing.written(), (std::vector<Written>{{&blocks[0], 1, 1}})) << "settle() returned before the write";

    writer.begin(next.function());
    writer.submit(blocks[1], 2, 2);
    EXPECT_NO_THROW(writer.finish());
    EXPECT_EQ(next.written(), (std::vector<Written>{{&blocks[1], 2, 2}}));
    EXPECT_EQ(failing.calls(), 1);
}

}  // namespace
