#pragma once
// Runs the built jdbc-bridge executable as a child process, with its standard
// output and error captured in files, and splits the log into records.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace cli_test {

// Scratch directories come from the shared test support.
using TempDir = okt::duvovezar::rud::jdbc::test_support::TempDir;

// One log record: the level name as printed and the message, which may span
// several lines.
struct LogRecord {
    std::string level;
    std::string message;
};

// Splits output in the logging library's default line format
// ("[date time] [level] message") into records.
std::vector<LogRecord> parse_log(const std::string& output);

// The messages logged at one level, in order.
std::vector<std::string> messages_at(const std::vector<LogRecord>& records, const std::string& level);

// The bridge process. The destructor kills a child that is still running, so
// a failing test never leaves a server behind.
class BridgeRun {
public:
    BridgeRun(const std::vector<std::string>& arguments, const std::filesystem::path& output_dir);
    // Waits for the process to end: its exit code, or minus the signal that
    // ended it. Empty when it still runs after `limit` (a hang guard).
    std::optional<int> wait_exit(std::chrono::seconds limit);
    [[nodiscard]] bool running() { return m_process.running(); }
    [[nodiscard]] std::string standard_output() const;
    [[nodiscard]] std::string standard_error() const;

private:
    std::filesystem::path m_stdout;
    std::filesystem::path m_stderr;
    okt::duvovezar::rud::jdbc::test_support::ChildProcess m_process;
};

struct RunResult {
    int exit_code;
    std::string standard_output;
    std::string standard_error;
    std::vector<LogRecord> log;
};

// Runs the bridge to its end (bounded by a generous hang guard).
RunResult run_bridge(const std::vector<std::string>& arguments);

}  // namespace cli_test
