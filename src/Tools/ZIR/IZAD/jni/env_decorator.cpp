/*
 * Runs JNI operations against an Environment held only weakly: an operation locks it, makes its
 * JNI call, puts a returned local reference in a LocalRef and passes through check_exception
 * before the result is used. check_exception turns a pending Java exception into a C++ one, and to
 * word it calls back into Java through the same path, so these functions can re-enter each other.
 * How much detail an error carries depends on which method ids m_meta already holds. Text enters
 * Java through new_string_utf and leaves through read_string_into, which convert between the two
 * UTF-8 forms only when the content needs it.
 */
#include "jni/env_decorator.h"

#include <stdexcept>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "basic_utils/finally.h"
#include "classes/throwable_meta.h"
#include "jni/java_exception.h"
#include "jni/utf8.h"
#include "secrets/secret_mask.h"

namespace okt::duvovezar::rud::jdbc::jni {

// The caller keeps the returned pointer for the whole operation, so the Environment cannot be
// destroyed between taking its JNIEnv and the last use of it.
std::shared_ptr<Environment> EnvDecorator::lock_environment(const char* missing_error) const {
    auto env = m_env.lock();
    if (!env) {
        throw std::runtime_error(missing_error);
    }
    return env;
}

// Reached when a lookup gave a null id with no exception pending, since callers run
// check_exception first.
void EnvDecorator::throw_method_not_found() { throw std::runtime_error("class method not found"); }

std::int32_t EnvDecorator::get_version() const {
    const auto env = lock_environment("JNI Environment not available getting JNI version");
    // JNI packs the version as major in the high 16 bits and minor in the low ones: 1.8 comes back
    // as 0x00010008, which is 65544.
    const jint version = env->native_handle()->GetVersion();
    check_exception(env);
    return version;
}

std::string EnvDecorator::system_property(const std::string& name) const {
    static const ObjectMethod<std::string(std::string)> get_property("getProperty");
    const GlobalRef<jclass> system = find_class("java/lang/System");
    const auto env = lock_environment("JNI Environment not available reading a system property");
    JNIEnv* const jni = env->native_handle();
    // getProperty is static, and get_method_id looks up instance methods, so the lookup and the
    // call are made directly here. The ObjectMethod lends only its name and signature; its own id
    // is not used.
    const jmethodID id =
        jni->GetStaticMethodID(system.get(), get_property.name().data(), get_property.signature().c_str());
    check_exception(env);
    if (id == nullptr) {
        throw_method_not_found();
    }
    const LocalRef<jstring> key = new_string_utf(name);
    LocalRef<jstring> value(m_env, static_cast<jstring>(jni->CallStaticObjectMethod(system.get(), id, key.get())));
    check_exception(env);
    std::string text;
    // The returned flag is dropped, so an unset property and one set to an empty string look the
    // same to the caller.
    read_string_into(env, value, text);
    return text;
}

void EnvDecorator::check_exception(const std::shared_ptr<Environment>& env) const {
    if (!env) {
        throw std::invalid_argument("JNI Environment must be defined checking JNI exceptions");
    }
    JNIEnv* const jni = env->native_handle();
    if (jni->ExceptionCheck() != JNI_TRUE) {
        return;
    }
    // Not described by the JVM: it would print to the process's error output
    // unmasked. The stack trace is logged below, secrets masked.
    LocalRef<jthrowable> exception(env, jni->ExceptionOccurred());
    // The order matters: the reference has to be taken before clearing, as ExceptionOccurred gives
    // null afterwards, and clearing has to come before toString is called, as JNI forbids ordinary
    // calls while an exception is pending.
    jni->ExceptionClear();
    // While the Throwable methods are still being looked up, a failing lookup lands here too;
    // calling toString with a null id would be undefined.
    if (m_meta.to_string_method.id() == nullptr) {
        exception.delete_reference();
        throw std::runtime_error("java exception occurred [unable to get details yet]");
    }
    // An exception raised by toString itself comes back through this function.
    // A driver may quote the address or the password it was given.
    const std::string text = connection_secrets().apply(call(exception, m_meta.to_string_method));
    spdlog::error("Java exception occurred [{}]", text);
    if (spdlog::should_log(spdlog::level::debug)) {
        const std::string trace = java_stack_trace(exception);
        if (!trace.empty()) {
            spdlog::debug("Java exception stack trace [{}]\n{}", text, connection_secrets().apply(trace));
        }
    }
    // Needs the exception object, so it runs before the reference is deleted. A null result leaves
    // the JavaException with its text alone.
    std::shared_ptr<const SqlError> sql_error = sql_error_of(exception);
    exception.delete_reference();
    throw JavaException(fmt::format("java exception occurred [{}]", text), std::move(sql_error));
}

std::shared_ptr<const SqlError> EnvDecorator::sql_error_of(const LocalRef<jthrowable>& exception) const noexcept {
    if (!m_meta.sql_exception_cls || m_meta.get_message.id() == nullptr) {
        return nullptr;
    }
    try {
        const auto env = lock_environment("JNI Environment not available reading an SQLException");
        // Subclasses match as well, so a java.sql.SQLTimeoutException also yields its fields.
        if (env->native_handle()->IsInstanceOf(exception.get(), m_meta.sql_exception_cls.get()) != JNI_TRUE) {
            return nullptr;
        }
        auto error = std::make_shared<SqlError>();
        // A getter that throws in Java surfaces from call as a C++ exception and ends in the catch
        // below; a null SQLSTATE simply becomes an empty string.
        error->sqlstate = call(exception, m_meta.get_sql_state);
        error->vendor_code = call(exception, m_meta.get_error_code);
        error->message = connection_secrets().apply(call(exception, m_meta.get_message));
        return error;
    } catch (const std::exception&) {
        // Reading the fields failed: the text still tells what happened.
        return nullptr;
    }
}

std::string EnvDecorator::java_stack_trace(const LocalRef<jthrowable>& exception) const noexcept {
    // Describing is best effort: a failure inside it (say, no memory left for
    // the writer) is reported as a Java exception of its own, never described
    // in turn, and leaves the trace out.
    thread_local bool describing = false;
    // For example, printStackTrace runs out of memory: check_exception handles that new error and
    // comes back here on the same thread, finds the flag set and gets an empty trace, which ends
    // the recursion.
    if (describing || m_meta.print_stack_trace_method.id() == nullptr || m_meta.string_writer_init.id() == nullptr ||
        m_meta.print_writer_init.id() == nullptr) {
        return {};
    }
    describing = true;
    // Armed only after the guard above, so a nested call that is turned away does not reset the
    // flag of the outer one.
    const basic_utils::Finally done([] { describing = false; });
    try {
        const GlobalRef<jobject> writer = new_object(m_meta.string_writer_cls, m_meta.string_writer_init);
        // The argument is typed java/io/Writer although the object is a StringWriter, because JNI
        // finds a constructor by its declared parameter types.
        const GlobalRef<jobject> printer = new_object(m_meta.print_writer_cls, m_meta.print_writer_init,
                                                      JavaObject<"java/io/Writer">{writer.get()});
        // A PrintWriter made over a Writer has no buffer of its own: the text is in the writer once printed.
        call(exception, m_meta.print_stack_trace_method, JavaObject<"java/io/PrintWriter">{printer.get()});
        return call(writer, m_meta.string_writer_to_string);
    } catch (const std::exception&) {
        return {};
    }
}

GlobalRef<jclass> EnvDecorator::find_class(std::string_view name) const {
    spdlog::trace("Searching for Java class... [{}]", name);
    const auto env = lock_environment("JNI Environment not available getting Java object method id");
    JNIEnv* const jni = env->native_handle();
    // FindClass needs a terminating NUL, which a string_view does not promise.
    const std::string terminated(name);
    LocalRef<jclass> local(m_env, jni->FindClass(terminated.c_str()));
    check_exception(env);
    if (!local) {
        spdlog::error("Java class not found [{}]", name);
        throw std::runtime_error(fmt::format("Java class not found [{}]", name));
    }
    // A global reference outlives the current native frame and may be used from other threads; it
    // also keeps the class loaded, on which the validity of its method ids depends.
    GlobalRef<jclass> global(local);
    local.delete_reference();
    return global;
}

GlobalRef<jobject> EnvDecorator::new_object(const GlobalRef<jclass>& cls, const ObjectMethod<void()>& ctor) const {
    const auto env = lock_environment(new_object_missing_env);
    // The constructor id must have been resolved on this same class; it is passed on unchecked.
    LocalRef<jobject> local(m_env, env->native_handle()->NewObject(cls.get(), ctor.id()));
    return adopt_new_object(env, local, ctor.name(), ctor.signature());
}

GlobalRef<jobject> EnvDecorator::adopt_new_object(const std::shared_ptr<Environment>& env, LocalRef<jobject>& local,
                                                  std::string_view ctor_name, const std::string& ctor_signature) const {
    // Checked before the null test, so that an exception thrown by the constructor is reported
    // rather than the general message below.
    check_exception(env);
    if (!local) {
        throw std::runtime_error(fmt::format("could not create an instance of Java class [method '{}', signature '{}']",
                                             ctor_name, ctor_signature));
    }
    GlobalRef<jobject> global(local);
    local.delete_reference();
    return global;
}

LocalRef<jobject> EnvDecorator::new_direct_byte_buffer(void* data, std::int64_t size) const {
    const auto env = lock_environment("JNI Environment not available creating a direct buffer");
    LocalRef<jobject> buffer(m_env, env->native_handle()->NewDirectByteBuffer(data, size));
    check_exception(env);
    if (!buffer) {
        throw std::runtime_error("the JVM gave no direct buffer");
    }
    return buffer;
}

LocalRef<jstring> EnvDecorator::new_string_utf(const std::string& text) const {
    const auto env = lock_environment("JNI Environment not available creating new Java string reference");
    JNIEnv* const jni = env->native_handle();
    jstring result = nullptr;
    // NewStringUTF stops at the first NUL byte, and modified UTF-8 has none inside the text: "a",
    // NUL, "b" is sent as the bytes 61 C0 80 62.
    if (utf8::needs_modified_conversion(text)) {
        const std::string modified = utf8::to_modified_utf8(text);
        result = jni->NewStringUTF(modified.c_str());
    } else {
        result = jni->NewStringUTF(text.c_str());
    }
    LocalRef<jstring> ref(m_env, result);
    check_exception(env);
    return ref;
}

void EnvDecorator::clear_no_such_method(const std::shared_ptr<Environment>& env) const {
    JNIEnv* const jni = env->native_handle();
    if (jni->ExceptionCheck() != JNI_TRUE) {
        return;
    }
    LocalRef<jthrowable> exception(env, jni->ExceptionOccurred());
    // FindClass must not run with an exception pending, so the lookup's exception is set aside
    // here and thrown again below unless it is a NoSuchMethodError.
    jni->ExceptionClear();
    LocalRef<jclass> no_such_method(env, jni->FindClass("java/lang/NoSuchMethodError"));
    if (jni->ExceptionCheck() == JNI_TRUE || !no_such_method) {
        // Could not tell what it was: report the lookup's own exception.
        jni->ExceptionClear();
        jni->Throw(exception.get());
        return;
    }
    if (jni->IsInstanceOf(exception.get(), no_such_method.get()) != JNI_TRUE) {
        // Raised again, for instance for an ExceptionInInitializerError, so that the
        // check_exception following in find_method_id reports it.
        jni->Throw(exception.get());
    }
}

DirectBuffer EnvDecorator::direct_buffer(const std::shared_ptr<Environment>& env, LocalRef<jobject>& buffer) const {
    if (!buffer) {
        throw std::runtime_error("Java method returned no buffer");
    }
    JNIEnv* const jni = env->native_handle();
    DirectBuffer result;
    result.data = static_cast<const std::byte*>(jni->GetDirectBufferAddress(buffer.get()));
    const jlong capacity = jni->GetDirectBufferCapacity(buffer.get());
    check_exception(env);
    // Only the reference goes. The memory still belongs to the Java buffer, so the pointer
    // returned is good only while Java keeps that buffer reachable.
    buffer.delete_reference();
    // JNI answers a null address and a capacity of -1 for a buffer that is not direct. A capacity
    // of 0 passes as long as the address is not null.
    if (result.data == nullptr || capacity < 0) {
        throw std::runtime_error("Java method returned a buffer that is not direct");
    }
    result.capacity = static_cast<std::size_t>(capacity);
    return result;
}

bool EnvDecorator::read_string_into(const std::shared_ptr<Environment>& env, LocalRef<jstring>& text,
                                    std::string& out) const {
    out.clear();
    if (!text) {
        return false;
    }
    JNIEnv* const jni = env->native_handle();
    // Copied straight into the caller's buffer: no intermediate copy and no
    // allocation once the buffer is large enough.
    const jsize length = jni->GetStringLength(text.get());
    // Two different counts are needed: GetStringUTFRegion takes its range in UTF-16 units, while
    // the buffer is sized in bytes. A lone "é" is 1 unit and 2 bytes, so the buffer grows to 3 and
    // is cut back to 2 after the copy.
    const jsize bytes = jni->GetStringUTFLength(text.get());
    out.resize(static_cast<std::size_t>(bytes) + 1);  // the JVM writes a terminating NUL
    jni->GetStringUTFRegion(text.get(), 0, length, out.data());
    check_exception(env);
    out.resize(static_cast<std::size_t>(bytes));
    text.delete_reference();
    // A character beyond U+FFFF arrives as two 3-byte surrogates and shrinks from 6 bytes to 4
    // here. Text without such characters or NULs stays in the caller's storage untouched.
    if (utf8::needs_standard_conversion(out)) {
        out = utf8::to_standard_utf8(out);
    }
    return true;
}

}  // namespace okt::duvovezar::rud::jdbc::jni
