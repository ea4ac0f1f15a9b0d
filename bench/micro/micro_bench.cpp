// Micro-benchmarks of the bridge's hot pieces, each per call:
//   Binding/*      one cell through classes::JDBCBridgeConnector (getter plus
//                  wasNull, locks and exception checks included), against
//                  BenchCellConnector, which answers at once;
//   RowReader/*    one cell through classes::ConnectorRowReader, the fetch
//                  loop's reader;
//   RawJni/*       the same two Java calls through plain JNI: the floor;
//   Row/*          one row of the `bench` table's ten column types, through
//                  read_dataset_cell into a reused block, and through plain JNI;
//   Parts/*        the pieces a binding call is made of: guards of the
//                  locked holders, environment look-ups, the exception check;
//   Utf8/*         the conversion checks and conversions at the JNI boundary;
//   Block/*        filling, clearing, serializing and writing a block of
//                  20480 rows of the `bench` table's ten column types.

#include <jni.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "basic_utils/lockable.h"
#include "classes/connector_row_reader.h"
#include "classes/java_class_cache.h"
#include "classes/jdbc_bridge_connector.h"
#include "client/block_reader.h"
#include "client/formatters.h"
#include "column_ops.h"
#include "config/file_config.h"
#include "jni/env_decorator.h"
#include "jni/jvm.h"
#include "jni/utf8.h"
#include "proto.h"
#include "support.h"
#include "support/scratch_dir.h"

namespace okt::duvovezar::rud::jdbc::bench {

using test_support::TempDir;

namespace {

namespace fs = std::filesystem;
using basic_utils::lockable::LockablePtr;

// Both the capacity reserved for a block's columns and the row count that fill_block appends, so a
// filled block uses exactly what was reserved. The Row benchmark also clears its block after this
// many rows.
constexpr std::int64_t block_rows = 20480;

// Column indexes BenchCellConnector answers specially.
constexpr std::int32_t ascii_column = 0;
constexpr std::int32_t wide_column = 1;
constexpr std::int32_t null_column = 2;
// The column used for the number, date and timestamp getters that are expected to return a value;
// the string getters use the other indexes.
constexpr std::int32_t plain_column = 3;
constexpr std::int32_t flag_column = 9;

// The JVM with BenchCellConnector, the caches filled as at start-up, one
// instance and a connector wrapper on this (the main) thread.
class JavaSide {
public:
    // The steps depend on each other: the JVM needs the finished config, the class caches need the
    // JVM, the Java object needs the cached class and constructor, and the connector wrapper needs
    // all of these. Reordering them would hand an empty cache or a null pointer to the next step.
    explicit JavaSide(const fs::path& jar) : m_drivers("bench-micro-drivers") {
        config::FileConfig config;
        config.connector_jar = jar;
        config.connector_classname = "BenchCellConnector";
        config.postgresql.drivers_path = m_drivers.path();
        m_jvm = std::make_unique<jni::JVM>(config::TargetDataSource::postgresql, config);
        {
            // The decorator is given the same throwable metadata that cache_throwable_class then
            // fills, so the write guard is held across both caching calls. The braces end that
            // guard before the next block takes read guards on the same holder from this same
            // thread.
            const auto throwable = m_throwable_meta.write();
            const jni::EnvDecorator decorator(m_jvm->main_env(), *throwable);
            classes::cache_throwable_class(decorator, *throwable);
            // The write guard on the connector metadata is a temporary, so it lasts until this
            // whole call has returned.
            classes::cache_connector_class(decorator, config.connector_classname, *m_connector_meta.write());
        }
        {
            // The class and its constructor id come from the metadata filled just above, hence
            // read guards are enough here. They too are released at the closing brace.
            const auto meta = m_connector_meta.read();
            const auto throwable = m_throwable_meta.read();
            m_object = jni::EnvDecorator(m_jvm->main_env(), *throwable).new_object(meta->cls, meta->init);
        }
        // Receives the two holders themselves, not the guards taken above, so the metadata is
        // reached through them at call time.
        m_connector = std::make_unique<classes::JDBCBridgeConnector>(m_jvm->main_env(), m_connector_meta,
                                                                     m_throwable_meta, m_object);
    }

    // Tears down in reverse order of use: the connector that calls the object, the object, the two
    // cached classes, and the JVM last, because a JNI global reference can be deleted only while
    // its JVM exists. The write() calls need the metadata unlocked, so no ConnectorRowReader may
    // still be alive; the benchmarks keep theirs as locals that end with the benchmark body.
    ~JavaSide() {
        m_connector.reset();
        m_object = jni::GlobalRef<jobject>();
        m_connector_meta.write()->cls = jni::GlobalRef<jclass>();
        m_throwable_meta.write()->cls = jni::GlobalRef<jclass>();
        m_jvm.reset();
    }

    // Benchmarks capture this object by reference and run later, so its address must not change.
    // Deleting the copy operations also suppresses the implicit moves.
    JavaSide(const JavaSide&) = delete;
    JavaSide& operator=(const JavaSide&) = delete;

    [[nodiscard]] const classes::JDBCBridgeConnector& connector() const { return *m_connector; }
    // The shared pointer from lock() lives only for this expression; what keeps the returned
    // handle valid is m_jvm. A JNIEnv belongs to one thread, here the main one, so a benchmark
    // that uses it must not be registered to run on several threads.
    [[nodiscard]] JNIEnv* env() const { return m_jvm->main_env().lock()->native_handle(); }
    // A borrowed handle: m_object keeps ownership, and callers must not delete the reference.
    [[nodiscard]] jobject object() const { return m_object.get(); }
    [[nodiscard]] std::weak_ptr<jni::Environment> main_env() const { return m_jvm->main_env(); }
    [[nodiscard]] const LockablePtr<classes::ThrowableMeta>& throwable_meta() const { return m_throwable_meta; }
    // Takes a pointer to a metadata member, for example &JDBCBridgeConnectorMeta::get_int, and
    // returns the id stored in it. The read guard ends with the expression, yet the id can be
    // kept: a jmethodID stays valid while its class is loaded, and the cached global class
    // reference prevents unloading.
    template <jni::ObjectMethodLike M>
    [[nodiscard]] jmethodID method_id(M classes::JDBCBridgeConnectorMeta::*method) const {
        return ((*m_connector_meta.read()).*method).id();
    }

private:
    // Declared before m_jvm, hence destroyed after it: the directory named in the JVM's
    // configuration outlasts the JVM.
    TempDir m_drivers;
    std::unique_ptr<jni::JVM> m_jvm;
    // Starts as an empty metadata object; the constructor body fills it once a JVM exists. The
    // same holds for the throwable metadata below.
    LockablePtr<classes::JDBCBridgeConnectorMeta> m_connector_meta{
        std::make_shared<classes::JDBCBridgeConnectorMeta>()};
    LockablePtr<classes::ThrowableMeta> m_throwable_meta{std::make_shared<classes::ThrowableMeta>()};
    jni::GlobalRef<jobject> m_object;
    std::unique_ptr<classes::JDBCBridgeConnector> m_connector;
};

// --- cells through the binding and through plain JNI -------------------------

template <typename Get>
void register_binding(const std::string& name, const JavaSide& java, Get get) {
    // The body runs only when main starts the benchmarks, long after this function has returned.
    // That is why get is copied into the lambda while java is captured by reference and must
    // outlive the run.
    benchmark::RegisterBenchmark(("Binding/" + name).c_str(), [&java, get](benchmark::State& state) {
        const classes::JDBCBridgeConnector& connector = java.connector();
        for (auto _ : state) {
            // Without this the compiler could drop a result nobody reads, and with it part of the
            // work being timed.
            benchmark::DoNotOptimize(get(connector));
        }
        // Set after the loop, when the iteration count is final. One iteration is one cell, so the
        // reported rate is cells per second.
        state.SetItemsProcessed(state.iterations());
    });
}

// The null cases call the same getter as a non-null case and differ only in the column, so the two
// times can be compared directly.
void register_binding_cells(const JavaSide& java) {
    using C = classes::JDBCBridgeConnector;
    register_binding("get_int", java, [](const C& c) { return c.get_int(plain_column); });
    register_binding("get_long", java, [](const C& c) { return c.get_long(plain_column); });
    register_binding("get_double", java, [](const C& c) { return c.get_double(plain_column); });
    register_binding("get_date", java, [](const C& c) { return c.get_date(plain_column); });
    register_binding("get_timestamp", java, [](const C& c) { return c.get_timestamp(plain_column); });
    register_binding("get_string/ascii25", java, [](const C& c) { return c.get_string(ascii_column); });
    register_binding("get_string/non_bmp", java, [](const C& c) { return c.get_string(wide_column); });
    register_binding("get_string/null", java, [](const C& c) { return c.get_string(null_column); });
    register_binding("get_int/null", java, [](const C& c) { return c.get_int(null_column); });
}

// Differs from register_binding in what is set up outside the loop: the reader is built once per
// run, so its construction and its locks are not part of the time per cell.
template <typename Get>
void register_row_reader(const std::string& name, const JavaSide& java, Get get) {
    benchmark::RegisterBenchmark(("RowReader/" + name).c_str(), [&java, get](benchmark::State& state) {
        // The reader holds the metadata read locks while it lives, as in the fetch loop.
        classes::ConnectorRowReader reader(java.connector());
        // Shared by the passes of one run, so a string getter can reuse the capacity left by
        // earlier cells instead of starting from an empty string.
        std::string buffer;
        for (auto _ : state) {
            benchmark::DoNotOptimize(get(reader, buffer));
        }
        state.SetItemsProcessed(state.iterations());
    });
}

// The number getters ignore the buffer parameter; it is there so that they and the string getters
// fit the same call in register_row_reader.
void register_row_reader_cells(const JavaSide& java) {
    using R = classes::ConnectorRowReader;
    register_row_reader("get_int", java, [](R& r, std::string&) { return r.get_int(plain_column); });
    register_row_reader("get_long", java, [](R& r, std::string&) { return r.get_long(plain_column); });
    register_row_reader("get_double", java, [](R& r, std::string&) { return r.get_double(plain_column); });
    register_row_reader("get_timestamp", java, [](R& r, std::string&) { return r.get_timestamp(plain_column); });
    register_row_reader("get_string/ascii25", java,
                        [](R& r, std::string& out) { return r.get_string(ascii_column, out); });
    register_row_reader("get_string/non_bmp", java,
                        [](R& r, std::string& out) { return r.get_string(wide_column, out); });
    register_row_reader("get_string/null", java,
                        [](R& r, std::string& out) { return r.get_string(null_column, out); });
}

// A pending Java exception here means the benchmark itself is broken.
void expect_no_exception(JNIEnv* env) {
    // The Java exception is printed and cleared before the C++ one is thrown, because most JNI
    // functions must not be called while an exception is pending and unwinding to main runs
    // JavaSide's destructor. The throw abandons the remaining benchmarks and leads to exit code 1.
    if (env->ExceptionCheck() == JNI_TRUE) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        throw std::runtime_error("java exception occurred in a micro-benchmark");
    }
}

// The supplied call makes the getter call, and the loop adds wasNull and the exception checks. The
// handle, the object and the wasNull id are fetched before the loop, which leaves look-ups and
// locks out of the floor.
template <typename Call>
void register_raw(const std::string& name, const JavaSide& java, Call call) {
    benchmark::RegisterBenchmark(("RawJni/" + name).c_str(), [&java, call](benchmark::State& state) {
        JNIEnv* const env = java.env();
        const jobject object = java.object();
        const jmethodID was_null = java.method_id(&classes::JDBCBridgeConnectorMeta::was_null);
        for (auto _ : state) {
            benchmark::DoNotOptimize(call(env, object));
            expect_no_exception(env);
            // Must follow the getter: in JDBC, wasNull reports on the column read last.
            benchmark::DoNotOptimize(env->CallBooleanMethod(object, was_null));
            expect_no_exception(env);
        }
        state.SetItemsProcessed(state.iterations());
    });
}

// The ids are looked up once, at registration, and copied into the lambdas by [=], since these
// locals are gone by the time the benchmarks run.
void register_raw_cells(const JavaSide& java) {
    using Meta = classes::JDBCBridgeConnectorMeta;
    const jmethodID get_int = java.method_id(&Meta::get_int);
    const jmethodID get_long = java.method_id(&Meta::get_long);
    const jmethodID get_double = java.method_id(&Meta::get_double);
    const jmethodID get_string = java.method_id(&Meta::get_string);
    register_raw("getInt+wasNull", java,
                 [=](JNIEnv* env, jobject o) { return env->CallIntMethod(o, get_int, plain_column); });
    register_raw("getLong+wasNull", java,
                 [=](JNIEnv* env, jobject o) { return env->CallLongMethod(o, get_long, plain_column); });
    register_raw("getDouble+wasNull", java,
                 [=](JNIEnv* env, jobject o) { return env->CallDoubleMethod(o, get_double, plain_column); });
    // The floor of a string cell: the characters copied out, the reference deleted.
    register_raw("getString+wasNull/ascii25", java, [=](JNIEnv* env, jobject o) {
        const auto text = static_cast<jstring>(env->CallObjectMethod(o, get_string, ascii_column));
        // These are the JVM's characters in modified UTF-8, valid only until the release below, so
        // the copy has to be made in between. A null string is not allowed here, which is why only
        // ascii_column is read.
        const char* chars = env->GetStringUTFChars(text, nullptr);
        std::string copy(chars);
        env->ReleaseStringUTFChars(text, chars);
        // The loop never returns to Java, so local references are not freed on their own; without
        // this line one more would pile up per iteration.
        env->DeleteLocalRef(text);
        return copy.size();
    });
}

// --- the pieces of a binding call ---------------------------------------------------

void register_parts(const JavaSide& java) {
    // The baseline for the guard benchmark that follows: one uncontended shared lock and unlock,
    // with no holder around it.
    benchmark::RegisterBenchmark("Parts/shared_mutex/lock_shared+unlock_shared", [](benchmark::State& state) {
        std::shared_mutex mutex;
        for (auto _ : state) {
            mutex.lock_shared();
            mutex.unlock_shared();
        }
    });
    // The payload is a bare int, so the time is that of taking and dropping the guard rather than
    // of using the data.
    benchmark::RegisterBenchmark("Parts/LockablePtr::read/guard", [](benchmark::State& state) {
        const LockablePtr<int> holder(std::make_shared<int>(1));
        for (auto _ : state) {
            const auto guard = holder.read();
            benchmark::DoNotOptimize(*guard);
        }
    });
    // The owner stays alive throughout, so lock() succeeds each time. An iteration covers both
    // raising the reference count and dropping it again when the temporary dies.
    benchmark::RegisterBenchmark("Parts/weak_ptr::lock", [](benchmark::State& state) {
        const auto owner = std::make_shared<int>(1);
        const std::weak_ptr<int> weak = owner;
        for (auto _ : state) {
            benchmark::DoNotOptimize(weak.lock());
        }
    });
    // The metadata guard is taken once, before the loop, to keep its cost out of the result.
    // Passing the decorator's address to DoNotOptimize makes the object observable, so its
    // construction cannot be removed.
    benchmark::RegisterBenchmark("Parts/EnvDecorator/construct", [&java](benchmark::State& state) {
        const std::weak_ptr<jni::Environment> env = java.main_env();
        const auto throwable = java.throwable_meta().read();
        for (auto _ : state) {
            const jni::EnvDecorator decorator(env, *throwable);
            benchmark::DoNotOptimize(&decorator);
        }
    });
    // The weak pointer is locked outside the loop, as that step has its own benchmark above; only
    // the accessor is timed.
    benchmark::RegisterBenchmark("Parts/Environment::native_handle", [&java](benchmark::State& state) {
        const auto env = java.main_env().lock();
        for (auto _ : state) {
            benchmark::DoNotOptimize(env->native_handle());
        }
    });
    benchmark::RegisterBenchmark("Parts/JNIEnv::ExceptionCheck", [&java](benchmark::State& state) {
        JNIEnv* const env = java.env();
        for (auto _ : state) {
            benchmark::DoNotOptimize(env->ExceptionCheck());
        }
    });
}

// --- one row of the `bench` table ----------------------------------------------

struct CellKind {
    // Drives the reservation, the clearing and the reading of the column at the same index of a
    // block.
    proto::OlapDataType type;
    std::int32_t java_column;  // which value BenchCellConnector gives
};

// integer, bigint, smallint, double precision, numeric(12,2), varchar(40),
// date, timestamp, time, boolean — as the bridge types them for PostgreSQL.
constexpr std::array<CellKind, 10> bench_row{{
    {proto::OKT_TYPE_UINT32, plain_column},
    {proto::OKT_TYPE_UINT64, plain_column},
    {proto::OKT_TYPE_UINT16, plain_column},
    {proto::OKT_TYPE_DOUBLE, plain_column},
    {proto::OKT_TYPE_DOUBLE, plain_column},
    {proto::OKT_TYPE_STRING, ascii_column},
    {proto::OKT_TYPE_DATE, plain_column},
    {proto::OKT_TYPE_DATETIME, plain_column},
    {proto::OKT_TYPE_TIME, plain_column},
    {proto::OKT_TYPE_STRING, flag_column},
}};

// Adds the columns in bench_row order, so index i means the same column in both. clear_block
// depends on this, and append_row relies on it through its fixed indexes 0 to 9. The row count is
// left at its default of zero.
proto::DataBlock make_empty_block() {
    proto::DataBlock block;
    for (const CellKind& kind : bench_row) {
        reserve_column(*block.add_columns(), kind.type, block_rows);
    }
    return block;
}

// Expects a block built by make_empty_block: it walks bench_row and clears the column at each
// index by its type. The column messages stay in place, so the block can be filled again without
// adding columns.
void clear_block(proto::DataBlock& block) {
    block.set_rows(0);
    for (std::size_t i = 0; i < bench_row.size(); ++i) {
        clear_column(*block.mutable_columns(static_cast<int>(i)), bench_row[i].type);
    }
}

void register_rows(const JavaSide& java) {
    benchmark::RegisterBenchmark("Row/bench_table/read_dataset_cell", [&java](benchmark::State& state) {
        classes::ConnectorRowReader connector(java.connector());
        proto::DataBlock block = make_empty_block();
        // Counts the rows since the last clearing, because the block's own row count is not
        // updated in this loop.
        std::int64_t rows = 0;
        for (auto _ : state) {
            for (std::size_t i = 0; i < bench_row.size(); ++i) {
                read_dataset_cell(connector, bench_row[i].java_column, bench_row[i].type,
                                  *block.mutable_columns(static_cast<int>(i)));
            }
            // Keeps the columns within their reservation: the 20480th row triggers the clearing
            // and the count starts again at 0. Without it the block would grow with the number of
            // iterations, and reallocation would distort the time per row.
            if (++rows == block_rows) {
                clear_block(block);  // as after every written block; amortised over its rows
                rows = 0;
            }
        }
        state.SetItemsProcessed(state.iterations());
    });

    // Makes the calls for the same ten cells in the same order, but stores nothing in a block. One
    // iteration is 20 Java calls, a getter and a wasNull for each cell, so the gap to the
    // benchmark above is the cost of the reader plus that of filling the columns.
    benchmark::RegisterBenchmark("Row/bench_table/raw_jni", [&java](benchmark::State& state) {
        using Meta = classes::JDBCBridgeConnectorMeta;
        JNIEnv* const env = java.env();
        const jobject o = java.object();
        const jmethodID get_int = java.method_id(&Meta::get_int);
        const jmethodID get_long = java.method_id(&Meta::get_long);
        const jmethodID get_double = java.method_id(&Meta::get_double);
        const jmethodID get_string = java.method_id(&Meta::get_string);
        const jmethodID get_date = java.method_id(&Meta::get_date);
        const jmethodID get_timestamp = java.method_id(&Meta::get_timestamp);
        const jmethodID was_null = java.method_id(&Meta::was_null);
        std::string buffer;
        // The order matters: check for an exception before touching the string, copy before
        // releasing the characters, and delete the local reference last. The outer buffer is
        // reused, so its capacity carries over between cells.
        const auto string_cell = [&](std::int32_t column) {
            const auto text = static_cast<jstring>(env->CallObjectMethod(o, get_string, column));
            expect_no_exception(env);
            const char* chars = env->GetStringUTFChars(text, nullptr);
            buffer.assign(chars);
            env->ReleaseStringUTFChars(text, chars);
            env->DeleteLocalRef(text);
        };
        const auto null_check = [&] {
            benchmark::DoNotOptimize(env->CallBooleanMethod(o, was_null));
            expect_no_exception(env);
        };
        for (auto _ : state) {
            benchmark::DoNotOptimize(env->CallIntMethod(o, get_int, plain_column));
            null_check();
            benchmark::DoNotOptimize(env->CallLongMethod(o, get_long, plain_column));
            null_check();
            // The smallint cell: it is read with the int getter, as there is no separate call for
            // the narrower type here.
            benchmark::DoNotOptimize(env->CallIntMethod(o, get_int, plain_column));
            null_check();
            benchmark::DoNotOptimize(env->CallDoubleMethod(o, get_double, plain_column));
            null_check();
            benchmark::DoNotOptimize(env->CallDoubleMethod(o, get_double, plain_column));
            null_check();
            string_cell(ascii_column);
            null_check();
            // Dates and timestamps arrive as a Java long, hence CallLongMethod with the date and
            // timestamp ids.
            benchmark::DoNotOptimize(env->CallLongMethod(o, get_date, plain_column));
            null_check();
            benchmark::DoNotOptimize(env->CallLongMethod(o, get_timestamp, plain_column));
            null_check();
            // The time cell, which is fetched through the timestamp getter.
            benchmark::DoNotOptimize(env->CallLongMethod(o, get_timestamp, plain_column));
            null_check();
            // The boolean cell travels as text, so it costs a whole string round trip, unlike the
            // number cells.
            string_cell(flag_column);
            null_check();
        }
        state.SetItemsProcessed(state.iterations());
    });
}

// --- UTF-8 at the JNI boundary ----------------------------------------------------

const std::string ascii25 = "d41d8cd98f00b204e9800998e";
// Two characters outside the BMP, one two-byte and one three-byte character.
const std::string wide_standard = "ab\xF0\x9F\x98\x80" "cd\xF0\x9F\x98\x81" "ef-\xC3\xA9\xE4\xB8\xAD-0123456789";

// The input is copied into the lambda, because some callers pass strings local to
// register_utf8_all that are destroyed before the benchmarks run.
template <typename F>
void register_utf8(const std::string& name, const std::string& input, F convert) {
    benchmark::RegisterBenchmark(("Utf8/" + name).c_str(), [input, convert](benchmark::State& state) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(convert(input));
        }
        // Throughput counts input bytes, even where the converted output has a different length.
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
    });
}

void register_utf8_all() {
    namespace utf8 = jni::utf8;
    // Modified UTF-8 writes a character outside the BMP as two surrogates of three bytes each, six
    // bytes instead of four. With two such characters the 31 bytes of wide_standard become 35
    // here, which gives the reverse conversion real work.
    const std::string wide_modified = utf8::to_modified_utf8(wide_standard);
    // Pure ASCII offers a scan nothing to stop at early, so this length shows the cost per byte,
    // while the 25-character input is dominated by the cost per call.
    const std::string ascii4k(4096, 'x');
    register_utf8("needs_standard_conversion/ascii25", ascii25,
                  [](const std::string& s) { return utf8::needs_standard_conversion(s); });
    register_utf8("needs_standard_conversion/ascii4096", ascii4k,
                  [](const std::string& s) { return utf8::needs_standard_conversion(s); });
    register_utf8("to_standard_utf8/non_bmp", wide_modified,
                  [](const std::string& s) { return utf8::to_standard_utf8(s); });
    register_utf8("needs_modified_conversion/ascii25", ascii25,
                  [](const std::string& s) { return utf8::needs_modified_conversion(s); });
    register_utf8("to_modified_utf8/non_bmp", wide_standard,
                  [](const std::string& s) { return utf8::to_modified_utf8(s); });
}

// --- blocks --------------------------------------------------------------------

const std::string flag_true = "t";
const std::string flag_false = "f";

// Appends one row of `bench`-like values (the string NULL in every 20th row).
void append_row(proto::DataBlock& block, std::int64_t row) {
    // Unsigned, so the remainders below are never negative. The rows passed by fill_block, 0 to
    // 20479, fit without loss.
    const auto n = static_cast<std::uint32_t>(row);
    // Starts with row 0, so a full block has 20480 / 20 = 1024 null strings.
    const bool text_null = row % 20 == 0;
    auto& c = *block.mutable_columns();
    c[0].mutable_uint32()->add_data(n);
    c[0].mutable_uint32()->add_existence(true);
    // Widened before multiplying: the last row gives 20479 * 1000003 = 20479061437, which would
    // wrap in 32 bits.
    c[1].mutable_uint64()->add_data(std::uint64_t{n} * 1000003U);
    c[1].mutable_uint64()->add_existence(true);
    c[2].mutable_uint16()->add_data(n % 32767U);
    c[2].mutable_uint16()->add_existence(true);
    c[3].mutable_double_()->add_data(n * 0.731);
    c[3].mutable_double_()->add_existence(true);
    c[4].mutable_double_()->add_data(static_cast<double>(n % 100000U) * 1.37);
    c[4].mutable_double_()->add_existence(true);
    if (text_null) {
        // A null still adds an empty entry, so that data and existence keep the same length and
        // one index addresses the same row in both.
        c[5].mutable_string()->add_data();
    } else {
        c[5].mutable_string()->add_data(ascii25);
    }
    c[5].mutable_string()->add_existence(!text_null);
    proto::Date* date = c[6].mutable_date()->add_data();
    // The day stops at 28 so that it exists in every month. Row 125 gives year 2000 + 5, month 1 +
    // 5 and day 1 + 13, that is 2005-06-14.
    date->set_year(2000 + static_cast<std::int32_t>(n % 24U));
    date->set_month(1 + n % 12U);
    date->set_day(1 + n % 28U);
    c[6].mutable_date()->add_existence(true);
    proto::DateTime* stamp = c[7].mutable_datetime()->add_data();
    *stamp->mutable_date() = *date;
    // For row 125 the hour is 125 % 24 = 5, the minute 125 % 60 = 5 and the second 125 / 60 = 2,
    // so 05:05:02. The time column below copies this same value.
    stamp->mutable_time()->set_hour(n % 24U);
    stamp->mutable_time()->set_minute(n % 60U);
    stamp->mutable_time()->set_second((n / 60U) % 60U);
    stamp->mutable_time()->set_millisecond(0);
    c[7].mutable_datetime()->add_existence(true);
    *c[8].mutable_time()->add_data() = stamp->time();
    c[8].mutable_time()->add_existence(true);
    // True for rows 0, 3, 6 and so on. The column is a string column in bench_row, so the flag is
    // stored as text.
    c[9].mutable_string()->add_data(n % 3U == 0 ? flag_true : flag_false);
    c[9].mutable_string()->add_existence(true);
}

// Only appends, so the block must be empty on entry; otherwise the columns would hold more values
// than the row count set at the end.
void fill_block(proto::DataBlock& block) {
    for (std::int64_t row = 0; row < block_rows; ++row) {
        append_row(block, row);
    }
    block.set_rows(block_rows);
}

// The scratch directory must exist until the benchmarks have run, since only its path is copied
// into the file benchmark.
void register_blocks(const fs::path& scratch) {
    benchmark::RegisterBenchmark("Block/fill/20480x10", [](benchmark::State& state) {
        proto::DataBlock block = make_empty_block();
        for (auto _ : state) {
            fill_block(block);
            // Clearing is needed before the next fill but is not what this benchmark measures, so
            // the clock is stopped for it. The next benchmark does the reverse and times only the
            // clearing.
            state.PauseTiming();
            clear_block(block);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * block_rows);
    });
    benchmark::RegisterBenchmark("Block/clear_column/20480x10", [](benchmark::State& state) {
        proto::DataBlock block = make_empty_block();
        for (auto _ : state) {
            state.PauseTiming();
            fill_block(block);
            state.ResumeTiming();
            clear_block(block);
        }
        state.SetItemsProcessed(state.iterations() * block_rows);
    });
    benchmark::RegisterBenchmark("Block/serialize_to_string/20480x10", [](benchmark::State& state) {
        proto::DataBlock block = make_empty_block();
        fill_block(block);
        // Declared outside the loop so that its capacity survives clear(); after the first pass
        // the serialization seldom has to grow it.
        std::string bytes;
        for (auto _ : state) {
            bytes.clear();
            if (!block.SerializeToString(&bytes)) {
                state.SkipWithError("serialization failed");
            }
        }
        // The block does not change between passes, so the size left by the last one holds for the
        // others too.
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
        state.SetItemsProcessed(state.iterations() * block_rows);
    });
    // As the fetch task writes a block: open with truncation, serialize into
    // the stream, flush and close.
    benchmark::RegisterBenchmark("Block/write_file/20480x10", [scratch](benchmark::State& state) {
        proto::DataBlock block = make_empty_block();
        fill_block(block);
        // Each pass truncates and rewrites this one file, so disk use does not grow with the
        // iteration count.
        const fs::path path = scratch / "block.0";
        for (auto _ : state) {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            if (!block.SerializeToOstream(&file)) {
                state.SkipWithError("serialization failed");
            }
            // Hands the stream's buffer to the operating system. Nothing here forces the data onto
            // the disk, so the time is that of writing to the system's file cache.
            file.flush();
            file.close();
        }
        // The size is read from the file itself, which is complete because the last pass has
        // closed it.
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
        state.SetItemsProcessed(state.iterations() * block_rows);
    });
}

// --- the command-line client: a block file's bytes to CSV or JSON Lines -------------

// The `bench`-like block as the client receives it, and the column
// descriptions it prints with (the last column is the boolean one).
struct ClientInput {
    // The serialized block. The two vectors below have one entry per column, in the block's column
    // order.
    std::string bytes;
    std::vector<proto::OlapDataType> types;
    std::vector<client::ColumnHeader> headers;
};

// Serializes one filled block and derives the types and headers from bench_row, so the three parts
// agree. Headers are named c0 to c9, and the boolean mark is set only where i + 1 equals 10, at
// c9.
ClientInput bench_block_input() {
    proto::DataBlock block = make_empty_block();
    fill_block(block);
    ClientInput input{block.SerializeAsString(), {}, {}};
    for (std::size_t i = 0; i < bench_row.size(); ++i) {
        input.types.push_back(bench_row[i].type);
        input.headers.push_back(
            {std::string("c").append(std::to_string(i)), bench_row[i].type, i + 1 == bench_row.size()});
    }
    return input;
}

// One bigint per row, as the `narrow` table.
ClientInput narrow_block_input() {
    // Built by hand rather than with make_empty_block, which would add the ten bench columns.
    proto::DataBlock block;
    block.set_rows(block_rows);
    auto& column = *block.add_columns()->mutable_uint64();
    for (std::int64_t row = 0; row < block_rows; ++row) {
        // The values run from 0 to 20479 * 7919 = 162173201, so the printed numbers vary from one
        // to nine digits.
        column.add_data(static_cast<std::uint64_t>(row) * 7919U);
        column.add_existence(true);
    }
    return {block.SerializeAsString(), {proto::OKT_TYPE_UINT64}, {{"v", proto::OKT_TYPE_UINT64, false}}};
}

// Each lambda keeps its own copy of the input, because main passes temporaries that are gone
// before the run starts.
void register_client(const std::string& shape, const ClientInput& input) {
    // The reference: what the client did before, the protobuf library's parse.
    benchmark::RegisterBenchmark(("Client/protobuf_parse/" + shape).c_str(), [input](benchmark::State& state) {
        // Reused between passes: ParseFromString clears the message first, so rows do not
        // accumulate.
        proto::DataBlock block;
        for (auto _ : state) {
            if (!block.ParseFromString(input.bytes)) state.SkipWithError("parse failed");
        }
        state.SetItemsProcessed(state.iterations() * block_rows);
    });
    benchmark::RegisterBenchmark(("Client/decode/" + shape).c_str(), [input](benchmark::State& state) {
        // Kept outside the loop, so that one decoder object takes the same bytes again on every
        // pass. The column types are supplied alongside them.
        client::DecodedBlock block;
        for (auto _ : state) block.assign(input.bytes, input.types);
        state.SetItemsProcessed(state.iterations() * block_rows);
    });
    // The format is captured by value, since the loop variable changes and then disappears before
    // the benchmarks run.
    for (const auto format : {client::OutputFormat::csv, client::OutputFormat::jsonl}) {
        const std::string name = format == client::OutputFormat::csv ? "csv" : "jsonl";
        benchmark::RegisterBenchmark(
            ("Client/format_" + name + "/" + shape).c_str(), [input, format](benchmark::State& state) {
                client::DecodedBlock block;
                // Decoded once, before the timing starts, so the loop measures formatting alone.
                block.assign(input.bytes, input.types);
                client::BlockFormatter formatter(format, input.headers);
                std::string text;
                for (auto _ : state) {
                    // Stops the output of successive passes from piling up while keeping the
                    // capacity. It also makes the size used below that of a single pass.
                    text.clear();
                    formatter.format(block, text);
                }
                // Counts the text produced, not the block bytes read, so CSV and JSON Lines rates
                // refer to different amounts of output for the same rows.
                state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
                state.SetItemsProcessed(state.iterations() * block_rows);
            });
    }
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc::bench

// Registers everything first and runs it afterwards. The Java side and the scratch directory are
// locals of the try block, so they outlive the run and are destroyed before the handler prints a
// message.
int main(int argc, char** argv) {
    namespace bench = okt::duvovezar::rud::jdbc::bench;
    try {
        // Start-up and per-call logging would be measured with the calls.
        spdlog::set_level(spdlog::level::warn);
        // Reads the benchmark library's own options, such as the filter, and removes them from
        // argv; it has to come before the run.
        benchmark::Initialize(&argc, argv);
        // Starts the JVM on this thread, the one on which the registered benchmarks later use its
        // environment. This happens whichever benchmarks are selected.
        const bench::JavaSide java(BENCH_CELL_CONNECTOR_JAR);
        const bench::TempDir scratch("bench-micro");
        bench::register_binding_cells(java);
        bench::register_row_reader_cells(java);
        bench::register_raw_cells(java);
        bench::register_parts(java);
        bench::register_rows(java);
        bench::register_utf8_all();
        bench::register_blocks(scratch.path());
        // The input block is built and serialized here, at registration, so that work is in no
        // benchmark's time.
        bench::register_client("bench_20480x10", bench::bench_block_input());
        bench::register_client("narrow_20480x1", bench::narrow_block_input());
        // Up to this point nothing has been measured; the registered bodies that match the filter
        // run here.
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_micro: %s\n", e.what());
        return 1;
    }
}
