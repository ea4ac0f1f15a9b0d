#pragma once
#include <filesystem>
#include <iosfwd>
#include <optional>

#include "config/target_data_source.h"

namespace okt::duvovezar::rud::jdbc::config {

inline constexpr const char* default_config_path = "/etc/tessivar/duvovezar/zir/izad.conf";

struct CommandLineConfig {
    std::filesystem::path socket_path;
    std::filesystem::path config_path{default_config_path};
    TargetDataSource data_source{TargetDataSource::unknown};
    // Whether --config was given: a file named so must exist, where the
    // default one may be missing (the built-in defaults then apply).
    bool config_given{false};
    // The read end of a pipe held open by the program that owns this bridge;
    // its end stops the bridge. Empty: a bridge that serves until told to stop.
    std::optional<int> owner_fd;
    // A private directory of the owner's, removed with its content at the end.
    std::filesystem::path owner_dir;
};

// Reads the command line. An empty result means the usage was printed to
// help_out (plain text, not a log record) and the process should end with
// exit code 0. Parser errors and a data source that is not one of the seven
// kinds leave as exceptions.
std::optional<CommandLineConfig> parse_application_parameters(int argc, const char* const argv[],
                                                              std::ostream& help_out);

}  // namespace okt::duvovezar::rud::jdbc::config
