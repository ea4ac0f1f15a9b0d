#pragma once
// Writes full blocks on a thread of its own while the fetch thread fills the
// next one, so serialization and file I/O stay off the reading path.
//
// A writer outlives the fetches of a session: begin() starts a fetch's run
// of blocks with its Write function and forgets the error of the run before,
// so that a statement costs no thread of its own. settle() ends a run that is
// being left on an error: the block in flight is written before the caller's
// blocks go away.
//
// One block at a time is in flight: submit() waits until the previous block
// is written before it hands the next one over. The writer keeps a pointer to
// the handed-over block, which must outlive the writer. A failed write is
// reported by the next submit() or finish() (and by every call after it); a
// submit() that reports it does not take its own block. The destructor writes a block still
// in flight (it is complete), then ends the thread; a failure there is lost,
// as the caller is already leaving on another error or has called finish().
//
// Threads: one caller thread calls submit() and finish(); the writer thread
// runs the Write function. The state lock guards the Write function, the
// handed-over block, its counts, the closing flag and the run's first write
// error.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "proto.h"

namespace okt::duvovezar::rud::jdbc {

class BlockWriter {
public:
    // Writes one block: `rows` in it, `total` rows of the fetch so far.
    using Write = std::function<void(proto::DataBlock& block, std::uint64_t rows, std::uint64_t total)>;

    // A writer for one run, begun at once.
    explicit BlockWriter(Write write);
    // A writer whose first run is begun by begin().
    BlockWriter();
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Starts a run with `write`: waits until the previous run's block in
    // flight is written, then forgets that run's error.
    void begin(Write write);
    // Waits until the block in flight is written, reporting nothing: for a
    // caller that leaves a run on another error.
    void settle() noexcept;
    // Hands `block` over for writing once the previous block is written.
    // Throws the error of an earlier write instead, without handing it over.
    void submit(proto::DataBlock& block, std::uint64_t rows, std::uint64_t total);
    // Waits until every handed-over block is written; throws the error of a
    // failed write.
    void finish();

private:
    // What the two threads share, under `lock`.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        Write write;                         // of the current run; replaced only while idle
        proto::DataBlock* pending{nullptr};  // handed over and not yet written
        std::uint64_t rows{0};
        std::uint64_t total{0};
        bool closing{false};       // the destructor runs: end once nothing is pending
        std::exception_ptr error;  // the first failed write

        // Wait predicates; call with `lock` held.
        [[nodiscard]] bool idle() const { return pending == nullptr; }
        [[nodiscard]] bool work_or_closing() const { return pending != nullptr || closing; }
    };

    void wait_idle(std::unique_lock<std::mutex>& lock);
    void run();

    State m_state;
    std::thread m_thread;  // last: starts once everything above exists
};

}  // namespace okt::duvovezar::rud::jdbc
