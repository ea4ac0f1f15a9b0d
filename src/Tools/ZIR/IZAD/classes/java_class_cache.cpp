#include "classes/java_class_cache.h"

#include <spdlog/spdlog.h>

namespace okt::duvovezar::rud::jdbc::classes {

void cache_throwable_class(const jni::EnvDecorator& decorator, ThrowableMeta& meta) {
    // Move assignment deletes a class reference cached earlier.
    meta.cls = decorator.find_class("java/lang/Throwable");
    cache_java_class_method(decorator, meta.cls, meta.to_string_method);
}

void cache_connector_class(const jni::EnvDecorator& decorator, std::string_view classname,
                           JDBCBridgeConnectorMeta& meta) {
    meta.cls = decorator.find_class(classname);
    meta.for_each_method([&](auto& method) { cache_java_class_method(decorator, meta.cls, method); });
    meta.prepare_batches.set_id(decorator.find_method_id(meta.cls, meta.prepare_batches));
    meta.fetch_batch.set_id(decorator.find_method_id(meta.cls, meta.fetch_batch));
    spdlog::debug("Connector class reads rows {} [{}]", meta.has_batches() ? "in batches" : "cell by cell", classname);
}

}  // namespace okt::duvovezar::rud::jdbc::classes
