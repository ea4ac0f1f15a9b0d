#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

#include "basic_utils/string_enum.h"

namespace boost::program_options {
class options_description;
}

namespace okt::duvovezar::rud::jdbc::config {

struct JDBCDriver {
    std::filesystem::path drivers_path;  // directory with the driver jars of this kind
    std::string classname;               // fully qualified JDBC driver class
};

// Settings of the configuration file; read once at start-up, read-only after.
struct FileConfig {
    bool debug{false};
    // When set, set_configuration accepts only directories for fetched files
    // that resolve (symlinks followed) to this directory or below it.
    std::filesystem::path fetched_files_root;
    std::filesystem::path main_logs_path{"/tmp/duvovezar/tessivar/zir/izad/logs/main/"};
    std::string main_log_format;
    spdlog::level::level_enum main_log_level{spdlog::level::info};
    std::filesystem::path jvm_logs_path{"/tmp/duvovezar/tessivar/zir/izad/logs/jvm/"};
    std::vector<std::string> jvm_extra_parameters;
    std::filesystem::path connector_jar{"/usr/share/tessivar/duvovezar/zir/izad/jars/JDBCBridgeConnector.jar"};
    std::string connector_classname{"JDBCBridgeConnector"};
    // Optional method of the connector that cancels a running statement from
    // another thread; empty, or a class without it, leaves close waiting for it.
    std::string connector_cancel_method{"cancel"};
    // A session that no client called for this long (Connected, Querying or
    // Finished) is closed as close does; 0: never.
    std::uint64_t session_idle_timeout_sec{0};
    // Group admitted to the socket besides its owner; empty: the owner only.
    std::string socket_group;
    // The seven driver entries, in TargetDataSource order (values 1 to 7).
    JDBCDriver clickhouse{"/usr/share/tessivar/duvovezar/zir/izad/jars/clickhouse/",
                          "com.clickhouse.jdbc.ClickHouseDriver"};
    JDBCDriver hive{"/usr/share/tessivar/duvovezar/zir/izad/jars/hive/", "org.apache.hive.jdbc.HiveDriver"};
    JDBCDriver mysql{"/usr/share/tessivar/duvovezar/zir/izad/jars/mysql/", "com.mysql.cj.jdbc.Driver"};
    JDBCDriver oracle{"/usr/share/tessivar/duvovezar/zir/izad/jars/oracle/", "oracle.jdbc.driver.OracleDriver"};
    JDBCDriver postgresql{"/usr/share/tessivar/duvovezar/zir/izad/jars/postgresql/", "org.postgresql.Driver"};
    JDBCDriver sqlserver{"/usr/share/tessivar/duvovezar/zir/izad/jars/sqlserver/",
                         "com.microsoft.sqlserver.jdbc.SQLServerDriver"};
    JDBCDriver teradata{"/usr/share/tessivar/duvovezar/zir/izad/jars/teradata/", "com.teradata.jdbc.TeraDriver"};
};

inline constexpr basic_utils::serialization::stringenum::detail::StringEnum<spdlog::level::level_enum, 7>
    log_level_names{spdlog::level::trace,
                    {{
                        {spdlog::level::trace, "trace"},
                        {spdlog::level::debug, "debug"},
                        {spdlog::level::info, "info"},
                        {spdlog::level::warn, "warn"},
                        {spdlog::level::err, "err"},
                        {spdlog::level::critical, "critical"},
                        {spdlog::level::off, "off"},
                    }}};

// Declares "<prefix>.path" and "<prefix>.classname" bound to the entry.
void add_jdbc_driver_option(boost::program_options::options_description& description, std::string_view prefix,
                            JDBCDriver& driver, std::string_view display_name);

// Reads the configuration file; a missing file gives the built-in defaults
// unless `must_exist` (a file the user named), when it is an error naming it.
// Returns a complete FileConfig or throws.
FileConfig parse_config_file(const std::filesystem::path& file, bool must_exist = false);

}  // namespace okt::duvovezar::rud::jdbc::config
