#pragma once
// A scratch directory for one test: created fresh under the system's
// temporary directory, removed with everything in it on destruction.

#include <filesystem>
#include <string>
#include <string_view>

namespace okt::duvovezar::rud::jdbc::test_support {

class TempDir {
public:
    // `stem` names the directory ("<stem>-XXXXXX"), so a leftover one tells
    // which test made it.
    explicit TempDir(std::string_view stem = "izad-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }
    // Writes `content` to the file `name` in the directory and returns its path.
    std::filesystem::path write(const std::string& name, std::string_view content) const;

private:
    std::filesystem::path m_path;
};

// The whole content of a file; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// Replaces the content of a file; throws std::runtime_error when it cannot.
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace okt::duvovezar::rud::jdbc::test_support
