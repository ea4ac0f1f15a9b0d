#pragma once
// The application object: owns the configuration, the shared state holders,
// the JVM and the Java connector objects, and runs the gRPC server on the
// unix socket from start to orderly stop.

#include <memory>

#include <jni.h>

#include "basic_utils/lockable.h"
#include "classes/jdbc_bridge_connector_meta.h"
#include "classes/throwable_meta.h"
#include "config/command_line_config.h"
#include "config/file_config.h"
#include "config/runtime_config.h"
#include "jni/jvm.h"
#include "jni/references.h"
#include "jni_connector_reactor.h"
#include "proto.h"

namespace okt::duvovezar::rud::jdbc {

class DataSourceBridgeJDBC {
public:
    DataSourceBridgeJDBC(config::CommandLineConfig command_line_config, config::FileConfig&& file_config);
    ~DataSourceBridgeJDBC();
    DataSourceBridgeJDBC(const DataSourceBridgeJDBC&) = delete;
    DataSourceBridgeJDBC& operator=(const DataSourceBridgeJDBC&) = delete;

    // Prepares the socket, starts the Java side, serves until a shutdown RPC,
    // then tears everything down. Returns after an orderly stop; throws on
    // any failed step.
    void launch_and_serve();

    // Sets the process-wide log level to the configured one.
    void apply_config() const;

private:
    void init_jvm();
    void reset_jvm();

    // Java object caches and the connector instance (main thread only).
    void update_java_objects_cache() const;
    // Called with both metadata write locks held.
    void update_bridge_connector_cache(std::weak_ptr<jni::Environment> env, const classes::ThrowableMeta& throwable,
                                       classes::JDBCBridgeConnectorMeta& meta) const;
    void create_java_objects();
    void destroy_java_objects();
    void reset_java_objects_cache() const;
    void create_connector_reactor();
    void destroy_connector_reactor();

    config::CommandLineConfig m_command_line_config;
    config::FileConfig m_file_config;
    basic_utils::lockable::LockablePtr<config::RuntimeConfig> m_runtime_config;
    basic_utils::lockable::LockablePtr<proto::ApplicationState> m_application_state;
    std::unique_ptr<jni::JVM> m_jvm;
    basic_utils::lockable::LockablePtr<classes::JDBCBridgeConnectorMeta> m_connector_meta;
    jni::GlobalRef<jobject> m_connector_object;
    basic_utils::lockable::LockablePtr<classes::ThrowableMeta> m_throwable_meta;
    std::unique_ptr<JNIConnectorReactor> m_connector_reactor;
};

}  // namespace okt::duvovezar::rud::jdbc
