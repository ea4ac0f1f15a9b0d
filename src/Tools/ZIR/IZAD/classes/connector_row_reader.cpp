/*
 * Forwards row reads to the connector's Java object through the decorator, using the method
 * metadata locked at construction. Each cell getter is followed at once by was_null, so a cell
 * costs two calls into Java where a batch costs one for many rows.
 */
#include "classes/connector_row_reader.h"

namespace okt::duvovezar::rud::jdbc::classes {

// The decorator is built from the Throwable metadata, so that lock must be held first; members are
// initialised in the order the class declares them.
ConnectorRowReader::ConnectorRowReader(const JDBCBridgeConnector& connector)
    : m_meta(connector.m_connector_meta.read()),
      m_throwable(connector.m_throwable_meta.read()),
      m_decorator(connector.m_env, *m_throwable),
      m_object(connector.m_object) {}

void ConnectorRowReader::prepare_batches(const std::string& kinds) {
    m_decorator.call(m_object, m_meta->prepare_batches, kinds);
}

RowBatch ConnectorRowReader::fetch_batch(std::int32_t max_rows, std::int32_t max_bytes) {
    const jni::DirectBuffer buffer = m_decorator.call(m_object, m_meta->fetch_batch, max_rows, max_bytes);
    return {buffer.data, buffer.capacity};
}

bool ConnectorRowReader::was_null() { return m_decorator.call(m_object, m_meta->was_null); }

bool ConnectorRowReader::fetch_next() { return m_decorator.call(m_object, m_meta->fetch_next); }

template <typename Method>
std::optional<typename Method::result_type> ConnectorRowReader::nullable(const Method& getter, std::int32_t column) {
    // The getter must run before was_null, which reports on the cell read last; no other read may
    // come between them.
    const auto value = m_decorator.call(m_object, getter, column);
    return was_null() ? std::nullopt : std::optional(value);
}

std::optional<std::int32_t> ConnectorRowReader::get_int(std::int32_t column) {
    return nullable(m_meta->get_int, column);
}

std::optional<std::int64_t> ConnectorRowReader::get_long(std::int32_t column) {
    return nullable(m_meta->get_long, column);
}

std::optional<double> ConnectorRowReader::get_double(std::int32_t column) {
    return nullable(m_meta->get_double, column);
}

std::optional<std::chrono::milliseconds> ConnectorRowReader::get_date(std::int32_t column) {
    const auto count = nullable(m_meta->get_date, column);
    // This tests presence, not value: a count of 0 is 1970-01-01 and stays distinct from NULL.
    return count ? std::optional(std::chrono::milliseconds(*count)) : std::nullopt;
}

std::optional<std::chrono::milliseconds> ConnectorRowReader::get_timestamp(std::int32_t column) {
    const auto count = nullable(m_meta->get_timestamp, column);
    return count ? std::optional(std::chrono::milliseconds(*count)) : std::nullopt;
}

bool ConnectorRowReader::get_string(std::int32_t column, std::string& out) {
    m_decorator.call_into(out, m_object, m_meta->get_string, column);
    // An empty string and NULL both leave the output empty, so only the returned flag tells them
    // apart.
    if (was_null()) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace okt::duvovezar::rud::jdbc::classes
