/*
 * Starts the bridge with its two output streams sent to files, waits for its end and turns the
 * captured text into log records. run_bridge does this in one call for a process expected to stop
 * by itself; a BridgeRun held by the caller allows reading the files while the child still runs.
 * messages_at then filters the records by level.
 */
#include "bridge_run.h"

#include <regex>
#include <sstream>
#include <stdexcept>

namespace cli_test {

namespace fs = std::filesystem;
namespace support = okt::duvovezar::rud::jdbc::test_support;

namespace {

support::SpawnOptions bridge_spawn(const std::vector<std::string>& arguments, const fs::path& stdout_file,
                                   const fs::path& stderr_file) {
    support::SpawnOptions options;
    options.arguments = {JDBC_BRIDGE_EXECUTABLE};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.output = stdout_file;
    options.error_output = stderr_file;
    return options;
}

}  // namespace

// A line that does not start a record is joined to the previous one with a newline. Before the
// first record such lines are dropped, so plain text without log lines gives an empty vector.
std::vector<LogRecord> parse_log(const std::string& output) {
    static const std::regex record_start(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[([a-z]+)\] (.*)$)");
    std::vector<LogRecord> records;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, record_start)) {
            records.push_back({match[1].str(), match[2].str()});
        } else if (!records.empty()) {
            // A multi-line message, or text the JVM printed on its own.
            records.back().message += "\n" + line;
        }
    }
    return records;
}

std::vector<std::string> messages_at(const std::vector<LogRecord>& records, const std::string& level) {
    std::vector<std::string> messages;
    for (const LogRecord& record : records) {
        if (record.level == level) {
            messages.push_back(record.message);
        }
    }
    return messages;
}

// bridge_spawn reads both paths, so they must be declared, and thus initialised, ahead of
// m_process.
BridgeRun::BridgeRun(const std::vector<std::string>& arguments, const fs::path& output_dir)
    : m_stdout(output_dir / "stdout.log"),
      m_stderr(output_dir / "stderr.log"),
      m_process(bridge_spawn(arguments, m_stdout, m_stderr)) {}

std::optional<int> BridgeRun::wait_exit(std::chrono::seconds limit) { return m_process.wait_for(limit); }

std::string BridgeRun::standard_output() const { return support::read_file(m_stdout); }

std::string BridgeRun::standard_error() const { return support::read_file(m_stderr); }

RunResult run_bridge(const std::vector<std::string>& arguments) {
    // Declared before the process, so that on the throw below the child is destroyed, and killed
    // if still running, before its output directory goes.
    const TempDir output_dir("izad-cli-test");
    BridgeRun process(arguments, output_dir.path());
    // Start-up failures include creating a JVM, which takes seconds on a busy
    // machine; this bound only keeps a hung process from blocking the run.
    const std::optional<int> exit_code = process.wait_exit(std::chrono::seconds(120));
    if (!exit_code) {
        throw std::runtime_error("jdbc-bridge did not end:\n" + process.standard_output());
    }
    std::string output = process.standard_output();
    // Parsed before the return, which moves output away.
    auto log = parse_log(output);
    return {*exit_code, std::move(output), process.standard_error(), std::move(log)};
}

}  // namespace cli_test
