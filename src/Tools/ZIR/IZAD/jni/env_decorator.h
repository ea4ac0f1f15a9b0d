#pragma once
// The one checked path for JNI calls. An EnvDecorator is made for a call or a
// short sequence of calls on one thread's Environment; every operation
//   1. locks the environment (a destroyed one is reported, never used),
//   2. takes the JNIEnv through Environment::native_handle() (owner thread only),
//   3. keeps every returned local reference in a LocalRef,
//   4. turns a pending Java exception into std::runtime_error
//      "java exception occurred [<Throwable.toString()>]" after clearing it
//      (a JavaException, which for an SQLException also carries its SQLSTATE,
//      vendor code and message),
//      with the secrets of the current connection masked (secrets/secret_mask.h); the
//      error is logged, and the Java stack trace too at debug level,
// so no reference leaks and no Java exception stays pending, whatever throws.
// Strings are standard UTF-8 on the C++ side; the conversion to and from the
// JVM's modified UTF-8 happens here.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <jni.h>

#include "jni/environment.h"
#include "jni/java_exception.h"
#include "jni/object_method.h"
#include "jni/references.h"

namespace okt::duvovezar::rud::jdbc::classes {
struct ThrowableMeta;
}

namespace okt::duvovezar::rud::jdbc::jni {

namespace detail {

template <typename>
inline constexpr bool no_jni_call_for = false;

// The JNI function that calls a method of result type R, and the error of a
// call whose environment is gone. No call for any other type.
template <typename R>
struct CallFor {
    static_assert(no_jni_call_for<R>, "no JNI call returns this type");
};

template <typename Raw, Raw (JNIEnv::*Array)(jobject, jmethodID, const jvalue*),
          Raw (JNIEnv::*Variadic)(jobject, jmethodID, ...)>
struct JniCall {
    static constexpr auto array = Array;
    static constexpr auto variadic = Variadic;
};

template <>
struct CallFor<void> : JniCall<void, &JNIEnv::CallVoidMethodA, &JNIEnv::CallVoidMethod> {
    static constexpr const char* missing_env = "JNI Environment not available calling object void method";
};
template <>
struct CallFor<bool> : JniCall<jboolean, &JNIEnv::CallBooleanMethodA, &JNIEnv::CallBooleanMethod> {
    static constexpr const char* missing_env = "Environment does not exists anymore calling boolean JNI method";
    static bool value(jboolean raw) noexcept { return raw == JNI_TRUE; }
};
template <>
struct CallFor<std::int32_t> : JniCall<jint, &JNIEnv::CallIntMethodA, &JNIEnv::CallIntMethod> {
    static constexpr const char* missing_env = "Environment does not exists anymore calling int JNI method";
    static std::int32_t value(jint raw) noexcept { return raw; }
};
template <>
struct CallFor<std::int64_t> : JniCall<jlong, &JNIEnv::CallLongMethodA, &JNIEnv::CallLongMethod> {
    static constexpr const char* missing_env = "Environment does not exists anymore calling long JNI method";
    static std::int64_t value(jlong raw) noexcept { return raw; }
};
template <>
struct CallFor<double> : JniCall<jdouble, &JNIEnv::CallDoubleMethodA, &JNIEnv::CallDoubleMethod> {
    static constexpr const char* missing_env = "Environment does not exists anymore calling double JNI method";
    static double value(jdouble raw) noexcept { return raw; }
};
template <>
struct CallFor<std::string> : JniCall<jobject, &JNIEnv::CallObjectMethodA, &JNIEnv::CallObjectMethod> {
    static constexpr const char* missing_env = "Environment does not exists anymore calling string JNI method";
};
template <>
struct CallFor<DirectBuffer> : JniCall<jobject, &JNIEnv::CallObjectMethodA, &JNIEnv::CallObjectMethod> {
    static constexpr const char* missing_env = "Environment does not exists anymore calling ByteBuffer JNI method";
};

}  // namespace detail

class EnvDecorator {
public:
    // `meta` describes java/lang/Throwable; until its toString is resolved,
    // Java exceptions are reported without details.
    EnvDecorator(std::weak_ptr<Environment> env, const classes::ThrowableMeta& meta) noexcept
        : m_env(std::move(env)), m_meta(meta) {}

    EnvDecorator(const EnvDecorator&) = delete;
    EnvDecorator& operator=(const EnvDecorator&) = delete;

    [[nodiscard]] std::int32_t get_version() const;

    // A system property of the JVM (java.lang.System.getProperty); empty
    // when it is not set.
    [[nodiscard]] std::string system_property(const std::string& name) const;

    // Clears a pending Java exception and throws it as std::runtime_error.
    void check_exception(const std::shared_ptr<Environment>& env) const;

    // `name` in JNI form ("java/lang/Throwable").
    [[nodiscard]] GlobalRef<jclass> find_class(std::string_view name) const;

    template <ObjectMethodLike M>
    [[nodiscard]] jmethodID get_method_id(const GlobalRef<jclass>& cls, const M& method) const {
        const auto env = lock_environment("JNI Environment not available getting Java object method id");
        JNIEnv* const jni = env->native_handle();
        const jmethodID id = jni->GetMethodID(cls.get(), method.name().data(), method.signature().c_str());
        check_exception(env);
        if (id == nullptr) {
            throw_method_not_found();
        }
        return id;
    }

    // Like get_method_id, but a method the class does not have gives a null id
    // instead of an error (for methods a class may or may not offer).
    template <ObjectMethodLike M>
    [[nodiscard]] jmethodID find_method_id(const GlobalRef<jclass>& cls, const M& method) const {
        const auto env = lock_environment("JNI Environment not available getting Java object method id");
        JNIEnv* const jni = env->native_handle();
        const jmethodID id = jni->GetMethodID(cls.get(), method.name().data(), method.signature().c_str());
        if (id == nullptr) {
            clear_no_such_method(env);
        }
        check_exception(env);
        return id;
    }

    // A new instance made with the class's no-argument constructor.
    [[nodiscard]] GlobalRef<jobject> new_object(const GlobalRef<jclass>& cls, const ObjectMethod<void()>& ctor) const;

    // A new instance made with a constructor that takes arguments.
    template <typename A, typename... More>
    [[nodiscard]] GlobalRef<jobject> new_object(const GlobalRef<jclass>& cls,
                                                const ObjectMethod<void(A, More...)>& ctor, const A& arg,
                                                const More&... more) const {
        const auto env = lock_environment(new_object_missing_env);
        JNIEnv* const jni = env->native_handle();
        LocalRef<jobject> local = [&] {
            const auto params = ctor.map(m_env, m_meta, arg, more...);
            return LocalRef<jobject>(m_env, jni->NewObjectA(cls.get(), ctor.id(), params.values()));
        }();
        return adopt_new_object(env, local, ctor.name(), ctor.signature());
    }

    // A direct java.nio.ByteBuffer over `size` bytes at `data`, which must stay
    // valid while Java may read it (the span of one call).
    [[nodiscard]] LocalRef<jobject> new_direct_byte_buffer(void* data, std::int64_t size) const;

    // A Java string of `text` (standard UTF-8, NUL characters allowed).
    [[nodiscard]] LocalRef<jstring> new_string_utf(const std::string& text) const;

    // The one entry for calling a Java instance method: `method`'s result type
    // picks the JNI function and what comes back (see detail::CallFor):
    //   void, bool, std::int32_t, std::int64_t, double: the value;
    //   std::string: the String as standard UTF-8, "" for a null String;
    //   DirectBuffer: the memory of the direct ByteBuffer returned (its
    //     reference deleted before return); a null or non-direct buffer is an error.
    template <ReferenceLike O, ObjectMethodLike M, typename... A>
    typename M::result_type call(const O& object, const M& method, const A&... args) const {
        using R = typename M::result_type;
        using Call = detail::CallFor<R>;
        const auto env = lock_environment(Call::missing_env);
        JNIEnv* const jni = env->native_handle();
        if constexpr (std::is_void_v<R>) {
            call_raw<Call>(jni, object, method, args...);
            check_exception(env);
        } else if constexpr (std::is_same_v<R, std::string>) {
            std::string text;
            string_result_into(env, text, call_raw<Call>(jni, object, method, args...));
            return text;
        } else if constexpr (std::is_same_v<R, DirectBuffer>) {
            LocalRef<jobject> result(m_env, call_raw<Call>(jni, object, method, args...));
            check_exception(env);
            return direct_buffer(env, result);
        } else {
            const auto result = call_raw<Call>(jni, object, method, args...);
            check_exception(env);
            return Call::value(result);
        }
    }

    // `call` for a String method, read into `out` as standard UTF-8 reusing
    // its storage (no allocation once it is large enough); false (and `out`
    // empty) for a null String.
    template <ReferenceLike O, ObjectMethodLike M, typename... A>
    bool call_into(std::string& out, const O& object, const M& method, const A&... args) const {
        using Call = detail::CallFor<typename M::result_type>;
        static_assert(std::is_same_v<typename M::result_type, std::string>, "not a String method");
        const auto env = lock_environment(Call::missing_env);
        return string_result_into(env, out, call_raw<Call>(env->native_handle(), object, method, args...));
    }

private:
    static constexpr const char* new_object_missing_env = "JNI Environment not available creating new Java objects";

    [[nodiscard]] std::shared_ptr<Environment> lock_environment(const char* missing_error) const;
    // Checks for a Java exception of the constructor, then turns the new local reference into a global one.
    [[nodiscard]] GlobalRef<jobject> adopt_new_object(const std::shared_ptr<Environment>& env,
                                                      LocalRef<jobject>& local, std::string_view ctor_name,
                                                      const std::string& ctor_signature) const;
    // The SQLSTATE, vendor code and message of an SQLException; null for any
    // other exception or when they cannot be read.
    [[nodiscard]] std::shared_ptr<const SqlError> sql_error_of(const LocalRef<jthrowable>& exception) const noexcept;
    // Throwable.printStackTrace of `exception` as text; empty when it cannot be had.
    [[nodiscard]] std::string java_stack_trace(const LocalRef<jthrowable>& exception) const noexcept;
    [[noreturn]] static void throw_method_not_found();
    // Clears a pending NoSuchMethodError; any other pending exception stays.
    void clear_no_such_method(const std::shared_ptr<Environment>& env) const;
    [[nodiscard]] DirectBuffer direct_buffer(const std::shared_ptr<Environment>& env, LocalRef<jobject>& buffer) const;
    // Copies the characters of a Java string into `out` as standard UTF-8 and
    // deletes the reference; false (and `out` empty) for a null String.
    bool read_string_into(const std::shared_ptr<Environment>& env, LocalRef<jstring>& text, std::string& out) const;

    // Owns the String a call returned, checks for its exception and reads it.
    bool string_result_into(const std::shared_ptr<Environment>& env, std::string& out, jobject returned) const {
        LocalRef<jstring> result(m_env, static_cast<jstring>(returned));
        check_exception(env);
        return read_string_into(env, result, out);
    }

    // Calls without arguments use the variadic JNI function; with arguments
    // the ...A one, the mapped argument references being deleted before return.
    template <typename Call, ReferenceLike O, ObjectMethodLike M, typename... A>
    auto call_raw(JNIEnv* jni, const O& object, const M& method, const A&... args) const {
        if constexpr (sizeof...(A) == 0) {
            return (jni->*Call::variadic)(object.get(), method.id());
        } else {
            const auto params = method.map(m_env, m_meta, args...);
            return (jni->*Call::array)(object.get(), method.id(), params.values());
        }
    }

    std::weak_ptr<Environment> m_env;
    const classes::ThrowableMeta& m_meta;
};

}  // namespace okt::duvovezar::rud::jdbc::jni
