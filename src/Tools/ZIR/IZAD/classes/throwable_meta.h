#pragma once
// java/lang/Throwable and its toString, which the JNI exception check uses to
// put a Java exception's text into the C++ error, and what it takes to get
// the exception's stack trace as text. Empty until the start-up
// fills it; until then Java exceptions are reported without details.

#include <cstdint>
#include <string>

#include <jni.h>

#include "jni/object_method.h"
#include "jni/references.h"

namespace okt::duvovezar::rud::jdbc::classes {

struct ThrowableMeta {
    jni::GlobalRef<jclass> cls;
    jni::ObjectMethod<std::string()> to_string_method{"toString"};

    // What the exception check needs to log a Java stack trace itself (after
    // masking secrets) instead of letting the JVM print it: printStackTrace
    // into a PrintWriter over a StringWriter. Unresolved until cached; until
    // then no stack trace is logged.
    jni::ObjectMethod<void(jni::JavaObject<"java/io/PrintWriter">)> print_stack_trace_method{"printStackTrace"};
    jni::GlobalRef<jclass> string_writer_cls;
    jni::ObjectMethod<void()> string_writer_init{"<init>"};
    jni::ObjectMethod<std::string()> string_writer_to_string{"toString"};
    jni::GlobalRef<jclass> print_writer_cls;
    jni::ObjectMethod<void(jni::JavaObject<"java/io/Writer">)> print_writer_init{"<init>"};

    // What a java.sql.SQLException carries beside its text, passed on to the
    // client in fields of their own. Unresolved until cached; until then an
    // SQLException is reported by its text alone.
    jni::GlobalRef<jclass> sql_exception_cls;
    jni::ObjectMethod<std::string()> get_sql_state{"getSQLState"};
    jni::ObjectMethod<std::int32_t()> get_error_code{"getErrorCode"};
    jni::ObjectMethod<std::string()> get_message{"getMessage"};
};

}  // namespace okt::duvovezar::rud::jdbc::classes
