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
    [[nodiscard]] GlobalRef<jobject> new_object(const GlobalRef<jclass>& cls, const ObjectMethod<void>& ctor) const;

    // A new instance made with a constructor that takes arguments.
    template <typename A, typename... More>
    [[nodiscard]] GlobalRef<jobject> new_object(const GlobalRef<jclass>& cls, const ObjectMethod<void, A, More...>& ctor,
                                                const A& arg, const More&... more) const {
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

    template <ReferenceLike O, ObjectMethodLike M, typename... A>
    void call_void_method(const O& object, const M& method, const A&... args) const {
        static_assert(std::is_void_v<typename M::result_type>, "not a void method");
        invoke("JNI Environment not available calling object void method", &JNIEnv::CallVoidMethodA,
               &JNIEnv::CallVoidMethod, object, method, args...);
    }

    template <ReferenceLike O, ObjectMethodLike M>
    [[nodiscard]] bool call_boolean_method(const O& object, const M& method) const {
        static_assert(std::is_same_v<typename M::result_type, bool>, "not a boolean method");
        return invoke("Environment does not exists anymore calling boolean JNI method", &JNIEnv::CallBooleanMethodA,
                      &JNIEnv::CallBooleanMethod, object, method) == JNI_TRUE;
    }

    template <ReferenceLike O, ObjectMethodLike M, typename... A>
    [[nodiscard]] std::int32_t call_int_method(const O& object, const M& method, const A&... args) const {
        static_assert(std::is_same_v<typename M::result_type, std::int32_t>, "not an int method");
        return invoke("Environment does not exists anymore calling int JNI method", &JNIEnv::CallIntMethodA,
                      &JNIEnv::CallIntMethod, object, method, args...);
    }

    template <ReferenceLike O, ObjectMethodLike M, typename... A>
    [[nodiscard]] std::int64_t call_long_method(const O& object, const M& method, const A&... args) const {
        static_assert(std::is_same_v<typename M::result_type, std::int64_t>, "not a long method");
        return invoke("Environment does not exists anymore calling long JNI method", &JNIEnv::CallLongMethodA,
                      &JNIEnv::CallLongMethod, object, method, args...);
    }

    template <ReferenceLike O, ObjectMethodLike M, typename... A>
    [[nodiscard]] double call_double_method(const O& object, const M& method, const A&... args) const {
        static_assert(std::is_same_v<typename M::result_type, double>, "not a double method");
        return invoke("Environment does not exists anymore calling double JNI method", &JNIEnv::CallDoubleMethodA,
                      &JNIEnv::CallDoubleMethod, object, method, args...);
    }

    // The memory of the direct ByteBuffer the method returns; the reference
    // to the buffer object is deleted before return. A null buffer, or one
    // that is not direct, is an error.
    template <ReferenceLike O, ObjectMethodLike M, typename... A>
    [[nodiscard]] DirectBuffer call_direct_buffer_method(const O& object, const M& method, const A&... args) const {
        static_assert(std::is_same_v<typename M::result_type, DirectBuffer>, "not a ByteBuffer method");
        const auto env = lock_environment("Environment does not exists anymore calling ByteBuffer JNI method");
        JNIEnv* const jni = env->native_handle();
        LocalRef<jobject> result(m_env, call_raw(jni, &JNIEnv::CallObjectMethodA, &JNIEnv::CallObjectMethod, object,
                                                 method, args...));
        check_exception(env);
        return direct_buffer(env, result);
    }

    // Reads the String the method returns into `out` as standard UTF-8,
    // reusing its storage; false (and `out` empty) for a null String.
    template <ReferenceLike O, ObjectMethodLike M, typename... A>
    bool call_string_method_into(std::string& out, const O& object, const M& method, const A&... args) const {
        static_assert(std::is_same_v<typename M::result_type, std::string>, "not a String method");
        const auto env = lock_environment("Environment does not exists anymore calling string JNI method");
        JNIEnv* const jni = env->native_handle();
        LocalRef<jstring> result(
            m_env, static_cast<jstring>(call_raw(jni, &JNIEnv::CallObjectMethodA, &JNIEnv::CallObjectMethod,
                                                 object, method, args...)));
        check_exception(env);
        return read_string_into(env, result, out);
    }

    // A null Java String gives "".
    template <ReferenceLike O, ObjectMethodLike M, typename... A>
    [[nodiscard]] std::string call_string_method(const O& object, const M& method, const A&... args) const {
        std::string result;
        call_string_method_into(result, object, method, args...);
        return result;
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

    template <typename R>
    using ArrayCall = R (JNIEnv::*)(jobject, jmethodID, const jvalue*);
    template <typename R>
    using VariadicCall = R (JNIEnv::*)(jobject, jmethodID, ...);

    // Calls without arguments use the variadic JNI function; with arguments
    // the ...A one, the mapped argument references being deleted before return.
    template <typename R, ReferenceLike O, ObjectMethodLike M, typename... A>
    R call_raw(JNIEnv* jni, ArrayCall<R> array_call, VariadicCall<R> variadic_call, const O& object, const M& method,
               const A&... args) const {
        if constexpr (sizeof...(A) == 0) {
            (void)array_call;
            return (jni->*variadic_call)(object.get(), method.id());
        } else {
            (void)variadic_call;
            const auto params = method.map(m_env, m_meta, args...);
            return (jni->*array_call)(object.get(), method.id(), params.values());
        }
    }

    template <typename R, ReferenceLike O, ObjectMethodLike M, typename... A>
    R invoke(const char* missing_env_error, ArrayCall<R> array_call, VariadicCall<R> variadic_call, const O& object,
             const M& method, const A&... args) const {
        const auto env = lock_environment(missing_env_error);
        JNIEnv* const jni = env->native_handle();
        if constexpr (std::is_void_v<R>) {
            call_raw(jni, array_call, variadic_call, object, method, args...);
            check_exception(env);
        } else {
            const R result = call_raw(jni, array_call, variadic_call, object, method, args...);
            check_exception(env);
            return result;
        }
    }

    std::weak_ptr<Environment> m_env;
    const classes::ThrowableMeta& m_meta;
};

}  // namespace okt::duvovezar::rud::jdbc::jni
