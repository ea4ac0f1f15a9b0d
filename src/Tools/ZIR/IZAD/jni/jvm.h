#pragma once
// The one Java virtual machine of the process. It is created with the
// connector jar and the JDBC driver jars of the served database kind on its
// class path and destroyed by the destructor. The thread that constructs it
// becomes the main JNI thread; its Environment lives as long as the JVM.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <jni.h>

#include "config/file_config.h"
#include "config/target_data_source.h"
#include "jni/environment.h"

namespace okt::duvovezar::rud::jdbc::jni {

// The jars of a driver directory, sorted by path: regular files (links
// followed) and symbolic links of any kind whose extension is exactly ".jar".
// Not recursive. A missing directory gives an empty set; an unreadable one, or
// a path that is not a directory, throws std::filesystem::filesystem_error.
[[nodiscard]] std::set<std::filesystem::path> collect_driver_jars(const std::filesystem::path& drivers_path);

// "-Djava.class.path=<connector jar>[:<jar>]..."
[[nodiscard]] std::string make_class_path_option(const std::filesystem::path& connector_jar,
                                                 const std::set<std::filesystem::path>& jars);

// The JVM options, in order: the extra parameters, the class path, the
// driver class. Throws std::runtime_error when the connector jar is missing
// (checked first), the data source is not a database kind, or the driver
// directory is not a directory or cannot be read (naming its configuration
// key). A missing driver directory is logged at warn level and gives a class
// path with the connector jar alone.
[[nodiscard]] std::vector<std::string> make_jvm_options(config::TargetDataSource data_source,
                                                        const config::FileConfig& config);

// Options that keep the JVM's footprint bounded when the operator chose none:
// a heap bound unless `extra_parameters` set a heap size, and the serial
// collector unless they chose a collector. They go before the extra
// parameters, so an operator's option of the same kind still wins.
[[nodiscard]] std::vector<std::string> default_memory_options(const std::vector<std::string>& extra_parameters);

class JVM {
public:
    // Creates the JVM; throws std::runtime_error on any failure, leaving no JVM.
    JVM(config::TargetDataSource data_source, const config::FileConfig& config);
    // Destroys the JVM; waits for every other attached (non-daemon) thread.
    ~JVM();

    JVM(const JVM&) = delete;
    JVM& operator=(const JVM&) = delete;
    JVM(JVM&&) = delete;
    JVM& operator=(JVM&&) = delete;

    // Throws std::logic_error "JVM not yet initialized" without a JVM.
    [[nodiscard]] JavaVM* native_handle() const;
    // Throws std::logic_error "main JNI environment not yet initialized" without one.
    [[nodiscard]] std::weak_ptr<Environment> main_env() const;

private:
    void destroy() noexcept;

    JavaVM* m_vm{nullptr};
    std::shared_ptr<Environment> m_main_env;
};

}  // namespace okt::duvovezar::rud::jdbc::jni
