#pragma once
// A child process for tests and benchmarks: started with posix_spawn, its
// output sent to files or collected through pipes, waited for with a bound.
// A spawn that fails throws; no step of it is left unchecked.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace okt::duvovezar::rud::jdbc::test_support {

struct SpawnOptions {
    // The program and its arguments; a program without a slash is looked up in PATH.
    std::vector<std::string> arguments;
    // Where standard output goes (created or truncated).
    std::filesystem::path output;
    // Where standard error goes; empty: into `output` as well.
    std::filesystem::path error_output;
    // Variables set on top of this process's environment.
    std::map<std::string, std::string> environment;
    // The umask the child starts with; empty: this process's own.
    std::optional<mode_t> umask;
};

// The destructor kills a child that still runs and reaps it, so a failing
// test never leaves a process behind. Standard input is /dev/null.
class ChildProcess {
public:
    explicit ChildProcess(const SpawnOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const noexcept { return m_pid; }
    [[nodiscard]] bool running();
    // Sends `number` to the child unless it has ended.
    void signal(int number);
    // Ends the child without asking (SIGKILL) and reaps it.
    void kill();
    // The exit code, or minus the signal that ended it; empty when the child
    // still runs after `limit`.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    // Like wait_for, but kills a child that outlives `limit` (-SIGKILL then).
    int wait_exit(std::chrono::milliseconds limit);

private:
    pid_t m_pid{-1};
    std::optional<int> m_exit_code;
};

// A run of a program to its end with its streams through pipes.
struct CapturedRun {
    int exit_code{-1};  // the exit status, or -signal when killed
    std::string out;
    std::string err;
};

// Runs `arguments` to its end, feeding `input` to its standard input and
// collecting both outputs at once, so that no pipe can fill up and stall it.
CapturedRun run_captured(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {}, const std::string& input = {});

}  // namespace okt::duvovezar::rud::jdbc::test_support
