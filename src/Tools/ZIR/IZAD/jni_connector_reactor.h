#pragma once
// Hands out per-thread access to the one Java connector instance. A thread
// that talks to the database makes a JNIConnectorWrapper, which attaches the
// thread to the JVM for as long as the wrapper lives and detaches it when the
// wrapper goes. The reactor must not outlive the JVM and the connector
// instance it refers to.

#include <memory>

#include <jni.h>

#include "basic_utils/lockable.h"
#include "classes/jdbc_bridge_connector.h"
#include "classes/jdbc_bridge_connector_meta.h"
#include "classes/throwable_meta.h"
#include "jni/environment.h"
#include "jni/jvm.h"
#include "jni/references.h"

namespace okt::duvovezar::rud::jdbc {

// A thread's environment plus a connector bound to it. Must be destroyed on
// the thread that made it; destruction drops the connector first, then the
// environment (which detaches the thread).
class JNIConnectorWrapper {
public:
    JNIConnectorWrapper(std::shared_ptr<jni::Environment> environment,
                        std::unique_ptr<classes::JDBCBridgeConnector> connector);

    JNIConnectorWrapper(JNIConnectorWrapper&&) noexcept = default;
    JNIConnectorWrapper& operator=(JNIConnectorWrapper&& other) noexcept;
    JNIConnectorWrapper(const JNIConnectorWrapper&) = delete;
    JNIConnectorWrapper& operator=(const JNIConnectorWrapper&) = delete;
    ~JNIConnectorWrapper() = default;

    // Throws std::logic_error on a moved-from wrapper.
    [[nodiscard]] const classes::JDBCBridgeConnector& connector() const&;
    // A temporary wrapper would detach the thread right away.
    const classes::JDBCBridgeConnector& connector() const&& = delete;
    // The thread's environment; throws std::logic_error on a moved-from wrapper.
    [[nodiscard]] const jni::Environment& environment() const;

private:
    std::shared_ptr<jni::Environment> m_environment;
    std::unique_ptr<classes::JDBCBridgeConnector> m_connector;
};

class JNIConnectorReactor {
public:
    JNIConnectorReactor(const jni::JVM& jvm,
                        basic_utils::lockable::LockablePtr<classes::JDBCBridgeConnectorMeta> connector_meta,
                        const jni::GlobalRef<jobject>& object,
                        basic_utils::lockable::LockablePtr<classes::ThrowableMeta> throwable_meta);

    JNIConnectorReactor(const JNIConnectorReactor&) = delete;
    JNIConnectorReactor& operator=(const JNIConnectorReactor&) = delete;

    // Attaches the calling thread and binds a connector to it. Throws
    // std::logic_error "JNI thread already attached [..]" on a thread that
    // holds an environment already (e.g. another live wrapper).
    [[nodiscard]] JNIConnectorWrapper make_wrapper() const;

private:
    const jni::JVM& m_jvm;
    basic_utils::lockable::LockablePtr<classes::JDBCBridgeConnectorMeta> m_connector_meta;
    basic_utils::lockable::LockablePtr<classes::ThrowableMeta> m_throwable_meta;
    const jni::GlobalRef<jobject>& m_object;
};

}  // namespace okt::duvovezar::rud::jdbc
