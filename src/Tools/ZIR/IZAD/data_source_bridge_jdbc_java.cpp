// The Java side of the application object: JVM start and stop, the caches of
// Java classes and method ids, the connector instance and the reactor. All of
// it runs on the main thread, before the server starts or after it stopped.

#include <stdexcept>

#include <spdlog/spdlog.h>

#include "classes/java_class_cache.h"
#include "data_source_bridge_jdbc.h"
#include "jni/env_decorator.h"

namespace okt::duvovezar::rud::jdbc {

void DataSourceBridgeJDBC::init_jvm() {
    m_jvm = std::make_unique<jni::JVM>(m_command_line_config.data_source, m_file_config);
    update_java_objects_cache();
    create_java_objects();
    create_connector_reactor();
}

void DataSourceBridgeJDBC::reset_jvm() {
    destroy_connector_reactor();
    destroy_java_objects();
    reset_java_objects_cache();
    m_jvm.reset();
}

void DataSourceBridgeJDBC::update_java_objects_cache() const {
    if (!m_jvm) {
        throw std::logic_error("JVM must be initialized before updating jni cache");
    }
    const auto env = m_jvm->main_env();
    // The connector metadata lock before the Throwable lock, as everywhere
    // (jdbc_bridge_service.h, Locks).
    const auto meta = m_connector_meta.write();
    const auto throwable = m_throwable_meta.write();
    // The decorator reads the meta it is filling: once toString is resolved,
    // later Java exceptions of the start-up carry their text.
    const jni::EnvDecorator decorator(env, *throwable);
    classes::cache_throwable_class(decorator, *throwable);
    update_bridge_connector_cache(env, *throwable, *meta);
}

void DataSourceBridgeJDBC::update_bridge_connector_cache(std::weak_ptr<jni::Environment> env,
                                                         const classes::ThrowableMeta& throwable,
                                                         classes::JDBCBridgeConnectorMeta& meta) const {
    const jni::EnvDecorator decorator(env, throwable);
    classes::cache_connector_class(decorator, m_file_config.connector_classname, meta);
    const auto environment = env.lock();
    if (!environment) {
        throw std::logic_error("JVM main environment gone while caching the connector class");
    }
    if (!classes::cache_connector_cancel_method(*environment, m_file_config.connector_cancel_method, meta)) {
        spdlog::info("Connector has no cancel method, a close waits for the running statement [method '{}']",
                     m_file_config.connector_cancel_method);
    }
}

void DataSourceBridgeJDBC::create_java_objects() {
    spdlog::trace("Creating instance of Java object... [{}]", m_file_config.connector_classname);
    if (!m_jvm) {
        throw std::logic_error("JVM must be initialized before creating Java objects");
    }
    const auto meta = m_connector_meta.read();
    const auto env = m_jvm->main_env();
    const auto throwable = m_throwable_meta.read();
    const jni::EnvDecorator decorator(env, *throwable);
    m_connector_object = decorator.new_object(meta->cls, meta->init);
}

void DataSourceBridgeJDBC::destroy_java_objects() {
    // Move assignment deletes the old reference and never throws.
    m_connector_object = jni::GlobalRef<jobject>();
}

void DataSourceBridgeJDBC::reset_java_objects_cache() const {
    const auto meta = m_connector_meta.write();
    meta->cls = jni::GlobalRef<jclass>();
    meta->cancel.reset();
    const auto throwable = m_throwable_meta.write();
    // Move assignment deletes the class references; the method ids go with them.
    *throwable = classes::ThrowableMeta();
}

void DataSourceBridgeJDBC::create_connector_reactor() {
    m_connector_reactor =
        std::make_unique<JNIConnectorReactor>(*m_jvm, m_connector_meta, m_connector_object, m_throwable_meta);
}

void DataSourceBridgeJDBC::destroy_connector_reactor() { m_connector_reactor.reset(); }

}  // namespace okt::duvovezar::rud::jdbc
