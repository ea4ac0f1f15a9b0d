// The connector binding against a real JVM and an in-memory connector class
// (FakeConnector): typed calls, NULL handling, Java exceptions, strings
// outside the BMP and per-thread wrappers made by the reactor.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "basic_utils/lockable.h"
#include "classes/java_class_cache.h"
#include "classes/jdbc_bridge_connector.h"
#include "jni/env_decorator.h"
#include "jni/jvm.h"
#include "jni/tests/test_support.h"
#include "jni_connector_reactor.h"

namespace okt::duvovezar::rud::jdbc::classes {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using basic_utils::lockable::LockablePtr;
using test::error_of;
using test::LogLine;

// The JVM, the filled caches, the one connector instance and the reactor,
// made on the main thread in the order the application uses.
class ConnectorEnvironment : public ::testing::Environment {
public:
    // Each step needs the one before: no class can be found without the JVM, no object made
    // without the resolved constructor, and the reactor is handed all of them. An exception from a
    // missing class or method ends the set-up.
    void SetUp() override {
        jvm = std::make_unique<jni::JVM>(config::TargetDataSource::postgresql,
                                         test::jvm_test_config(IZAD_FAKE_CONNECTOR_JAR, drivers.path()));
        {
            const auto throwable = throwable_meta.write();
            // The decorator reports errors through the very meta that is being filled, which works
            // as soon as toString is resolved.
            const jni::EnvDecorator decorator(jvm->main_env(), *throwable);
            cache_throwable_class(decorator, *throwable);
            // Resolves the required and the optional batch, parameter and transaction methods, but
            // not cancel, which stays empty until a test asks for it.
            cache_connector_class(decorator, "FakeConnector", *connector_meta.write());
        }
        {
            // The write locks ended with the block above; this thread could not take read locks on
            // the same metas while still holding them.
            const auto meta = connector_meta.read();
            const auto throwable = throwable_meta.read();
            // Kept as a global reference because a local one would be valid only on the thread
            // that made it, while the tests call the object from other threads.
            connector_object = jni::EnvDecorator(jvm->main_env(), *throwable).new_object(meta->cls, meta->init);
        }
        reactor = std::make_unique<JNIConnectorReactor>(*jvm, connector_meta, connector_object, throwable_meta);
    }

    // Undoes SetUp backwards: the reactor goes first because it works with the object and the
    // metas, and the global references go while there is still a JVM to delete them in.
    void TearDown() override {
        reactor.reset();
        connector_object = jni::GlobalRef<jobject>();
        // Only the class reference needs releasing; method ids are plain values that own nothing.
        connector_meta.write()->cls = jni::GlobalRef<jclass>();
        *throwable_meta.write() = ThrowableMeta();  // every class reference it holds
        jvm.reset();
    }

    // Declared before the JVM, so it is destroyed after it even when TearDown did not run.
    test::TempDir drivers;
    std::unique_ptr<jni::JVM> jvm;
    LockablePtr<JDBCBridgeConnectorMeta> connector_meta{std::make_shared<JDBCBridgeConnectorMeta>()};
    jni::GlobalRef<jobject> connector_object;
    LockablePtr<ThrowableMeta> throwable_meta{std::make_shared<ThrowableMeta>()};
    std::unique_ptr<JNIConnectorReactor> reactor;
};

// Set in main before the tests run; a plain pointer, because gtest deletes the environment.
ConnectorEnvironment* connector_env = nullptr;

// Holds no state of its own. All tests share the one Java instance, whose connection and current
// row outlive a test, so a test that reads a row runs its own query first.
class Connector : public ::testing::Test {
protected:
    static const JNIConnectorReactor& reactor() { return *connector_env->reactor; }

    // Runs `work` with a fresh wrapper on a new thread, as an RPC handler or
    // the fetch task does, and hands back its result or exception.
    template <typename F>
    static auto with_connector(F&& work) {
        // A new thread is needed because the main thread already has an environment and could not
        // make a wrapper. The launch policy forces that thread, and get() waits for it, which
        // keeps the captured references valid, and rethrows what work threw.
        return std::async(std::launch::async, [&] {
                   const auto wrapper = reactor().make_wrapper();
                   return work(wrapper.connector());
               })
            .get();
    }
};

// The cancel method is optional and named by the configuration: a class
// without it (or with another signature) is no error and leaves no Java
// exception pending.
TEST_F(Connector, CancelMethodIsLookedUpOptionally) {
    // The environment is held weakly elsewhere; this lock keeps it alive for all look-ups of the
    // test.
    const auto main_env = connector_env->jvm->main_env().lock();
    ASSERT_TRUE(main_env);
    const auto resolve = [&](const std::string& name) {
        // The write lock lasts for this one statement, so the threads started afterwards can take
        // their read locks.
        return cache_connector_cancel_method(*main_env, name, *connector_env->connector_meta.write());
    };
    // Three ways to find nothing: no method of that name, a method with another signature
    // (closeConnection takes no argument and returns a boolean), and an empty name, which returns
    // before any look-up.
    for (const std::string name : {"noSuchCancel", "closeConnection", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(resolve(name));
        EXPECT_FALSE(connector_env->connector_meta.read()->cancel.has_value());
        with_connector([](const JDBCBridgeConnector& c) {
            EXPECT_FALSE(c.can_cancel());
            c.cancel(JDBCBridgeConnector::CancelLevel::statement);  // nothing to call: nothing happens
            ASSERT_EQ(c.query("cells", 0), 0);
            EXPECT_TRUE(c.fetch_next());
        });
    }

    // A named string and not a literal at the call, because the name must stay alive for as long
    // as the cached method is used; a temporary would be gone after resolve().
    const std::string name = "cancel";
    ASSERT_TRUE(resolve(name));
    with_connector([](const JDBCBridgeConnector& c) {
        EXPECT_TRUE(c.can_cancel());
        c.cancel(JDBCBridgeConnector::CancelLevel::connection);
        ASSERT_EQ(c.query("cancelled", 0), 0);
        ASSERT_TRUE(c.fetch_next());
        // The expected 1 is the number of CancelLevel::connection, so a level that got lost and
        // arrived as 0 would show.
        EXPECT_EQ(c.get_int(0), std::optional<std::int32_t>(1));
    });
    // Clears the cached method before name goes out of scope, and leaves the shared meta without
    // cancel for the other tests.
    EXPECT_FALSE(resolve(""));
}

TEST_F(Connector, GettersTellNullFromZero) {
    with_connector([](const JDBCBridgeConnector& c) {
        ASSERT_EQ(c.query("cells", 0), 0);
        ASSERT_TRUE(c.fetch_next());
        // JDBC number getters return 0 for NULL, so only wasNull separates column 0, a NULL, from
        // column 1, a real zero.
        EXPECT_EQ(c.get_int(0), std::nullopt);
        EXPECT_EQ(c.get_int(1), std::optional<std::int32_t>(0));
        EXPECT_EQ(c.get_long(2), std::nullopt);
        // 1 << 40 is 1099511627776, whose low 32 bits are all zero: cut to an int anywhere on the
        // way, it would arrive as 0.
        EXPECT_EQ(c.get_long(3), std::optional<std::int64_t>(std::int64_t{1} << 40));
        EXPECT_EQ(c.get_double(4), std::optional<double>(2.5));
        EXPECT_EQ(c.get_double(5), std::nullopt);
        EXPECT_EQ(c.get_string(6), std::nullopt);
        EXPECT_EQ(c.get_string(7), std::optional<std::string>("x"));
        // 86400000 ms is 24 * 3600 * 1000, exactly one day after the epoch.
        EXPECT_EQ(c.get_date(8), std::optional<std::chrono::milliseconds>(86'400'000ms));
        EXPECT_EQ(c.get_timestamp(9), std::nullopt);
        // wasNull follows the last getter: a value after a NULL is a value again.
        EXPECT_EQ(c.get_int(1), std::optional<std::int32_t>(0));
        // The result has a single row, so the second fetch reports the end.
        EXPECT_FALSE(c.fetch_next());
    });
}

TEST_F(Connector, ResultDescriptionPassesThrough) {
    with_connector([](const JDBCBridgeConnector& c) {
        ASSERT_EQ(c.query("cells", 0), 0);
        // Ten columns, numbered 0 to 9, the same ones the getter test reads.
        EXPECT_EQ(c.get_column_count(), 10);
        EXPECT_EQ(c.get_column_name(3), "c3");
        // 4 is the value of java.sql.Types.INTEGER, in line with the type name checked next.
        EXPECT_EQ(c.get_column_type(0), 4);
        EXPECT_EQ(c.get_column_type_name(0), "INTEGER");
        EXPECT_EQ(c.get_column_precision(2), 12);
        EXPECT_EQ(c.get_database_name(), "Fake");
    });
}

TEST_F(Connector, NetworkTimeoutIsPassedInWholeSeconds) {
    // Covers truncation on both sides of zero: 999 ms drops to 0, and -1500 ms gives -1 where
    // rounding down would give -2.
    const std::vector<std::pair<std::chrono::milliseconds, std::int32_t>> cases{
        {1999ms, 1}, {0ms, 0}, {999ms, 0}, {30000ms, 30}, {-1500ms, -1}};
    for (const auto& [timeout, seconds] : cases) {
        SCOPED_TRACE(timeout.count());
        // The init capture makes a copy under the same name, since a structured binding could not
        // be captured directly before C++20.
        const auto passed = with_connector([timeout = timeout](const JDBCBridgeConnector& c) {
            c.set_network_timeout(timeout);
            // This query hands back, as column 0, the seconds that the connector received.
            c.query("timeout", 0);
            c.fetch_next();
            return c.get_int(0);
        });
        EXPECT_EQ(passed, std::optional<std::int32_t>(seconds));
    }
}

TEST_F(Connector, ConnectResultsAndJavaErrors) {
    with_connector([](const JDBCBridgeConnector& c) {
        // A refused connection is an ordinary return value, while the next call shows a Java
        // exception arriving as std::runtime_error with its toString text.
        EXPECT_EQ(c.connect("refuse", "u", "p"), -1);
        EXPECT_EQ(error_of<std::runtime_error>([&] { (void)c.connect("throw", "u", "p"); }),
                  "java exception occurred [java.sql.SQLException: connection refused]");
        EXPECT_EQ(c.connect("db", "user", "secret"), 7);
        EXPECT_EQ(error_of<std::runtime_error>([&] { (void)c.query("fail", 0); }),
                  "java exception occurred [java.sql.SQLException: scripted failure]");
        // The failed calls left nothing pending on this thread.
        EXPECT_TRUE(c.close_connection());
        // The first close already ended the connection, so the same call now answers false.
        EXPECT_FALSE(c.close_connection());
    });
}

TEST_F(Connector, TextOutsideTheBmpSurvivesTheRoundTrip) {
    // The s suffix keeps the length, so the text does not end at the embedded NUL. The emoji takes
    // four bytes in UTF-8 but a surrogate pair in Java, and JNI's modified UTF-8 writes both it
    // and NUL differently from standard UTF-8, so a plain pass-through would change the text.
    const std::string text = "grin \xF0\x9F\x98\x80, nul \0, caf\xC3\xA9"s;
    const auto echoed = with_connector([&](const JDBCBridgeConnector& c) {
        c.query("echo:" + text, 0);
        c.fetch_next();
        return c.get_string(0);
    });
    EXPECT_EQ(echoed, std::optional<std::string>(text));
}

TEST_F(Connector, OneWrapperPerThreadAtATime) {
    // Starts before the thread does, so that its first attach message is captured.
    const test::LogCapture log;
    const auto [thread_id, error] = std::async(std::launch::async, [] {
                                        std::string second_error;
                                        {
                                            const auto first = reactor().make_wrapper();
                                            // Fails because the thread still holds first; the call
                                            // after it shows that the failed attempt did not
                                            // disturb that wrapper.
                                            second_error = error_of<std::logic_error>(
                                                [] { (void)reactor().make_wrapper(); });
                                            EXPECT_EQ(first.connector().get_database_name(), "Fake");
                                        }
                                        // With the first wrapper gone the thread may attach again.
                                        const auto again = reactor().make_wrapper();
                                        EXPECT_EQ(again.connector().get_database_name(), "Fake");
                                        return std::pair{test::current_thread_id(), second_error};
                                    }).get();
    EXPECT_EQ(error, "JNI thread already attached [" + thread_id + "]");
    const LogLine attached{spdlog::level::trace, "JNI thread attached [" + thread_id + "]"};
    const LogLine detached{spdlog::level::trace, "JNI thread detached [" + thread_id + "]"};
    // Two attach and detach pairs in strict turn: the refused second wrapper logged neither. The
    // last detach is already there because the thread's locals are destroyed before get() returns.
    EXPECT_EQ(log.starting_with("JNI thread"), (std::vector<LogLine>{attached, detached, attached, detached}));
}

TEST_F(Connector, TwoThreadsDriveTheOneInstance) {
    // The two promises fix the order: connect finishes before the second thread reads, and the
    // first thread keeps its wrapper until that read is over. The Java state is shared, so the
    // calls must not overlap.
    std::promise<void> connected;
    std::promise<void> done;
    auto first = std::async(std::launch::async, [&] {
        const auto wrapper = reactor().make_wrapper();
        const auto result = wrapper.connector().connect("shared", "alice", "pw");
        connected.set_value();
        done.get_future().wait();  // keep this thread's wrapper alive meanwhile
        return result;
    });
    connected.get_future().wait();
    // The second thread has its own environment but sees the address and login given on the first,
    // which shows that both wrappers drive the same Java object.
    const auto seen = with_connector([](const JDBCBridgeConnector& c) {
        c.query("address", 0);
        c.fetch_next();
        return c.get_string(0);
    });
    done.set_value();
    EXPECT_EQ(first.get(), 7);
    EXPECT_EQ(seen, std::optional<std::string>("shared/alice"));
    // Closes the connection so that it does not stay open for later tests; true confirms that it
    // was open.
    EXPECT_TRUE(with_connector([](const JDBCBridgeConnector& c) { return c.close_connection(); }));
}

TEST_F(Connector, WrapperIsBoundToItsThread) {
    std::promise<const JDBCBridgeConnector*> made;
    std::promise<void> finished;
    std::string owner_id;
    std::thread owner([&] {
        const auto wrapper = reactor().make_wrapper();
        // Written before the promise is set, so the main thread may read it without a lock once it
        // has the pointer.
        owner_id = test::current_thread_id();
        made.set_value(&wrapper.connector());
        finished.get_future().wait();
    });
    // Points into the wrapper on the owner's stack, so it is valid only until finished is set.
    const JDBCBridgeConnector& foreign = *made.get_future().get();

    // This thread has no environment at all, so the error says that it is not attached.
    const auto [plain_id, plain_error] = std::async(std::launch::async, [&] {
                                             return std::pair{test::current_thread_id(),
                                                              error_of<std::logic_error>(
                                                                  [&] { (void)foreign.get_int(0); })};
                                         }).get();
    // This thread is attached, but with an environment of its own; the call through the foreign
    // wrapper is refused with both thread ids in the message.
    const auto [attached_id, attached_error] = std::async(std::launch::async, [&] {
                                                   const auto own = reactor().make_wrapper();
                                                   return std::pair{test::current_thread_id(),
                                                                    error_of<std::logic_error>(
                                                                        [&] { (void)foreign.fetch_next(); })};
                                               }).get();
    // Comes after both checks have returned, since from here on the owner may destroy the wrapper
    // they used.
    finished.set_value();
    owner.join();
    EXPECT_EQ(plain_error, "JNI thread not attached [" + plain_id + "]");
    EXPECT_EQ(attached_error, "invalid JNI thread access [from '" + attached_id + "', must be '" + owner_id + "']");
}

// The JVM was created on this thread, which thereby holds an environment already; a wrapper would
// need a second one.
TEST_F(Connector, MainThreadAlreadyHoldsAnEnvironment) {
    EXPECT_EQ(error_of<std::logic_error>([] { (void)reactor().make_wrapper(); }),
              "JNI thread already attached [" + test::current_thread_id() + "]");
}

TEST_F(Connector, IncompleteConnectorClassIsRejected) {
    // A meta of its own, so that the failed look-ups leave the shared one intact for the other
    // tests.
    JDBCBridgeConnectorMeta meta;
    const auto throwable = connector_env->throwable_meta.read();
    const jni::EnvDecorator decorator(connector_env->jvm->main_env(), *throwable);
    EXPECT_THAT(error_of<std::runtime_error>([&] { cache_connector_class(decorator, "BrokenConnector", meta); }),
                ::testing::MatchesRegex("java exception occurred \\[java.lang.NoSuchMethodError: .*setFetchSize.*\\]"));
    // Resolution stops at the first missing method.
    EXPECT_NE(meta.connect.id(), nullptr);
    // The methods resolve in the order init, set_network_timeout, connect, set_fetch_size: the
    // first three have ids, the fourth throws, and get_string, the last of the twenty, is never
    // reached.
    EXPECT_EQ(meta.set_fetch_size.id(), nullptr);
    EXPECT_EQ(meta.get_string.id(), nullptr);

    // Here the class look-up itself fails, before any method is tried.
    EXPECT_EQ(error_of<std::runtime_error>([&] { cache_connector_class(decorator, "NoSuchConnector", meta); }),
              "java exception occurred [java.lang.NoClassDefFoundError: NoSuchConnector]");
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc::classes

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using okt::duvovezar::rud::jdbc::classes::connector_env;
    // Must be registered before the tests run, because RUN_ALL_TESTS calls its SetUp, on this
    // thread, ahead of the first test and its TearDown after the last.
    connector_env = new okt::duvovezar::rud::jdbc::classes::ConnectorEnvironment;  // owned by gtest
    ::testing::AddGlobalTestEnvironment(connector_env);
    return RUN_ALL_TESTS();
}
