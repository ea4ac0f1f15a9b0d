// A whole JVM life in one process: start with the connector jar and Debian's
// PostgreSQL driver, resolve Throwable and all twenty connector methods,
// create the connector instance, release everything and unload.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic_utils/lockable.h"
#include "classes/java_class_cache.h"
#include "jni/env_decorator.h"
#include "jni/jvm.h"
#include "jni/tests/test_support.h"

namespace okt::duvovezar::rud::jdbc::classes {
namespace {

using basic_utils::lockable::LockablePtr;
using test::LogLine;

TEST(JvmLifecycle, StartsResolvesTheConnectorAndUnloadsInOrder) {
    // Locals are destroyed in reverse order, so the driver directory outlives the JVM whose
    // configuration points into it.
    const test::TempDir drivers;
    // Taken on the thread that starts the JVM and later destroys it, because the detach line
    // expected at the end must carry this same id.
    const std::string main_id = test::current_thread_id();
    LockablePtr<ThrowableMeta> throwable_meta(std::make_shared<ThrowableMeta>());
    LockablePtr<JDBCBridgeConnectorMeta> connector_meta(std::make_shared<JDBCBridgeConnectorMeta>());

    // Held by pointer so that capturing can stop right after start-up, well before the shutdown
    // capture begins.
    auto startup_log = std::make_unique<test::LogCapture>();
    auto jvm = std::make_unique<jni::JVM>(config::TargetDataSource::postgresql,
                                          test::jvm_test_config(IZAD_LIFECYCLE_JAR, drivers.path()));
    EXPECT_EQ(startup_log->starting_with("JVM load succeeded. Version: [").size(), 1U);
    startup_log.reset();

    {
        // The decorator is built on a still empty ThrowableMeta, which the next call fills;
        // caching it first means that a Java exception while the connector is resolved can be
        // reported with its text.
        const auto throwable = throwable_meta.write();
        const jni::EnvDecorator decorator(jvm->main_env(), *throwable);
        cache_throwable_class(decorator, *throwable);
        const auto meta = connector_meta.write();
        cache_connector_class(decorator, IZAD_LIFECYCLE_CLASS, *meta);
        // The driver jar reached the class path through its link.
        EXPECT_TRUE(decorator.find_class("org/postgresql/Driver"));
    }
    {
        const auto meta = connector_meta.read();
        // Counted by hand because the null check alone would also pass if the visitor were called
        // for fewer methods.
        int resolved = 0;
        meta->for_each_method([&](const auto& method) {
            EXPECT_NE(method.id(), nullptr) << method.name();
            ++resolved;
        });
        EXPECT_EQ(resolved, 20);

        const auto throwable = throwable_meta.read();
        const jni::EnvDecorator decorator(jvm->main_env(), *throwable);
        // This global reference ends with the block, while the JVM is still loaded.
        jni::GlobalRef<jobject> connector = decorator.new_object(meta->cls, meta->init);
        EXPECT_TRUE(connector);
    }
    // Both metas were declared before the JVM and would outlive it, so their global references are
    // dropped here, while there is still a JVM to release them to.
    connector_meta.write()->cls = jni::GlobalRef<jclass>();
    *throwable_meta.write() = ThrowableMeta();  // every class reference it holds

    const test::LogCapture shutdown_log;
    jvm.reset();
    // Compares the complete list, so an extra line, a missing one or a changed order fails the
    // test.
    EXPECT_EQ(shutdown_log.lines(), (std::vector<LogLine>{
                                        {spdlog::level::trace, "Unloading JVM..."},
                                        {spdlog::level::info, "JVM unloaded, success: true"},
                                        {spdlog::level::trace, "JNI thread detached [" + main_id + "]"},
                                    }));
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc::classes
