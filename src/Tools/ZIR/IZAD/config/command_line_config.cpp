#include "config/command_line_config.h"

#include <sstream>
#include <string>

#include <boost/program_options.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace okt::duvovezar::rud::jdbc::config {

namespace po = boost::program_options;

std::optional<CommandLineConfig> parse_application_parameters(int argc, const char* const argv[]) {
    CommandLineConfig config;
    config.config_path = default_config_path;
    std::string data_source;

    po::options_description description;
    description.add_options()                                   //
        ("help", "produce help message")                        //
        ("socket", po::value<std::filesystem::path>(&config.socket_path),
         "named linux socket for incoming requests, required")  //
        ("config", po::value<std::filesystem::path>(&config.config_path),
         "path to application configuration file")  //
        ("data-source-type", po::value<std::string>(&data_source), "type of data source to work with, required");

    po::positional_options_description positional;
    positional.add("socket", 1);

    po::variables_map variables;
    po::store(po::command_line_parser(argc, argv).options(description).positional(positional).run(), variables);
    po::notify(variables);

    if (variables.count("help") != 0) {
        const std::string program =
            argc > 0 && argv[0] != nullptr ? std::filesystem::path(argv[0]).filename().string() : std::string{};
        std::ostringstream options_text;
        options_text << description;
        // The synopsis is a command line the parser accepts: the data-source type is never positional.
        spdlog::info("USAGE:\n{} --socket <socket> --data-source-type <type> [OPTIONS]\nOPTIONS are:\n{}", program,
                     options_text.str());
        return std::nullopt;
    }

    try {
        config.data_source = target_data_source_names.to_enum(data_source);
    } catch (const std::invalid_argument&) {
        spdlog::critical("Invalid target data source id [invalid '{}', expected one of [{}]]", data_source,
                         target_data_source_names.dump_strings());
        throw;
    }
    return config;
}

}  // namespace okt::duvovezar::rud::jdbc::config
