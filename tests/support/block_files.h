#pragma once
// Reading back the block files a fetch wrote, through the client's decoder,
// so tests and benchmarks refuse a missing or damaged file the same way.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "proto.h"

namespace okt::duvovezar::rud::jdbc::test_support {

// Decodes the block files prefix.0 .. prefix.(count-1). Throws
// std::runtime_error naming the first file that cannot be read or decoded.
std::vector<proto::DataBlock> read_blocks(const std::filesystem::path& directory, std::string_view prefix,
                                          std::uint64_t count);

}  // namespace okt::duvovezar::rud::jdbc::test_support
