#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace okt::duvovezar::rud::jdbc {
class FetchRoot;
}

namespace okt::duvovezar::rud::jdbc::config {

// Settings a client sets with set_configuration while the service is in Void.
struct RuntimeConfig {
    std::filesystem::path fetched_files_path;
    std::string fetched_files_prefix;
    std::uint64_t network_timeout_sec{0};
    std::uint64_t rows_per_fetch{20480};
    std::uint64_t max_string_size{4096};
    std::uint64_t max_files_ahead{0};  // 0: no bound
    // The root for fetched files (app.fetched_files_root) as it was opened when
    // this configuration was accepted; empty when no root is configured.
    std::shared_ptr<const FetchRoot> fetched_files_root;
};

}  // namespace okt::duvovezar::rud::jdbc::config
