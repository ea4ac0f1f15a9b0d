#include <exception>
#include <iostream>
#include <locale>
#include <optional>

#include <boost/locale.hpp>
#include <spdlog/spdlog.h>

#include "config/command_line_config.h"
#include "config/file_config.h"
#include "data_source_bridge_jdbc.h"
#include "lifecycle/stop_signals.h"
#include "secrets/secret_mask.h"

int main(int argc, char* argv[]) {
    using namespace okt::duvovezar::rud::jdbc;
    try {
        // First of all, before any thread exists: every thread inherits the mask.
        block_stop_signals();
        const boost::locale::generator generator;
        std::locale::global(generator("C.UTF-8"));
        // Every line from here on, whatever logs it, has the connection's secrets masked.
        mask_secrets_in_log();
        spdlog::set_level(spdlog::level::trace);

        const std::optional<config::CommandLineConfig> command_line =
            config::parse_application_parameters(argc, argv, std::cout);
        if (!command_line) {
            return 0;
        }
        config::FileConfig file_config =
            config::parse_config_file(command_line->config_path, command_line->config_given);
        DataSourceBridgeJDBC application(*command_line, std::move(file_config));
        application.launch_and_serve();
        return 0;
    } catch (const std::exception& e) {
        spdlog::critical("Application critical error [{}]", e.what());
        return 1;
    }
}
