#pragma once
// The row-reading side of the connector, for the fetch loop.
//
// Two ways to read, chosen by what the connector class offers:
//   - in batches (prepareBatches, fetchBatch): one JNI call fills a direct
//     buffer with up to N rows of every column, laid out as
//     util/batch_layout.h describes, which RowBatch decodes;
//   - cell by cell (fetch_next, a getter and wasNull per cell), for a
//     connector class written to the twenty methods alone.
// Every call goes through the one checked path (EnvDecorator): a pending Java
// exception is cleared and thrown as a C++ error, every local reference is
// owned and deleted.
//
// A JDBCBridgeConnector operation locks both metadata holders on every call;
// the reader holds their read locks (connector meta first, then Throwable:
// the one order, see Locks in jdbc_bridge_service.h) for its whole life
// instead. A reader belongs to the thread of its connector's environment and
// must not outlive the connector. While it lives the metadata holders cannot
// be written; they are only written at start-up and shut-down, when no fetch
// runs.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "basic_utils/lockable.h"
#include "classes/jdbc_bridge_connector.h"
#include "classes/jdbc_bridge_connector_meta.h"
#include "classes/throwable_meta.h"
#include "jni/env_decorator.h"
#include "jni/environment.h"
#include "util/batch_layout.h"

namespace okt::duvovezar::rud::jdbc::classes {

// The batch types belong to the layout (util/batch_layout.h), which has no JNI.
using util::BatchKind;
using util::RowBatch;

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
    // `max_bytes`; no rows at the end of the result. Its bytes stay valid until
    // the call after the next (the connector writes two buffers in turn), and
    // may be read on any thread meanwhile.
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
    // A cell getter's value, or nothing when wasNull says the cell is NULL.
    template <typename Method>
    std::optional<typename Method::result_type> nullable(const Method& getter, std::int32_t column);

    basic_utils::lockable::ReadablePtr<JDBCBridgeConnectorMeta> m_meta;
    basic_utils::lockable::ReadablePtr<ThrowableMeta> m_throwable;
    jni::EnvDecorator m_decorator;
    const jni::GlobalRef<jobject>& m_object;
};

}  // namespace okt::duvovezar::rud::jdbc::classes
