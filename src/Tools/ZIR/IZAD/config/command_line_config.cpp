/*
 * Turns the argument vector into a CommandLineConfig, or prints the help text and returns nothing.
 * Boost parses the options and writes most values straight into the config; the owner descriptor,
 * the help flag and the kind name are then handled by hand. The kind is looked up last, and the
 * list of kinds in the help and in the error log comes from the same helper. Bad input leaves as
 * an exception.
 */
#include "config/command_line_config.h"

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/program_options.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace okt::duvovezar::rud::jdbc::config {

namespace po = boost::program_options;

namespace {

constexpr const char* usage_head = R"(Usage: {0} --socket PATH --data-source-type KIND [--config FILE]
          [--owner-fd N [--owner-dir DIR]]

Serves the gRPC service JDBCBridge on a unix socket for one kind of database,
reached through its JDBC driver in an embedded Java virtual machine. Logs to
standard output; stops on the shutdown call ('jdbc-bridge-client shutdown'),
SIGTERM or SIGINT.

)";

// Both usage texts are fmt format strings, so a literal brace added to them must be doubled.
constexpr const char* usage_tail = R"(
KIND is one of:
  {0}
The configuration file is
  {1}
unless --config names another, which must exist; without the default file
the built-in defaults apply. --owner-fd and --owner-dir make a bridge that one
program starts for itself: it stops when that program ends, however it ends.
)";

// The kinds a process can serve: every name of the table but "unknown".
std::vector<std::string_view> served_kinds() {
    std::vector<std::string_view> kinds;
    // Walks the numeric values from clickhouse to teradata inclusive, so the enumerators must stay
    // contiguous. A kind added after teradata is not listed until this bound moves.
    for (auto value = static_cast<std::int32_t>(TargetDataSource::clickhouse);
         value <= static_cast<std::int32_t>(TargetDataSource::teradata); ++value) {
        kinds.push_back(target_data_source_names.to_string(static_cast<TargetDataSource>(value)));
    }
    return kinds;
}

void print_usage(std::ostream& out, std::string_view program, const po::options_description& description) {
    // fmt::join only refers to the temporary vector, which lives until the end of this statement;
    // do not keep the join result in a variable.
    out << fmt::format(usage_head, program) << description
        << fmt::format(usage_tail, fmt::join(served_kinds(), ", "), default_config_path);
    out.flush();
}

// "unknown" names no database: it is refused here like any other wrong name,
// instead of later, when the JVM finds no driver settings for it.
TargetDataSource served_kind(const std::string& name) {
    const TargetDataSource kind = target_data_source_names.to_enum(name);
    // Throws the type that the caller catches, so this name too is logged with the list of
    // accepted kinds.
    if (kind == TargetDataSource::unknown) throw std::invalid_argument("unknown string-to-enum value");
    return kind;
}

}  // namespace

std::optional<CommandLineConfig> parse_application_parameters(int argc, const char* const argv[],
                                                              std::ostream& help_out) {
    CommandLineConfig config;
    // Set before parsing: notify overwrites it only when --config was given. A Boost default_value
    // would make count("config") 1 even without the option and so spoil config_given.
    config.config_path = default_config_path;
    std::string data_source;

    po::options_description description("Options");
    description.add_options()  //
        ("socket", po::value<std::filesystem::path>(&config.socket_path)->value_name("PATH"),
         "unix socket to serve on (required): an absolute path, whose directory is created when missing; may also be "
         "given as the first bare argument")  //
        ("data-source-type", po::value<std::string>(&data_source)->value_name("KIND"),
         "kind of database to serve (required), see below")  //
        ("config", po::value<std::filesystem::path>(&config.config_path)->value_name("FILE"),
         "configuration file (default: see below)")  //
        ("owner-fd", po::value<int>()->value_name("N"),
         "read end of a pipe whose other end the owning program holds: when that program ends (however), the "
         "bridge stops as on SIGTERM")  //
        ("owner-dir", po::value<std::filesystem::path>(&config.owner_dir)->value_name("DIR"),
         "the owner's private directory (socket, block files), removed with its content when the bridge ends")  //
        ("help", "show this help and exit");

    po::positional_options_description positional;
    // One bare argument stands for --socket; a second one makes the parser throw.
    positional.add("socket", 1);

    po::variables_map variables;
    po::store(po::command_line_parser(argc, argv).options(description).positional(positional).run(), variables);
    // The variables bound above are filled here, not by store.
    po::notify(variables);

    // Comes before the checks below, so --help works without a kind, though a malformed option has
    // already thrown.
    if (variables.count("help") != 0) {
        const std::string program =
            argc > 0 && argv[0] != nullptr ? std::filesystem::path(argv[0]).filename().string() : std::string{};
        print_usage(help_out, program, description);
        return std::nullopt;
    }

    config.config_given = variables.count("config") != 0;
    if (variables.count("owner-fd") != 0) {
        const int fd = variables["owner-fd"].as<int>();
        // Descriptor 0 is accepted.
        if (fd < 0) {
            throw std::invalid_argument(fmt::format("the option '--owner-fd' must not be negative [got {}]", fd));
        }
        config.owner_fd = fd;
    }
    // Empty means the option was not given. "/tmp/b" passes, "tmp/b" is refused, as it would
    // depend on the working directory.
    if (!config.owner_dir.empty() && !config.owner_dir.has_root_directory()) {
        throw std::invalid_argument(
            fmt::format("the option '--owner-dir' must be an absolute path [got '{}']", config.owner_dir.string()));
    }
    try {
        config.data_source = served_kind(data_source);
    } catch (const std::invalid_argument&) {
        // The separator carries the inner quotes, so kinds a and b print as ["a", "b"].
        spdlog::critical("Invalid target data source id [invalid '{}', expected one of [\"{}\"]]", data_source,
                         fmt::join(served_kinds(), "\", \""));
        throw;
    }
    return config;
}

}  // namespace okt::duvovezar::rud::jdbc::config
