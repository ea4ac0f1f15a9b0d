#pragma once
// Resolution of the cached Java classes and method ids. Runs on the main
// thread, with the caller holding the write lock of the meta being filled.

#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <jni.h>

#include "classes/jdbc_bridge_connector_meta.h"
#include "classes/throwable_meta.h"
#include "jni/env_decorator.h"
#include "jni/environment.h"
#include "jni/object_method.h"
#include "jni/references.h"

namespace okt::duvovezar::rud::jdbc::classes {

// Resolves the id of `method` in `cls` and stores it in the method.
template <jni::ObjectMethodLike M>
void cache_java_class_method(const jni::EnvDecorator& decorator, const jni::GlobalRef<jclass>& cls, M& method) {
    const jmethodID id = decorator.get_method_id(cls, method);
    if (id == nullptr) {
        throw std::runtime_error(fmt::format("Java object method not found [name '{}', signature '{}']", method.name(),
                                             method.signature()));
    }
    method.set_id(id);
}

// Fills `meta` with java/lang/Throwable and its toString. `decorator` may be
// made with this very `meta`: exceptions raised after toString is resolved
// are reported with their text.
void cache_throwable_class(const jni::EnvDecorator& decorator, ThrowableMeta& meta);

// Fills `meta` with the connector class `classname` (JNI form) and its twenty
// methods, in declaration order; the first failure throws and leaves the rest
// unresolved. The optional batch methods are resolved last, null when absent.
void cache_connector_class(const jni::EnvDecorator& decorator, std::string_view classname,
                           JDBCBridgeConnectorMeta& meta);

// Resolves the optional cancel method `name` ("(I)V") of the class cached in
// `meta`. Returns whether the class has it; without it `meta.cancel` stays
// empty. `name` must stay alive and unchanged while `meta` is used.
// Looked up on the bare environment: a class without it is normal, not a Java
// error to report.
bool cache_connector_cancel_method(const jni::Environment& env, const std::string& name,
                                   JDBCBridgeConnectorMeta& meta);

}  // namespace okt::duvovezar::rud::jdbc::classes
