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
// Threads: one caller thread at a time calls begin(), submit(), settle() and
// finish(); the writer's HandoffThread (basic_utils/handoff_thread.h) runs
// the Write function, whose lock orders the hand-over. The Write function is
// replaced only while the writer is idle.

#include <cstdint>
#include <functional>

#include "basic_utils/handoff_thread.h"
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
    // Of the current run; replaced only while the thread is idle, read by the
    // jobs it runs.
    Write m_write;
    basic_utils::HandoffThread m_thread;  // last: its destructor lets the block in flight be written
};

}  // namespace okt::duvovezar::rud::jdbc
