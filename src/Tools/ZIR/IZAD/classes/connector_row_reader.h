#pragma once
// The row-reading side of the connector, for the fetch loop.
//
// Two ways to read, chosen by what the connector class offers:
//   - in batches (prepareBatches, fetchBatch): one JNI call fills a direct
//     buffer with up to N rows of every column, which RowBatch decodes;
//   - cell by cell (fetch_next, a getter and wasNull per cell), for a
//     connector class written to the twenty methods alone.
// Every call goes through the one checked path (EnvDecorator): a pending Java
// exception is cleared and thrown as a C++ error, every local reference is
// owned and deleted.
//
// A JDBCBridgeConnector operation locks both metadata holders on every call;
// the reader holds their read locks (connector first, as the getters take
// them) for its whole life instead. A reader belongs to the thread of its
// connector's environment and must not outlive the connector. While it lives
// the metadata holders cannot be written; they are only written at start-up
// and shut-down, when no fetch runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "basic_utils/lockable.h"
#include "classes/jdbc_bridge_connector.h"
#include "classes/jdbc_bridge_connector_meta.h"
#include "classes/throwable_meta.h"
#include "jni/env_decorator.h"
#include "jni/environment.h"

namespace okt::duvovezar::rud::jdbc::classes {

// What a batch holds for one column: the getter whose value it carries.
enum class BatchKind : char {
    int32 = 'I',      // getInt
    int64 = 'J',      // getLong
    float64 = 'D',    // getDouble
    string = 'S',     // getString, as standard UTF-8
    date = 'd',       // getDate, milliseconds
    timestamp = 't',  // getTimestamp, milliseconds
};

// Sequential reader of one batch as fetchBatch lays it out: after the header
// (int row count, int bytes used), row after row and column after column, a
// presence byte (0: NULL) followed, when present, by the value in native byte
// order: int32, int64 or double, a string as an int32 byte count and its bytes,
// a date or time stamp as int64 milliseconds. Reading past the bytes the
// header declares throws, so a malformed batch cannot read foreign memory.
class RowBatch {
public:
    RowBatch(const std::byte* data, std::size_t capacity);

    [[nodiscard]] std::uint32_t rows() const noexcept { return m_rows; }

    // The next cell's presence byte.
    bool present() { return take<std::uint8_t>() != 0; }
    std::int32_t int32() { return take<std::int32_t>(); }
    std::int64_t int64() { return take<std::int64_t>(); }
    double float64() { return take<double>(); }
    std::string_view string();
    // True when every declared byte has been read.
    [[nodiscard]] bool consumed() const noexcept { return m_next == m_end; }

private:
    [[noreturn]] static void overrun();

    template <typename T>
    T take() {
        if (static_cast<std::size_t>(m_end - m_next) < sizeof(T)) {
            overrun();
        }
        T value;
        std::memcpy(&value, m_next, sizeof(T));
        m_next += sizeof(T);
        return value;
    }

    const std::byte* m_next;
    const std::byte* m_end;
    std::uint32_t m_rows{0};
};

class ConnectorRowReader {
public:
    explicit ConnectorRowReader(const JDBCBridgeConnector& connector);
    ConnectorRowReader(const ConnectorRowReader&) = delete;
    ConnectorRowReader& operator=(const ConnectorRowReader&) = delete;

    // --- in batches
    // Whether the connector class reads rows in batches.
    [[nodiscard]] bool has_batches() const noexcept { return m_meta->has_batches(); }
    // Tells the connector the kind of every column, once per query.
    void prepare_batches(const std::string& kinds);
    // The next rows: at most `max_rows`, ending after the row that reaches
    // `max_bytes`; no rows at the end of the result. Valid until the next call.
    RowBatch fetch_batch(std::int32_t max_rows, std::int32_t max_bytes);

    // --- cell by cell
    bool fetch_next();
    std::optional<std::int32_t> get_int(std::int32_t column);
    std::optional<std::int64_t> get_long(std::int32_t column);
    std::optional<double> get_double(std::int32_t column);
    std::optional<std::chrono::milliseconds> get_date(std::int32_t column);
    std::optional<std::chrono::milliseconds> get_timestamp(std::int32_t column);
    // Reads the string into `out` as standard UTF-8, reusing its storage.
    // Returns false for NULL (`out` is then empty).
    bool get_string(std::int32_t column, std::string& out);

private:
    bool was_null();

    basic_utils::lockable::ReadablePtr<JDBCBridgeConnectorMeta> m_meta;
    basic_utils::lockable::ReadablePtr<ThrowableMeta> m_throwable;
    jni::EnvDecorator m_decorator;
    const jni::GlobalRef<jobject>& m_object;
};

}  // namespace okt::duvovezar::rud::jdbc::classes
