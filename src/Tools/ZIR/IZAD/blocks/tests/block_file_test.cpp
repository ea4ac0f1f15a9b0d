// Block files written into a directory held open: what sits at a block's name
// is replaced, never written through; under a root, the directory is found
// without following links, and a directory moved or replaced while blocks are
// written is an error, with no block left outside the root.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blocks/block_file.h"
#include "support/scratch_dir.h"

namespace okt::duvovezar::rud::jdbc {
namespace {

namespace fs = std::filesystem;

constexpr const char* outside_root_text =
    "Path to directory for fetched files must lie under the configured root for fetched files "
    "(app.fetched_files_root)";
constexpr const char* link_text =
    "Path to directory for fetched files must not pass through a symbolic link under the configured root for "
    "fetched files (app.fetched_files_root)";
constexpr const char* not_a_directory_text = "Path to directory for fetched files is not a directory";

class BlockFile : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root);
        fs::create_directories(m_outside);
    }

    static std::string read(const fs::path& path) { return test_support::read_file(path); }
    static void write(const fs::path& path, const std::string& text) { test_support::write_file(path, text); }

    static proto::DataBlock block(std::uint64_t rows) {
        proto::DataBlock result;
        result.set_rows(rows);
        return result;
    }
    static std::uint64_t rows_in(const fs::path& path) {
        proto::DataBlock decoded;
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(decoded.ParseFromIstream(&in)) << path;
        return decoded.rows();
    }
    // The names in a directory, sorted: no temporary file may stay behind.
    static std::vector<std::string> names_in(const fs::path& directory) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The message of what `body` throws; fails the test when it throws nothing.
    template <typename Exception, typename Body>
    static std::string thrown(Body&& body) {
        try {
            body();
        } catch (const Exception& e) {
            return e.what();
        }
        ADD_FAILURE() << "nothing thrown";
        return {};
    }

    const test_support::TempDir m_scratch{"block-file-test"};
    const fs::path m_dir = m_scratch.path();
    const fs::path m_root = m_dir / "root";
    const fs::path m_outside = m_dir / "outside";
};

TEST_F(BlockFile, ReplacesWhatIsAtItsNameAsANameOnly) {
    const BlockDirectory directory = BlockDirectory::open(m_dir / "files");
    const fs::path path = m_dir / "files" / "q.0";
    write(path, "an earlier block");
    const std::uint64_t size = directory.write("q.0", block(7));
    EXPECT_EQ(size, fs::file_size(path));
    EXPECT_EQ(rows_in(path), 7U);

    // A planted link is replaced itself; the file it points at keeps every byte.
    const fs::path target = m_dir / "target";
    write(target, "only the service may write this");
    fs::remove(path);
    fs::create_symlink(target, path);
    directory.write("q.0", block(9));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path)));
    EXPECT_EQ(rows_in(path), 9U);
    EXPECT_EQ(read(target), "only the service may write this");
    EXPECT_EQ(names_in(m_dir / "files"), std::vector<std::string>{"q.0"});
}

TEST_F(BlockFile, FailuresLeaveNoFileBehind) {
    const BlockDirectory directory = BlockDirectory::open(m_dir / "files");
    const fs::path directory_at_name = m_dir / "files" / "q.1";
    fs::create_directory(directory_at_name);
    EXPECT_EQ(thrown<std::runtime_error>([&] { directory.write("q.1", block(1)); }),
              "failed to write file for fetched data [" + directory_at_name.string() + "]");
    EXPECT_TRUE(fs::is_directory(directory_at_name));
    EXPECT_EQ(names_in(m_dir / "files"), std::vector<std::string>{"q.1"});

    // Removed after it was opened: nothing can be made in it any more.
    const fs::path gone = m_dir / "gone";
    const BlockDirectory removed = BlockDirectory::open(gone);
    fs::remove(gone);
    EXPECT_EQ(thrown<std::runtime_error>([&] { removed.write("q.0", block(1)); }),
              "failed to open file for fetched data [" + (gone / "q.0").string() + "]");
}

// Without a root the client's path is followed wherever it leads; a file is not a directory.
TEST_F(BlockFile, WithoutARootLinksAreFollowed) {
    fs::create_directory_symlink(m_outside, m_dir / "link");
    const BlockDirectory directory = BlockDirectory::open(m_dir / "link" / "new");
    directory.write("q.0", block(1));
    EXPECT_EQ(names_in(m_outside / "new"), std::vector<std::string>{"q.0"});
    write(m_dir / "plain", "x");
    EXPECT_EQ(thrown<DirectoryRefused>([&] { BlockDirectory::open(m_dir / "plain"); }), not_a_directory_text);
}

TEST_F(BlockFile, UnderARootOnlyDirectoriesReachedWithoutLinks) {
    const std::shared_ptr<const FetchRoot> root = FetchRoot::open(m_root);
    fs::create_directory_symlink(m_outside, m_root / "link-out");
    fs::create_directory(m_root / "real");
    fs::create_directory_symlink(m_root / "real", m_root / "link-in");
    write(m_root / "plain", "x");
    const struct {
        fs::path path;
        const char* refusal;  // null: accepted
    } cases[] = {
        {m_root, nullptr},
        {m_root / "new/nested/", nullptr},
        {m_root / "real/./a/../b", nullptr},
        {m_root / "link-out", link_text},
        {m_root / "link-out/new", link_text},
        {m_root / "link-in/new", link_text},  // a link is refused wherever it points
        {m_root / "plain", not_a_directory_text},
        {m_root / "plain/new", not_a_directory_text},
        {m_root / "..", outside_root_text},
        {m_root / "real/../../outside", outside_root_text},
        {m_outside / "new", outside_root_text},
        {m_dir / "root-sibling", outside_root_text},  // a common name prefix is not "under"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        if (c.refusal == nullptr) {
            const BlockDirectory directory = root->open_directory(c.path);
            EXPECT_TRUE(fs::is_directory(c.path));
            directory.write("q.0", block(1));
            EXPECT_TRUE(fs::exists(c.path / "q.0"));
        } else {
            EXPECT_EQ(thrown<DirectoryRefused>([&] { (void)root->open_directory(c.path); }), c.refusal);
        }
    }
    EXPECT_TRUE(names_in(m_outside).empty());
    EXPECT_FALSE(fs::exists(m_root / "link-in/new"));
    EXPECT_FALSE(fs::exists(m_dir / "root-sibling"));

    // The root named by its resolved path works as well as by the configured one.
    fs::create_directory_symlink(m_root, m_dir / "root-alias");
    const std::shared_ptr<const FetchRoot> aliased = FetchRoot::open(m_dir / "root-alias");
    EXPECT_NO_THROW((void)aliased->open_directory(m_root / "by-resolved"));
    EXPECT_NO_THROW((void)aliased->open_directory(m_dir / "root-alias/by-configured"));
}

// The three ways a directory under the root can be swapped for a place outside it.
TEST_F(BlockFile, UnderARootASwappedDirectoryIsAnErrorAndGetsNoBlock) {
    const std::shared_ptr<const FetchRoot> root = FetchRoot::open(m_root);
    const std::string moved_text =
        "directory for fetched files was moved or replaced [" + (m_root / "d").string() + "]";

    // 1. Replaced by a link to a place outside after it was opened.
    {
        const BlockDirectory directory = root->open_directory(m_root / "d");
        directory.write("q.0", block(1));
        fs::rename(m_root / "d", m_outside / "d1");
        fs::create_directory_symlink(m_outside / "d1", m_root / "d");
        EXPECT_EQ(thrown<std::runtime_error>([&] { directory.write("q.1", block(1)); }), moved_text);
        EXPECT_EQ(names_in(m_outside / "d1"), std::vector<std::string>{"q.0"});
        // Opened anew, the link is refused.
        EXPECT_EQ(thrown<DirectoryRefused>([&] { (void)root->open_directory(m_root / "d"); }), link_text);
        fs::remove(m_root / "d");
    }
    // 2. A parent replaced by a link before the directory is made.
    {
        fs::create_directory(m_outside / "p");
        fs::create_directory_symlink(m_outside / "p", m_root / "p");
        EXPECT_EQ(thrown<DirectoryRefused>([&] { (void)root->open_directory(m_root / "p/d"); }), link_text);
        EXPECT_TRUE(names_in(m_outside / "p").empty());
    }
    // 3. Renamed away mid-fetch and a new directory put in its place.
    {
        const BlockDirectory directory = root->open_directory(m_root / "d");
        directory.write("q.0", block(1));
        directory.write("q.1", block(1));
        fs::rename(m_root / "d", m_outside / "d3");
        fs::create_directory(m_root / "d");
        EXPECT_EQ(thrown<std::runtime_error>([&] { directory.write("q.2", block(1)); }), moved_text);
        EXPECT_EQ(names_in(m_outside / "d3"), (std::vector<std::string>{"q.0", "q.1"}));
        EXPECT_TRUE(names_in(m_root / "d").empty());
    }
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc
