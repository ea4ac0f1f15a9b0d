#pragma once
// Small pieces shared by the benchmark programs: "--name value" options and
// what /proc tells about a process. Scratch directories and child processes
// come from the test support (tests/support), which the JNI floor does not
// link: it stays free of the bridge's own code.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace okt::duvovezar::rud::jdbc::bench {

// "--name value" pairs; a name may repeat. Unknown names are the caller's to reject.
class Options {
public:
    // Throws std::invalid_argument for a word that is not "--name" or a name without a value.
    Options(int argc, char** argv);

    [[nodiscard]] std::string required(const std::string& name) const;
    [[nodiscard]] std::string value_or(const std::string& name, const std::string& fallback) const;
    [[nodiscard]] std::vector<std::string> all(const std::string& name) const;

private:
    std::multimap<std::string, std::string> m_values;
};

// VmHWM of /proc/<pid>/status in KiB: the peak resident set size so far.
[[nodiscard]] std::uint64_t peak_rss_kib(pid_t pid);
// User plus system CPU time of the whole process (all its threads, live and ended).
[[nodiscard]] std::chrono::duration<double> cpu_time(pid_t pid);

[[nodiscard]] std::string read_text_file(const std::filesystem::path& path);
// The last `lines` lines of a text.
[[nodiscard]] std::string tail(const std::string& text, std::size_t lines);

[[nodiscard]] inline double seconds_between(std::chrono::steady_clock::time_point from,
                                            std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace okt::duvovezar::rud::jdbc::bench
