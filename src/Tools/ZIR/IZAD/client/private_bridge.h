#pragma once
// A bridge of the client's own: started for one command when no socket is
// given, ended when the command ends. The bridge gets the read end of a pipe
// whose write end only this process holds, so it also stops (in order: the
// statement cancelled and rolled back, the session closed, its directory
// removed) when this process is killed, kill -9 included. Socket, block files
// and the bridge's log live in a new directory only the user can enter.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "basic_utils/unique_fd.h"
#include "client/command_line.h"

namespace okt::duvovezar::rud::jdbc::client {

using basic_utils::UniqueFd;

// The data source type (--data-source-type of the bridge) for a JDBC address;
// throws UsageError naming the known schemes and kinds for any other.
[[nodiscard]] std::string kind_of_address(const std::string& url);

// Where the bridge program and its configuration are looked for: what the
// user named (option or environment), else beside this client or in the
// build tree it was built in, else on PATH; the configuration of an installed
// bridge, else that of the build tree. Throws with every place looked at.
struct BridgeLocations {
    std::filesystem::path client_program;  // this program, to look beside it
    std::filesystem::path installed_config;
};
[[nodiscard]] std::filesystem::path find_bridge_program(const std::optional<std::string>& given,
                                                        const BridgeLocations& where);
[[nodiscard]] std::filesystem::path find_bridge_config(const std::optional<std::string>& given,
                                                       const std::filesystem::path& program,
                                                       const BridgeLocations& where);
// This process's locations: /proc/self/exe and the packaged configuration.
[[nodiscard]] BridgeLocations default_bridge_locations();

class PrivateBridge {
public:
    // Starts the bridge and waits until it answers on its socket. A bridge
    // that ends first, or does not answer within `start_limit`, is an error
    // carrying the last lines of its log.
    PrivateBridge(const std::string& kind, const std::filesystem::path& program, const std::filesystem::path& config,
                  std::chrono::seconds start_limit);
    // Ends the bridge and waits for it (bounded), then removes its directory.
    ~PrivateBridge();
    PrivateBridge(const PrivateBridge&) = delete;
    PrivateBridge& operator=(const PrivateBridge&) = delete;

    [[nodiscard]] const std::filesystem::path& socket() const noexcept { return m_socket; }
    [[nodiscard]] const std::filesystem::path& fetch_dir() const noexcept { return m_fetch_dir; }
    // The last lines of the bridge's log.
    [[nodiscard]] std::string log_tail() const;

private:
    void spawn(const std::string& kind, const std::filesystem::path& program, const std::filesystem::path& config);
    void wait_until_serving(std::chrono::seconds limit);
    void stop() noexcept;

    std::filesystem::path m_dir;
    std::filesystem::path m_socket;
    std::filesystem::path m_fetch_dir;
    UniqueFd m_log;    // the bridge's standard output, readable after its directory is gone
    UniqueFd m_owner;  // the write end of the owner pipe
    pid_t m_pid{-1};
};

}  // namespace okt::duvovezar::rud::jdbc::client
