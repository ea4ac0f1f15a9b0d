#pragma once
// Writing one block file in a directory that others may write into too (a
// shared /tmp, say). The block goes to a new file created exclusively in the
// same directory, never following a link, and is then renamed to its final
// name: whatever sits at that name (an earlier block, a planted symlink) is
// replaced as a name, never written through. A failed write leaves no file.

#include <filesystem>

#include "proto.h"

namespace okt::duvovezar::rud::jdbc {

// Throws std::runtime_error "failed to open file for fetched data [<path>]"
// when no new file can be made in the directory, and "failed to write file for
// fetched data [<path>]" when writing or renaming it fails.
void write_block_file(const std::filesystem::path& path, const proto::DataBlock& block);

}  // namespace okt::duvovezar::rud::jdbc
