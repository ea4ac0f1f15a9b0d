/*
 * Turns typed C++ calls into JNI calls on the one connector object. A plain call takes the read
 * locks of the connector meta and the Throwable meta, builds an EnvDecorator for this wrapper's
 * environment and invokes the method whose id the meta holds. Cell getters make two such calls,
 * the getter and wasNull, under one connector meta lock. Methods that the connector class may lack
 * are tested for first, by a null id or an empty optional.
 */
#include "classes/jdbc_bridge_connector.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "jni/env_decorator.h"

namespace okt::duvovezar::rud::jdbc::classes {

namespace {

using jni::EnvDecorator;
using Object = jni::GlobalRef<jobject>;

// Calls a connector method without wasNull: the connector meta lock first,
// then the Throwable lock (the order of every place that holds both; see
// Locks in jdbc_bridge_service.h), released in reverse order.
template <typename Call>
auto call_with_locks(const std::weak_ptr<jni::Environment>& env,
                     const basic_utils::lockable::LockablePtr<ThrowableMeta>& throwable_meta,
                     const basic_utils::lockable::LockablePtr<JDBCBridgeConnectorMeta>& connector_meta, Call&& call) {
    // Both locks stay held until the Java call has returned and its result is built, so no writer
    // can replace a method id or class reference in the middle of a call.
    const auto meta = connector_meta.read();
    const auto throwable = throwable_meta.read();
    const EnvDecorator decorator(env, *throwable);
    return call(decorator, *meta);
}

// An empty count stays empty, so SQL NULL does not turn into the epoch; 86400000 becomes 86400000
// ms, which is 1970-01-02.
std::optional<std::chrono::milliseconds> to_milliseconds(std::optional<std::int64_t> count) {
    if (!count) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(*count);
}

}  // namespace

// Makes no Java call. The object is kept as a plain reference, so the caller's global reference
// must outlive this wrapper.
JDBCBridgeConnector::JDBCBridgeConnector(std::weak_ptr<jni::Environment> env,
                                         basic_utils::lockable::LockablePtr<JDBCBridgeConnectorMeta> connector_meta,
                                         basic_utils::lockable::LockablePtr<ThrowableMeta> throwable_meta,
                                         const jni::GlobalRef<jobject>& object)
    : m_env(std::move(env)),
      m_connector_meta(std::move(connector_meta)),
      m_throwable_meta(std::move(throwable_meta)),
      m_object(object) {}

// Takes a pointer to member and not the method itself, so that the method is read from the meta
// only once the lock is held. R comes from that pointer, while the argument types are deduced on
// their own and may differ from P.
template <typename R, typename... P, typename... A>
R JDBCBridgeConnector::call(jni::ObjectMethod<R(P...)> JDBCBridgeConnectorMeta::*method, const A&... args) const {
    return call_with_locks(m_env, m_throwable_meta, m_connector_meta, [&](const EnvDecorator& d, const auto& meta) {
        return d.call(m_object, meta.*method, args...);
    });
}

template <typename R, typename... P>
std::optional<R> JDBCBridgeConnector::get_nullable(std::int32_t column,
                                                   jni::ObjectMethod<R(P...)> JDBCBridgeConnectorMeta::*method) const {
    // One connector meta lock over both calls; the Throwable lock per call.
    const auto meta = m_connector_meta.read();
    // The getter has to run before wasNull, which tells about the last getter called. The lambda's
    // scope also gives up the Throwable lock before the next call takes it again.
    R value = [&] {
        const auto throwable = m_throwable_meta.read();
        const EnvDecorator decorator(m_env, *throwable);
        return decorator.call(m_object, (*meta).*method, column);
    }();
    const bool was_null = [&] {
        const auto throwable = m_throwable_meta.read();
        const EnvDecorator decorator(m_env, *throwable);
        return decorator.call(m_object, meta->was_null);
    }();
    // A getter has to return something for SQL NULL too, so its value is dropped when wasNull says
    // true. A 0 with wasNull false stays a real 0.
    return was_null ? std::optional<R>{} : std::optional<R>{std::move(value)};
}

void JDBCBridgeConnector::set_network_timeout(std::chrono::milliseconds timeout) const {
    // The division happens in the wider type and only then is the count narrowed, so the seconds
    // must fit 32 bits. 1999 ms gives 1, 999 ms gives 0 and -1500 ms gives -1.
    const auto seconds = static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    call(&JDBCBridgeConnectorMeta::set_network_timeout, seconds);
}

std::int32_t JDBCBridgeConnector::connect(const std::string& address, const std::string& login,
                                          const std::string& password) const {
    return call(&JDBCBridgeConnectorMeta::connect, address, login, password);
}

bool JDBCBridgeConnector::close_connection() const {
    return call(&JDBCBridgeConnectorMeta::close_connection);
}

bool JDBCBridgeConnector::can_cancel() const {
    // The lock is given up on return, so the answer holds for that moment only; cancel() tests
    // again for itself.
    return m_connector_meta.read()->cancel.has_value();
}

void JDBCBridgeConnector::cancel(CancelLevel level) const {
    // Optional in the connector class, so not a plain call().
    call_with_locks(m_env, m_throwable_meta, m_connector_meta, [&](const EnvDecorator& d, const auto& meta) {
        // Test and call share one read lock, so a writer cannot clear the method between them.
        if (meta.cancel) {
            d.call(m_object, *meta.cancel, static_cast<std::int32_t>(level));
        }
    });
}

std::int32_t JDBCBridgeConnector::get_column_count() const {
    return call(&JDBCBridgeConnectorMeta::get_column_count);
}

std::string JDBCBridgeConnector::get_column_name(std::int32_t column) const {
    return call(&JDBCBridgeConnectorMeta::get_column_name, column);
}

std::int32_t JDBCBridgeConnector::get_column_type(std::int32_t column) const {
    return call(&JDBCBridgeConnectorMeta::get_column_type, column);
}

std::string JDBCBridgeConnector::get_column_type_name(std::int32_t column) const {
    return call(&JDBCBridgeConnectorMeta::get_column_type_name, column);
}

std::int32_t JDBCBridgeConnector::get_column_precision(std::int32_t column) const {
    return call(&JDBCBridgeConnectorMeta::get_column_precision, column);
}

void JDBCBridgeConnector::set_fetch_size(std::int32_t rows) const {
    call(&JDBCBridgeConnectorMeta::set_fetch_size, rows);
}

std::int32_t JDBCBridgeConnector::query(const std::string& sql, std::int32_t rows_limit) const {
    return call(&JDBCBridgeConnectorMeta::query, sql, rows_limit);
}

bool JDBCBridgeConnector::can_bind_parameters() const {
    // A null id is what cache_connector_class stores when the class has no such method.
    return m_connector_meta.read()->query_with_parameters.id() != nullptr;
}

std::int32_t JDBCBridgeConnector::query_with_parameters(const std::string& sql, std::int32_t rows_limit,
                                                        const std::string& encoded) const {
    return call_with_locks(m_env, m_throwable_meta, m_connector_meta, [&](const EnvDecorator& d, const auto& meta) {
        // Tested under the same lock as the call, since JNI must not be given a null method id.
        if (meta.query_with_parameters.id() == nullptr) {
            throw std::runtime_error("the connector class cannot bind parameters (it has no queryWithParameters)");
        }
        // Java only reads the buffer, and only during the call.
        const jni::LocalRef<jobject> buffer =
            d.new_direct_byte_buffer(const_cast<char*>(encoded.data()), static_cast<std::int64_t>(encoded.size()));
        // The direct buffer wraps the bytes of encoded without copying them, so the string must
        // stay unchanged until this call returns. The local reference is held by buffer and is
        // released only after that.
        return d.call(m_object, meta.query_with_parameters, sql, rows_limit,
                      jni::JavaObject<"java/nio/ByteBuffer">{buffer.get()});
    });
}

std::int64_t JDBCBridgeConnector::get_update_count() const {
    // This lock lasts for the condition only and is gone before call() takes its own. The -1 is
    // the same value as for a count that is not known.
    if (m_connector_meta.read()->get_update_count.id() == nullptr) {
        return -1;
    }
    return call(&JDBCBridgeConnectorMeta::get_update_count);
}

bool JDBCBridgeConnector::finish_query(bool commit) const {
    // Returns before any Java call, so without the method the transaction is left as it is.
    if (m_connector_meta.read()->finish_query.id() == nullptr) {
        return false;
    }
    // The returned true means only that the method was there and ran; a Java exception leaves here
    // as a C++ one.
    call(&JDBCBridgeConnectorMeta::finish_query, commit);
    return true;
}

bool JDBCBridgeConnector::fetch_next() const {
    return call(&JDBCBridgeConnectorMeta::fetch_next);
}

std::string JDBCBridgeConnector::get_database_name() const {
    return call(&JDBCBridgeConnectorMeta::get_database_name);
}

std::optional<std::chrono::milliseconds> JDBCBridgeConnector::get_date(std::int32_t column) const {
    // The getter's std::int64_t return type fixes R, so NULL is settled before the count becomes a
    // duration.
    return to_milliseconds(get_nullable(column, &JDBCBridgeConnectorMeta::get_date));
}

std::optional<std::chrono::milliseconds> JDBCBridgeConnector::get_timestamp(std::int32_t column) const {
    return to_milliseconds(get_nullable(column, &JDBCBridgeConnectorMeta::get_timestamp));
}

std::optional<std::int64_t> JDBCBridgeConnector::get_long(std::int32_t column) const {
    return get_nullable(column, &JDBCBridgeConnectorMeta::get_long);
}

std::optional<std::int32_t> JDBCBridgeConnector::get_int(std::int32_t column) const {
    return get_nullable(column, &JDBCBridgeConnectorMeta::get_int);
}

std::optional<double> JDBCBridgeConnector::get_double(std::int32_t column) const {
    return get_nullable(column, &JDBCBridgeConnectorMeta::get_double);
}

std::optional<std::string> JDBCBridgeConnector::get_string(std::int32_t column) const {
    return get_nullable(column, &JDBCBridgeConnectorMeta::get_string);
}

}  // namespace okt::duvovezar::rud::jdbc::classes
