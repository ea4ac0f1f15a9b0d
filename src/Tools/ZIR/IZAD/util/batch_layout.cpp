/*
 * Validates a batch header once, then lets the reads advance m_next towards m_end, the limit each
 * is checked against.
 */
#include "util/batch_layout.h"

#include <stdexcept>

#include <fmt/format.h>

namespace okt::duvovezar::rud::jdbc::util {

RowBatch::RowBatch(const std::byte* data, std::size_t capacity) : m_next(data), m_end(data) {
    if (data == nullptr || capacity < batch_header_bytes) {
        throw std::runtime_error(fmt::format("row batch too small for its header [capacity {}]", capacity));
    }
    std::int32_t rows = 0;
    std::int32_t used = 0;
    std::memcpy(&rows, data, sizeof rows);
    std::memcpy(&used, data + sizeof rows, sizeof used);
    // The used count includes the header, so 8 with zero rows is a valid empty batch, while 7 or
    // capacity + 1 throws.
    if (rows < 0 || used < static_cast<std::int32_t>(batch_header_bytes) || static_cast<std::size_t>(used) > capacity) {
        throw std::runtime_error(
            fmt::format("malformed row batch header [rows {}, bytes {}, capacity {}]", rows, used, capacity));
    }
    m_rows = static_cast<std::uint32_t>(rows);
    m_next = data + batch_header_bytes;
    // Measured from data, not from the first row: used 20 leaves 12 bytes of cells.
    m_end = data + used;
}

void RowBatch::overrun() { throw std::runtime_error("malformed row batch [a cell runs past its end]"); }

std::string_view RowBatch::string() {
    const std::int32_t length = int32();
    if (length < 0 || static_cast<std::size_t>(m_end - m_next) < static_cast<std::size_t>(length)) {
        overrun();
    }
    // The view points into the batch buffer without copying, so it must not outlive that buffer or
    // its current contents.
    const std::string_view text(reinterpret_cast<const char*>(m_next), static_cast<std::size_t>(length));
    m_next += length;
    return text;
}

}  // namespace okt::duvovezar::rud::jdbc::util
