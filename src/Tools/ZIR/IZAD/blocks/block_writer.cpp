#include "blocks/block_writer.h"

#include <stdexcept>
#include <utility>

namespace okt::duvovezar::rud::jdbc {

BlockWriter::BlockWriter(Write write) : BlockWriter() { begin(std::move(write)); }

BlockWriter::BlockWriter() : m_thread([this] { run(); }) {}

BlockWriter::~BlockWriter() {
    {
        const std::lock_guard lock(m_state.lock);
        m_state.closing = true;
    }
    m_state.changed.notify_all();
    m_thread.join();
}

void BlockWriter::begin(Write write) {
    std::unique_lock lock(m_state.lock);
    m_state.changed.wait(lock, [this] { return m_state.idle(); });
    m_state.write = std::move(write);
    m_state.error = nullptr;
}

void BlockWriter::settle() noexcept {
    std::unique_lock lock(m_state.lock);
    m_state.changed.wait(lock, [this] { return m_state.idle(); });
}

void BlockWriter::submit(proto::DataBlock& block, std::uint64_t rows, std::uint64_t total) {
    std::unique_lock lock(m_state.lock);
    wait_idle(lock);
    m_state.pending = &block;
    m_state.rows = rows;
    m_state.total = total;
    lock.unlock();
    m_state.changed.notify_all();
}

void BlockWriter::finish() {
    std::unique_lock lock(m_state.lock);
    wait_idle(lock);
}

void BlockWriter::wait_idle(std::unique_lock<std::mutex>& lock) {
    m_state.changed.wait(lock, [this] { return m_state.idle(); });
    if (m_state.error) {
        std::rethrow_exception(m_state.error);
    }
}

void BlockWriter::run() {
    std::unique_lock lock(m_state.lock);
    for (;;) {
        m_state.changed.wait(lock, [this] { return m_state.work_or_closing(); });
        if (m_state.idle()) {
            return;  // closing, and nothing left to write
        }
        proto::DataBlock& block = *m_state.pending;
        const std::uint64_t rows = m_state.rows;
        const std::uint64_t total = m_state.total;
        // begin() waits for an idle writer, so the function stays while it runs.
        const Write& write = m_state.write;
        // The write runs unlocked: the caller may wait in submit() meanwhile.
        lock.unlock();
        std::exception_ptr error;
        try {
            if (!write) {
                throw std::logic_error("block handed over before a run was begun");
            }
            write(block, rows, total);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !m_state.error) {
            m_state.error = error;
        }
        m_state.pending = nullptr;
        m_state.changed.notify_all();
    }
}

}  // namespace okt::duvovezar::rud::jdbc
