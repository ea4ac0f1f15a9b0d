/*
 * Fills the metas that later JNI calls read: a class reference first, then the ids of its methods,
 * since each id is looked up in the class reference already stored in the same meta. A required
 * method that does not resolve ends the fill with an exception, and what was stored before it
 * stays. Optional methods get a null id, which the calling side tests before use. The cancel
 * method, whose name is known only at run time, is looked up separately through the raw JNI
 * environment.
 */
#include "classes/java_class_cache.h"

#include <spdlog/spdlog.h>

namespace okt::duvovezar::rud::jdbc::classes {

void cache_throwable_class(const jni::EnvDecorator& decorator, ThrowableMeta& meta) {
    // Move assignment deletes a class reference cached earlier.
    meta.cls = decorator.find_class("java/lang/Throwable");
    // Comes first among the look-ups so that a failure in a later one can already be reported with
    // its text.
    cache_java_class_method(decorator, meta.cls, meta.to_string_method);
    cache_java_class_method(decorator, meta.cls, meta.print_stack_trace_method);
    meta.string_writer_cls = decorator.find_class("java/io/StringWriter");
    cache_java_class_method(decorator, meta.string_writer_cls, meta.string_writer_init);
    cache_java_class_method(decorator, meta.string_writer_cls, meta.string_writer_to_string);
    meta.print_writer_cls = decorator.find_class("java/io/PrintWriter");
    cache_java_class_method(decorator, meta.print_writer_cls, meta.print_writer_init);
    meta.sql_exception_cls = decorator.find_class("java/sql/SQLException");
    cache_java_class_method(decorator, meta.sql_exception_cls, meta.get_sql_state);
    cache_java_class_method(decorator, meta.sql_exception_cls, meta.get_error_code);
    cache_java_class_method(decorator, meta.sql_exception_cls, meta.get_message);
}

void cache_connector_class(const jni::EnvDecorator& decorator, std::string_view classname,
                           JDBCBridgeConnectorMeta& meta) {
    meta.cls = decorator.find_class(classname);
    meta.for_each_method([&](auto& method) { cache_java_class_method(decorator, meta.cls, method); });
    // Goes through find_method_id and not cache_java_class_method, which would throw on a null id;
    // here the null id is stored and marks the method as absent.
    meta.prepare_batches.set_id(decorator.find_method_id(meta.cls, meta.prepare_batches));
    meta.fetch_batch.set_id(decorator.find_method_id(meta.cls, meta.fetch_batch));
    meta.finish_query.set_id(decorator.find_method_id(meta.cls, meta.finish_query));
    meta.query_with_parameters.set_id(decorator.find_method_id(meta.cls, meta.query_with_parameters));
    meta.get_update_count.set_id(decorator.find_method_id(meta.cls, meta.get_update_count));
    spdlog::debug("Connector class reads rows {} [{}]", meta.has_batches() ? "in batches" : "cell by cell", classname);
}

bool cache_connector_cancel_method(const jni::Environment& env, const std::string& name,
                                   JDBCBridgeConnectorMeta& meta) {
    // Clears the result of an earlier look-up first, so that both early returns leave no method
    // behind.
    meta.cancel.reset();
    if (name.empty()) {
        return false;
    }
    jni::ObjectMethod<void(std::int32_t)> method(name);
    JNIEnv* const jni = env.native_handle();
    // The signature must match as well as the name: a method of the same name that takes no
    // argument is not found.
    const jmethodID id = jni->GetMethodID(meta.cls.get(), name.c_str(), method.signature().c_str());
    if (id == nullptr) {
        // NoSuchMethodError: the class simply has no such method.
        jni->ExceptionClear();
        return false;
    }
    method.set_id(id);
    meta.cancel = method;
    return true;
}

}  // namespace okt::duvovezar::rud::jdbc::classes
