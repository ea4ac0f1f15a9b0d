#pragma once
// Command line of jdbc-bridge-client:
//
//   jdbc-bridge-client [--socket PATH] [--timeout SEC] COMMAND [OPTIONS] [ARGS]
//
// COMMAND is query, status, wrap, close or shutdown; the global options may
// also follow the command.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/formatters.h"
#include "client/password.h"
#include "proto.h"

namespace okt::duvovezar::rud::jdbc::client {

// A command line that cannot be run; the client exits with code 2.
class UsageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

enum class Command { query, status, wrap, close, shutdown };

struct GlobalOptions {
    // Empty for a query: the client starts a private bridge of its own.
    std::string socket_path;
    std::chrono::seconds timeout{60};
    // Errors with the bridge's whole text after the database's message.
    bool verbose{false};
};

struct QueryOptions {
    std::string url;
    std::string user;
    PasswordSource password;
    std::string sql;
    OutputFormat format{OutputFormat::table};
    bool header{true};
    bool progress{true};
    std::uint64_t rows_limit{0};
    std::uint64_t rows_per_fetch{20480};
    std::uint64_t max_string_size{4096};
    std::uint64_t network_timeout_sec{0};
    // Empty: a private temporary directory, removed afterwards.
    std::optional<std::filesystem::path> fetch_dir;
    bool keep_files{false};
    std::string prefix{"block"};
    // Values for the text's ? placeholders (--param); with none given the
    // text runs as it is.
    std::vector<proto::ParameterValue> params;
    // The private bridge (no socket given): its program and configuration
    // as named by option or environment (empty: looked for), and its kind
    // (empty: from the address).
    std::optional<std::string> bridge_program;
    std::optional<std::string> bridge_config;
    std::optional<std::string> data_source_type;
    // How many block files the bridge may write ahead of those read.
    std::uint64_t max_files_ahead{4};
};

struct WrapOptions {
    enum class Kind { quote, value, incremental, interval, delta };
    Kind kind{Kind::quote};
    std::string value;
    proto::OlapDataType type{proto::OKT_TYPE_STRING};
    std::string query;
    std::string field;
    std::string left;
    std::string right;
};

struct CommandLine {
    GlobalOptions global;
    Command command{Command::status};
    QueryOptions query;
    WrapOptions wrap;
};

// Parses the arguments after the program name. Returns nothing when help was
// asked for (it is then written to help_out); throws UsageError for anything
// that cannot be run. environment looks up variables (JDBC_BRIDGE_SOCKET,
// JDBC_BRIDGE_PASSWORD, JDBC_BRIDGE_PROGRAM, JDBC_BRIDGE_CONFIG) so that tests need not touch the real environment.
using Environment = std::function<std::optional<std::string>(const std::string&)>;
[[nodiscard]] std::optional<CommandLine> parse_command_line(std::span<const std::string> args, std::ostream& help_out,
                                                            const Environment& environment);
[[nodiscard]] std::optional<std::string> process_environment(const std::string& name);

// "string", "date", ... or the full name "OKT_TYPE_DATE" or its number.
[[nodiscard]] proto::OlapDataType parse_value_type(const std::string& name);

}  // namespace okt::duvovezar::rud::jdbc::client
