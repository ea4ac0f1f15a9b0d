#pragma once
// Writing block files into a directory that others may write into too (a
// shared /tmp, say) and may rename or replace things in while a fetch runs.
//
// The directory is held open (BlockDirectory): every block goes to a new file
// created exclusively relative to it, never following a link, and is then
// renamed to its final name, so whatever sits at that name (an earlier block,
// a planted symlink) is replaced as a name, never written through. A failed
// write leaves no file.
//
// Under a configured root (FetchRoot), the directory is found from the root
// opened once, one name at a time and never through a link, and made there
// when missing; before and after each block the same names must still lead
// from the root to the directory held open. A directory that was moved or
// replaced is an error of the write, and a block it received meanwhile is
// removed again: no block file stays outside the root.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "basic_utils/unique_fd.h"
#include "proto.h"

namespace okt::duvovezar::rud::jdbc {

class FetchRoot;

// A directory for fetched files that must not be used; what() says why, in
// the words set_configuration refuses it with.
class DirectoryRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BlockDirectory {
public:
    // The directory at `path` (absolute), made with its missing parents;
    // links on the way are followed: without a root, the client names where
    // its files go. Throws DirectoryRefused when `path` is not a directory,
    // std::runtime_error when it cannot be made or opened.
    static BlockDirectory open(const std::filesystem::path& path);

    // Writes `block` as the file `name` of the directory; returns its size in
    // bytes. Throws std::runtime_error "failed to open file for fetched data
    // [<path>]" when no new file can be made, "failed to write file for
    // fetched data [<path>]" when writing or renaming it fails, and "directory
    // for fetched files was moved or replaced [<directory>]" when the
    // directory no longer lies where it was found under the root.
    std::uint64_t write(const std::string& name, const proto::DataBlock& block) const;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }
    // The longest file name the directory's file system takes, in bytes.
    [[nodiscard]] std::size_t name_max() const;

private:
    friend class FetchRoot;
    BlockDirectory(basic_utils::UniqueFd fd, std::filesystem::path path, std::shared_ptr<const FetchRoot> root,
                   std::vector<std::string> names);

    // Under a root: whether the names from the root still lead to this directory.
    void check_in_place() const;

    basic_utils::UniqueFd m_fd;
    std::filesystem::path m_path;
    std::shared_ptr<const FetchRoot> m_root;  // empty without a root
    std::vector<std::string> m_names;         // from the root down to the directory
};

// The root every directory for fetched files must lie under
// (app.fetched_files_root), held open from when it was opened.
class FetchRoot : public std::enable_shared_from_this<FetchRoot> {
public:
    // Opens `root` (links in its own path followed: it is the administrator's
    // choice). Throws std::runtime_error when it is not an open-able directory.
    static std::shared_ptr<const FetchRoot> open(const std::filesystem::path& root);

    // The directory `path` (absolute) beneath the root, made with its missing
    // parents; found one name at a time from the root, never through a link
    // and never above the root. `path` names it by the root's path as
    // configured or as resolved. Throws DirectoryRefused when `path` does not
    // lie beneath the root, passes a link, or is not a directory;
    // std::runtime_error when it cannot be made or opened.
    [[nodiscard]] BlockDirectory open_directory(const std::filesystem::path& path) const;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

private:
    FetchRoot(basic_utils::UniqueFd fd, std::filesystem::path path, std::filesystem::path resolved);

    // The names leading from the root to `path`; DirectoryRefused when none do.
    [[nodiscard]] std::vector<std::string> names_below(const std::filesystem::path& path) const;
    // Walks `names` from the root, making missing directories when `create`;
    // the last directory's descriptor.
    [[nodiscard]] basic_utils::UniqueFd walk(const std::vector<std::string>& names, const std::filesystem::path& path,
                                             bool create) const;

    friend class BlockDirectory;
    basic_utils::UniqueFd m_fd;
    std::filesystem::path m_path;      // as configured
    std::filesystem::path m_resolved;  // links resolved, when the root was opened
};

}  // namespace okt::duvovezar::rud::jdbc
