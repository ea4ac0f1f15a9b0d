#include "blocks/block_writer.h"

#include <stdexcept>
#include <utility>

namespace okt::duvovezar::rud::jdbc {

BlockWriter::BlockWriter(Write write) : BlockWriter() { begin(std::move(write)); }

BlockWriter::BlockWriter() = default;

BlockWriter::~BlockWriter() = default;

void BlockWriter::begin(Write write) {
    // Idle once it returns, and only this thread hands work over: the jobs
    // of the new run see the new function.
    m_thread.begin();
    m_write = std::move(write);
}

void BlockWriter::settle() noexcept { m_thread.settle(); }

void BlockWriter::submit(proto::DataBlock& block, std::uint64_t rows, std::uint64_t total) {
    m_thread.submit([this, &block, rows, total] {
        if (!m_write) {
            throw std::logic_error("block handed over before a run was begun");
        }
        m_write(block, rows, total);
    });
}

void BlockWriter::finish() { m_thread.finish(); }

}  // namespace okt::duvovezar::rud::jdbc
