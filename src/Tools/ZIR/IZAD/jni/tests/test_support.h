#pragma once
// Helpers shared by the JNI and connector tests: the shared scratch directory,
// log capture and exception text under their old names here, and a FileConfig that points the
// JVM at a test jar and at Debian's PostgreSQL driver.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/file_config.h"
#include "jni/environment.h"
#include "support/error_text.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace okt::duvovezar::rud::jdbc::test {

using test_support::error_of;
using test_support::LogCapture;
using test_support::LogLine;
using test_support::TempDir;

inline std::string current_thread_id() { return jni::thread_id_text(std::this_thread::get_id()); }

inline constexpr std::string_view postgresql_driver_jar = "/usr/share/java/postgresql.jar";

// A FileConfig for a PostgreSQL JVM whose class path holds `connector_jar`
// and, through a link in `drivers_dir`, Debian's PostgreSQL driver.
inline config::FileConfig jvm_test_config(const std::filesystem::path& connector_jar,
                                          const std::filesystem::path& drivers_dir) {
    std::filesystem::create_symlink(postgresql_driver_jar, drivers_dir / "postgresql.jar");
    config::FileConfig config;
    config.connector_jar = connector_jar;
    config.postgresql.drivers_path = drivers_dir;
    // Makes the JVM check every JNI call the layer makes.
    config.jvm_extra_parameters = {"-Xcheck:jni"};
    return config;
}

}  // namespace okt::duvovezar::rud::jdbc::test
