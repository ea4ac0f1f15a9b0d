#include "classes/connector_row_reader.h"

#include <stdexcept>

#include <fmt/format.h>

namespace okt::duvovezar::rud::jdbc::classes {

namespace {

constexpr std::size_t batch_header_bytes = 8;

}  // namespace

RowBatch::RowBatch(const std::byte* data, std::size_t capacity) : m_next(data), m_end(data) {
    if (data == nullptr || capacity < batch_header_bytes) {
        throw std::runtime_error(fmt::format("row batch too small for its header [capacity {}]", capacity));
    }
    std::int32_t rows = 0;
    std::int32_t used = 0;
    std::memcpy(&rows, data, sizeof rows);
    std::memcpy(&used, data + sizeof rows, sizeof used);
    if (rows < 0 || used < static_cast<std::int32_t>(batch_header_bytes) ||
        static_cast<std::size_t>(used) > capacity) {
        throw std::runtime_error(
            fmt::format("malformed row batch header [rows {}, bytes {}, capacity {}]", rows, used, capacity));
    }
    m_rows = static_cast<std::uint32_t>(rows);
    m_next = data + batch_header_bytes;
    m_end = data + used;
}

void RowBatch::overrun() { throw std::runtime_error("malformed row batch [a cell runs past its end]"); }

std::string_view RowBatch::string() {
    const std::int32_t length = int32();
    if (length < 0 || static_cast<std::size_t>(m_end - m_next) < static_cast<std::size_t>(length)) {
        overrun();
    }
    const std::string_view text(reinterpret_cast<const char*>(m_next), static_cast<std::size_t>(length));
    m_next += length;
    return text;
}

ConnectorRowReader::ConnectorRowReader(const JDBCBridgeConnector& connector)
    : m_meta(connector.m_connector_meta.read()),
      m_throwable(connector.m_throwable_meta.read()),
      m_decorator(connector.m_env, *m_throwable),
      m_object(connector.m_object) {}

void ConnectorRowReader::prepare_batches(const std::string& kinds) {
    m_decorator.call_void_method(m_object, m_meta->prepare_batches, kinds);
}

RowBatch ConnectorRowReader::fetch_batch(std::int32_t max_rows, std::int32_t max_bytes) {
    const jni::DirectBuffer buffer = m_decorator.call_direct_buffer_method(m_object, m_meta->fetch_batch, max_rows,
                                                                          max_bytes);
    return {buffer.data, buffer.capacity};
}

bool ConnectorRowReader::was_null() { return m_decorator.call_boolean_method(m_object, m_meta->was_null); }

bool ConnectorRowReader::fetch_next() { return m_decorator.call_boolean_method(m_object, m_meta->fetch_next); }

std::optional<std::int32_t> ConnectorRowReader::get_int(std::int32_t column) {
    const std::int32_t value = m_decorator.call_int_method(m_object, m_meta->get_int, column);
    return was_null() ? std::nullopt : std::optional(value);
}

std::optional<std::int64_t> ConnectorRowReader::get_long(std::int32_t column) {
    const std::int64_t value = m_decorator.call_long_method(m_object, m_meta->get_long, column);
    return was_null() ? std::nullopt : std::optional(value);
}

std::optional<double> ConnectorRowReader::get_double(std::int32_t column) {
    const double value = m_decorator.call_double_method(m_object, m_meta->get_double, column);
    return was_null() ? std::nullopt : std::optional(value);
}

std::optional<std::chrono::milliseconds> ConnectorRowReader::get_date(std::int32_t column) {
    const std::int64_t value = m_decorator.call_long_method(m_object, m_meta->get_date, column);
    return was_null() ? std::nullopt : std::optional(std::chrono::milliseconds(value));
}

std::optional<std::chrono::milliseconds> ConnectorRowReader::get_timestamp(std::int32_t column) {
    const std::int64_t value = m_decorator.call_long_method(m_object, m_meta->get_timestamp, column);
    return was_null() ? std::nullopt : std::optional(std::chrono::milliseconds(value));
}

bool ConnectorRowReader::get_string(std::int32_t column, std::string& out) {
    m_decorator.call_string_method_into(out, m_object, m_meta->get_string, column);
    if (was_null()) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace okt::duvovezar::rud::jdbc::classes
