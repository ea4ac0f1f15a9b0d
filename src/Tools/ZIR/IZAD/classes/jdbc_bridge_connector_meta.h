#pragma once
// The connector class and the ids of its twenty methods, resolved once on the
// main thread at start-up and only read afterwards. Every method must resolve,
// including setFetchSize: a connector jar that does
// not honour the whole contract stops the start-up.
//
// Two more methods read rows in batches (prepareBatches, fetchBatch). They are
// optional: a connector class written to the twenty methods alone is read
// cell by cell, and their ids stay null. So is finishQuery, which ends a
// query's transaction: without it a query ends as the connector class decides.
// queryWithParameters and getUpdateCount are optional too: without the first
// a query with parameters is refused, without the second no update count is
// reported.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <jni.h>

#include "jni/object_method.h"
#include "jni/references.h"

namespace okt::duvovezar::rud::jdbc::classes {

struct JDBCBridgeConnectorMeta {
    jni::GlobalRef<jclass> cls;
    jni::ObjectMethod<void()> init{"<init>"};
    jni::ObjectMethod<void(std::int32_t)> set_network_timeout{"setNetworkTimeout"};
    jni::ObjectMethod<std::int32_t(std::string, std::string, std::string)> connect{"connect"};
    jni::ObjectMethod<void(std::int32_t)> set_fetch_size{"setFetchSize"};
    jni::ObjectMethod<bool()> close_connection{"closeConnection"};
    jni::ObjectMethod<std::int32_t()> get_column_count{"getColumnCount"};
    jni::ObjectMethod<std::string(std::int32_t)> get_column_name{"getColumnName"};
    jni::ObjectMethod<std::int32_t(std::int32_t)> get_column_type{"getColumnType"};
    jni::ObjectMethod<std::string(std::int32_t)> get_column_type_name{"getColumnTypeName"};
    jni::ObjectMethod<std::int32_t(std::int32_t)> get_column_precision{"getColumnPrecision"};
    jni::ObjectMethod<std::int32_t(std::string, std::int32_t)> query{"query"};
    jni::ObjectMethod<bool()> fetch_next{"fetch_next"};
    jni::ObjectMethod<std::string()> get_database_name{"getDatabaseName"};
    jni::ObjectMethod<bool()> was_null{"wasNull"};
    jni::ObjectMethod<std::int64_t(std::int32_t)> get_date{"getDate"};
    jni::ObjectMethod<std::int64_t(std::int32_t)> get_timestamp{"getTimestamp"};
    jni::ObjectMethod<std::int64_t(std::int32_t)> get_long{"getLong"};
    jni::ObjectMethod<std::int32_t(std::int32_t)> get_int{"getInt"};
    jni::ObjectMethod<double(std::int32_t)> get_double{"getDouble"};
    jni::ObjectMethod<std::string(std::int32_t)> get_string{"getString"};
    // Not part of the twenty: a connector may lack it, and its name comes from
    // the configuration. Empty when the class has none.
    std::optional<jni::ObjectMethod<void(std::int32_t)>> cancel;

    // Optional: null ids when the class does not have them.
    jni::ObjectMethod<void(std::string)> prepare_batches{"prepareBatches"};
    jni::ObjectMethod<jni::DirectBuffer(std::int32_t, std::int32_t)> fetch_batch{"fetchBatch"};
    jni::ObjectMethod<void(bool)> finish_query{"finishQuery"};
    // Runs a prepared text with typed values bound (an encoded buffer, see
    // rpc/query_parameters.h), and tells the rows a statement without a result
    // set changed.
    jni::ObjectMethod<std::int32_t(std::string, std::int32_t, jni::JavaObject<"java/nio/ByteBuffer">)>
        query_with_parameters{"queryWithParameters"};
    jni::ObjectMethod<std::int64_t()> get_update_count{"getUpdateCount"};

    // Whether the class reads rows in batches (both optional methods resolved).
    [[nodiscard]] bool has_batches() const noexcept {
        return prepare_batches.id() != nullptr && fetch_batch.id() != nullptr;
    }

    // Visits the twenty methods in declaration order.
    template <typename F>
    void for_each_method(F&& visit) {
        visit_all(*this, std::forward<F>(visit));
    }
    template <typename F>
    void for_each_method(F&& visit) const {
        visit_all(*this, std::forward<F>(visit));
    }

private:
    template <typename Self, typename F>
    static void visit_all(Self& self, F&& visit) {
        visit(self.init);
        visit(self.set_network_timeout);
        visit(self.connect);
        visit(self.set_fetch_size);
        visit(self.close_connection);
        visit(self.get_column_count);
        visit(self.get_column_name);
        visit(self.get_column_type);
        visit(self.get_column_type_name);
        visit(self.get_column_precision);
        visit(self.query);
        visit(self.fetch_next);
        visit(self.get_database_name);
        visit(self.was_null);
        visit(self.get_date);
        visit(self.get_timestamp);
        visit(self.get_long);
        visit(self.get_int);
        visit(self.get_double);
        visit(self.get_string);
    }
};

}  // namespace okt::duvovezar::rud::jdbc::classes
