#pragma once
// Typed calls into the one Java connector instance, made from one thread.
// Each wrapper belongs to the thread whose Environment it was given; the
// Java-side state (connection, statement, current row) is shared by all
// wrappers, and keeping their calls apart is the caller's business.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <jni.h>

#include "basic_utils/lockable.h"
#include "classes/jdbc_bridge_connector_meta.h"
#include "classes/throwable_meta.h"
#include "jni/environment.h"
#include "jni/object_method.h"
#include "jni/references.h"

namespace okt::duvovezar::rud::jdbc::classes {

class JDBCBridgeConnector {
public:
    JDBCBridgeConnector(std::weak_ptr<jni::Environment> env,
                        basic_utils::lockable::LockablePtr<JDBCBridgeConnectorMeta> connector_meta,
                        basic_utils::lockable::LockablePtr<ThrowableMeta> throwable_meta,
                        const jni::GlobalRef<jobject>& object);

    JDBCBridgeConnector(const JDBCBridgeConnector&) = delete;
    JDBCBridgeConnector& operator=(const JDBCBridgeConnector&) = delete;

    // Passes whole seconds, truncated toward zero.
    void set_network_timeout(std::chrono::milliseconds timeout) const;
    // -1: not connected.
    std::int32_t connect(const std::string& address, const std::string& login, const std::string& password) const;
    bool close_connection() const;

    // What cancel() does; the values are those of the Java connector's levels.
    enum class CancelLevel : std::int32_t { statement = 0, connection = 1 };
    // Whether the connector class has a cancel method.
    [[nodiscard]] bool can_cancel() const;
    // Cancels, from this thread, what another thread runs on the connection:
    // the running statement, or (for a driver that does not return) the whole
    // connection, which is then abandoned. Does nothing without a cancel method.
    void cancel(CancelLevel level) const;
    std::int32_t get_column_count() const;
    std::string get_column_name(std::int32_t column) const;
    std::int32_t get_column_type(std::int32_t column) const;
    std::string get_column_type_name(std::int32_t column) const;
    std::int32_t get_column_precision(std::int32_t column) const;
    // Rows per block the caller reads; the driver's rows per round trip follow it.
    void set_fetch_size(std::int32_t rows) const;
    std::int32_t query(const std::string& sql, std::int32_t rows_limit) const;
    // Whether the connector class runs texts with bound values.
    [[nodiscard]] bool can_bind_parameters() const;
    // query with typed values bound to the text's placeholders, `encoded` as
    // encode_parameter_sets() gives them. Throws when the class cannot.
    std::int32_t query_with_parameters(const std::string& sql, std::int32_t rows_limit,
                                       const std::string& encoded) const;
    // The rows the last statement changed when it yielded no result set; -1
    // when not known, also when the connector class cannot tell.
    [[nodiscard]] std::int64_t get_update_count() const;
    // Ends the last query's transaction: committed (after checking that the text
    // has no second result set) or rolled back. False when the connector class
    // has no such method, and then does nothing.
    bool finish_query(bool commit) const;
    bool fetch_next() const;
    std::string get_database_name() const;

    // Cell getters of the current row (0-based columns); empty for SQL NULL.
    // Dates and time stamps are milliseconds since 1970-01-01 00:00:00 UTC.
    std::optional<std::chrono::milliseconds> get_date(std::int32_t column) const;
    std::optional<std::chrono::milliseconds> get_timestamp(std::int32_t column) const;
    std::optional<std::int64_t> get_long(std::int32_t column) const;
    std::optional<std::int32_t> get_int(std::int32_t column) const;
    std::optional<double> get_double(std::int32_t column) const;
    std::optional<std::string> get_string(std::int32_t column) const;

private:
    friend class ConnectorRowReader;

    // Calls one connector method under the connector meta lock and then the
    // Throwable lock; every typed call above goes through here.
    template <typename R, typename... P, typename... A>
    R call(jni::ObjectMethod<R(P...)> JDBCBridgeConnectorMeta::*method, const A&... args) const;

    // Calls a cell getter and then wasNull under one read lock of the
    // connector meta, so that no other call comes between the two.
    template <typename R, typename... P>
    std::optional<R> get_nullable(std::int32_t column,
                                  jni::ObjectMethod<R(P...)> JDBCBridgeConnectorMeta::*method) const;

    std::weak_ptr<jni::Environment> m_env;
    basic_utils::lockable::LockablePtr<JDBCBridgeConnectorMeta> m_connector_meta;
    basic_utils::lockable::LockablePtr<ThrowableMeta> m_throwable_meta;
    const jni::GlobalRef<jobject>& m_object;
};

}  // namespace okt::duvovezar::rud::jdbc::classes
