// Run B: the floor of the bridge's design. Our connector class in a JVM of
// this process, driven per cell through plain JNI exactly as the bridge's
// fetch thread drives it — one getter call and one wasNull call per cell, the
// getter chosen per column type as the bridge's cell reader chooses it,
// strings copied out as UTF-8, every call followed by an exception check —
// but with cached method ids only: no locks, no environment bookkeeping, no
// protobuf, no files. The rows are read on an attached thread, like the
// bridge's fetch thread. Prints one line:
//   rows=<n> seconds=<s> checksum=<x>
// The time runs from the query call to the end of the last row.

#include <jni.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support.h"

namespace okt::duvovezar::rud::jdbc::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    std::string connector_jar;
    std::string driver_jar;
    std::string driver_class;
    std::string url;
    std::string login;
    std::string password;
    std::string sql;
};

Settings read_settings(const Options& options) {
    return Settings{
        options.required("connector-jar"),
        options.value_or("driver-jar", "/usr/share/java/postgresql.jar"),
        options.value_or("driver-class", "org.postgresql.Driver"),
        options.required("url"),
        options.value_or("login", "bridge"),
        options.value_or("password", "bridge-pw"),
        options.required("sql"),
    };
}

// Clears a pending Java exception and reports it as a C++ one.
void check(JNIEnv* env, const char* what) {
    if (env->ExceptionCheck() == JNI_TRUE) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        throw std::runtime_error(fmt::format("java exception occurred [{}]", what));
    }
}

// The JVM of this process, created with the same class path and driver
// property as the bridge gives it, destroyed on destruction.
class Jvm {
public:
    explicit Jvm(const Settings& s) {
        std::string class_path = fmt::format("-Djava.class.path={}:{}", s.connector_jar, s.driver_jar);
        std::string drivers = fmt::format("-Djdbc.drivers={}", s.driver_class);
        std::vector<JavaVMOption> options{{class_path.data(), nullptr}, {drivers.data(), nullptr}};
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = static_cast<jint>(options.size());
        args.options = options.data();
        args.ignoreUnrecognized = JNI_FALSE;
        JNIEnv* env = nullptr;
        if (JNI_CreateJavaVM(&m_vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
            throw std::runtime_error("failed to create the JVM");
        }
    }
    ~Jvm() { m_vm->DestroyJavaVM(); }
    Jvm(const Jvm&) = delete;
    Jvm& operator=(const Jvm&) = delete;

    [[nodiscard]] JavaVM* get() const noexcept { return m_vm; }

private:
    JavaVM* m_vm{nullptr};
};

// The calling thread attached to the JVM for the life of the object.
class AttachedThread {
public:
    explicit AttachedThread(JavaVM* vm) : m_vm(vm) {
        std::string name = "bench reader";
        JavaVMAttachArgs args{JNI_VERSION_1_8, name.data(), nullptr};
        if (vm->AttachCurrentThread(reinterpret_cast<void**>(&m_env), &args) != JNI_OK) {
            throw std::runtime_error("failed to attach the thread to the JVM");
        }
    }
    ~AttachedThread() { m_vm->DetachCurrentThread(); }
    AttachedThread(const AttachedThread&) = delete;
    AttachedThread& operator=(const AttachedThread&) = delete;

    [[nodiscard]] JNIEnv* env() const noexcept { return m_env; }

private:
    JavaVM* m_vm;
    JNIEnv* m_env{nullptr};
};

// One local reference, deleted on destruction (on the thread that made it).
template <typename T>
class Local {
public:
    Local(JNIEnv* env, T ref) noexcept : m_env(env), m_ref(ref) {}
    ~Local() {
        if (m_ref != nullptr) {
            m_env->DeleteLocalRef(m_ref);
        }
    }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    [[nodiscard]] T get() const noexcept { return m_ref; }

private:
    JNIEnv* m_env;
    T m_ref;
};

struct Methods {
    jmethodID init, connect, close_connection, query, fetch_next, get_column_count, get_column_type, was_null;
    jmethodID get_int, get_long, get_double, get_string, get_date, get_timestamp;
};

jmethodID method(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    const jmethodID id = env->GetMethodID(cls, name, signature);
    check(env, name);
    return id;
}

Methods resolve(JNIEnv* env, jclass cls) {
    return Methods{
        method(env, cls, "<init>", "()V"),
        method(env, cls, "connect", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"),
        method(env, cls, "closeConnection", "()Z"),
        method(env, cls, "query", "(Ljava/lang/String;I)I"),
        method(env, cls, "fetch_next", "()Z"),
        method(env, cls, "getColumnCount", "()I"),
        method(env, cls, "getColumnType", "(I)I"),
        method(env, cls, "wasNull", "()Z"),
        method(env, cls, "getInt", "(I)I"),
        method(env, cls, "getLong", "(I)J"),
        method(env, cls, "getDouble", "(I)D"),
        method(env, cls, "getString", "(I)Ljava/lang/String;"),
        method(env, cls, "getDate", "(I)J"),
        method(env, cls, "getTimestamp", "(I)J"),
    };
}

enum class Getter { int32, int64, real, text, date, timestamp };

// The getter the bridge's cell reader calls for a JDBC type code.
Getter getter_for(jint jdbc_type) {
    switch (jdbc_type) {
        case -6:
        case 5:
        case 4: return Getter::int32;
        case -5: return Getter::int64;
        case 2:
        case 3:
        case 6:
        case 7:
        case 8:
        case 100:
        case 101: return Getter::real;
        case 9:
        case 91: return Getter::date;
        case 10:
        case 92:
        case 11:
        case 93: return Getter::timestamp;
        default: return Getter::text;
    }
}

struct Result {
    std::uint64_t rows{0};
    double seconds{0};
    std::int64_t checksum{0};
};

class Reader {
public:
    Reader(JNIEnv* env, const Methods& m, jobject connector) : m_env(env), m_m(m), m_connector(connector) {}

    Result read(const std::string& sql) {
        Result result;
        const auto started = Clock::now();
        {
            const Local<jstring> text(m_env, m_env->NewStringUTF(sql.c_str()));
            check(m_env, "NewStringUTF");
            m_env->CallIntMethod(m_connector, m_m.query, text.get(), jint{0});
            check(m_env, "query");
        }
        const jint count = m_env->CallIntMethod(m_connector, m_m.get_column_count);
        check(m_env, "getColumnCount");
        std::vector<Getter> getters;
        for (jint i = 0; i < count; ++i) {
            getters.push_back(getter_for(m_env->CallIntMethod(m_connector, m_m.get_column_type, i)));
            check(m_env, "getColumnType");
        }
        for (;;) {
            const bool has_row = m_env->CallBooleanMethod(m_connector, m_m.fetch_next) == JNI_TRUE;
            check(m_env, "fetch_next");
            if (!has_row) {
                break;
            }
            for (jint i = 0; i < count; ++i) {
                result.checksum += read_cell(getters[static_cast<std::size_t>(i)], i);
                result.checksum += m_env->CallBooleanMethod(m_connector, m_m.was_null) == JNI_TRUE ? 1 : 0;
                check(m_env, "wasNull");
            }
            ++result.rows;
        }
        result.seconds = seconds_between(started, Clock::now());
        return result;
    }

private:
    std::int64_t read_cell(Getter getter, jint column) {
        std::int64_t value = 0;
        switch (getter) {
            case Getter::int32: value = m_env->CallIntMethod(m_connector, m_m.get_int, column); break;
            case Getter::int64: value = m_env->CallLongMethod(m_connector, m_m.get_long, column); break;
            case Getter::real:
                value = static_cast<std::int64_t>(m_env->CallDoubleMethod(m_connector, m_m.get_double, column));
                break;
            case Getter::date: value = m_env->CallLongMethod(m_connector, m_m.get_date, column); break;
            case Getter::timestamp: value = m_env->CallLongMethod(m_connector, m_m.get_timestamp, column); break;
            case Getter::text: value = read_string(column); break;
        }
        check(m_env, "getter");
        return value;
    }

    // The characters out as (modified) UTF-8 into one reused buffer.
    std::int64_t read_string(jint column) {
        const Local<jstring> text(m_env,
                                  static_cast<jstring>(m_env->CallObjectMethod(m_connector, m_m.get_string, column)));
        check(m_env, "getString");
        if (text.get() == nullptr) {
            return 0;
        }
        const char* chars = m_env->GetStringUTFChars(text.get(), nullptr);
        if (chars == nullptr) {
            check(m_env, "GetStringUTFChars");
            return 0;
        }
        m_buffer.assign(chars);
        m_env->ReleaseStringUTFChars(text.get(), chars);
        return static_cast<std::int64_t>(m_buffer.size());
    }

    JNIEnv* m_env;
    const Methods& m_m;
    jobject m_connector;
    std::string m_buffer;
};

Result read_on_attached_thread(const Jvm& jvm, const Settings& s) {
    const AttachedThread thread(jvm.get());
    JNIEnv* const env = thread.env();
    const Local<jclass> cls(env, env->FindClass("JDBCBridgeConnector"));
    check(env, "FindClass JDBCBridgeConnector");
    const Methods m = resolve(env, cls.get());
    const Local<jobject> connector(env, env->NewObject(cls.get(), m.init));
    check(env, "new JDBCBridgeConnector");
    {
        const Local<jstring> url(env, env->NewStringUTF(s.url.c_str()));
        const Local<jstring> login(env, env->NewStringUTF(s.login.c_str()));
        const Local<jstring> password(env, env->NewStringUTF(s.password.c_str()));
        check(env, "NewStringUTF");
        const jint connected = env->CallIntMethod(connector.get(), m.connect, url.get(), login.get(), password.get());
        check(env, "connect");
        if (connected != 0) {
            throw std::runtime_error("connect refused");
        }
    }
    const Result result = Reader(env, m, connector.get()).read(s.sql);
    env->CallBooleanMethod(connector.get(), m.close_connection);
    check(env, "closeConnection");
    return result;
}

int run(int argc, char** argv) {
    const Settings settings = read_settings(Options(argc, argv));
    const Jvm jvm(settings);
    Result result;
    std::exception_ptr failure;
    // Not on the thread that created the JVM: the bridge reads on a thread of its own too.
    std::thread reader([&] {
        try {
            result = read_on_attached_thread(jvm, settings);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    reader.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    std::printf("rows=%llu seconds=%.6f checksum=%lld\n", static_cast<unsigned long long>(result.rows),
                result.seconds, static_cast<long long>(result.checksum));
    return 0;
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc::bench

int main(int argc, char** argv) {
    try {
        return okt::duvovezar::rud::jdbc::bench::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_jni_floor: %s\n", e.what());
        return 1;
    }
}
