// The server's socket file: made owner-only by itself (the later chmod is not
// what protects it), put in place without replacing anything, and removed at
// the stop only while it is still the bridge's own.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "basic_utils/system_error.h"
#include "basic_utils/unique_fd.h"
#include "lifecycle/unix_socket.h"
#include "support/scratch_dir.h"

namespace okt::duvovezar::rud::jdbc {
namespace {

namespace fs = std::filesystem;
using basic_utils::UniqueFd;

// A socket bound at `path` (listening or not: only the file matters here).
UniqueFd bound_socket(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(fd.valid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << path << ": " << basic_utils::errno_text(errno);
    return fd;
}

class SocketFile : public testing::Test {
protected:
    [[nodiscard]] std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }

    const test_support::TempDir m_scratch{"socket-test"};
    const fs::path m_dir = m_scratch.path();
    const fs::path m_path = m_dir / "bridge.sock";
};

// The chmod made to do nothing: whatever mode the socket has then is the one
// it was created with, and it must already admit the owner only, even under
// umask 0.
TEST_F(SocketFile, CreatedOwnerOnlyWithoutTheChmod) {
    const ScopedUmask open_umask(0);
    PrivateSocketBinding binding(m_path);
    const UniqueFd server = binding.bind([&] { return bound_socket(binding.bind_path()); });
    bool restricted = false;
    binding.publish(std::nullopt, [&](int, const char*, std::optional<gid_t>) { restricted = true; });
    EXPECT_TRUE(restricted);
    struct stat status {};
    ASSERT_EQ(::lstat(m_path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    EXPECT_EQ(entries(), 1U) << "the private directory is left behind";
    binding.remove_if_ours();
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_path)));
}

TEST_F(SocketFile, ModeAfterTheChmodWithAndWithoutGroup) {
    for (const std::optional<gid_t> group : {std::optional<gid_t>{}, std::optional<gid_t>{::getegid()}}) {
        PrivateSocketBinding binding(m_path);
        const UniqueFd server = binding.bind([&] { return bound_socket(binding.bind_path()); });
        binding.publish(group);
        struct stat status {};
        ASSERT_EQ(::lstat(m_path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, group ? 0660U : 0600U);
        binding.remove_if_ours();
    }
}

// Another process's socket put at the path while the bridge served stays.
TEST_F(SocketFile, ASocketPutAtThePathByAnotherProcessIsLeft) {
    PrivateSocketBinding binding(m_path);
    const UniqueFd server = binding.bind([&] { return bound_socket(binding.bind_path()); });
    binding.publish(std::nullopt);
    fs::remove(m_path);
    const UniqueFd other = bound_socket(m_path.string());
    binding.remove_if_ours();
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(m_path)));
}

// Whatever is at the path when the socket is to take it stays; the binding leaves nothing behind.
TEST_F(SocketFile, NothingAtThePathIsReplaced) {
    test_support::write_file(m_path, "someone else's");
    {
        PrivateSocketBinding binding(m_path);
        const UniqueFd server = binding.bind([&] { return bound_socket(binding.bind_path()); });
        EXPECT_THROW(binding.publish(std::nullopt), std::runtime_error);
    }
    EXPECT_EQ(test_support::read_file(m_path), "someone else's");
    EXPECT_EQ(entries(), 1U) << "the private directory is left behind";
}

TEST_F(SocketFile, APathTooLongForASocketAddressIsRefused) {
    const fs::path long_path = m_dir / std::string(sizeof(sockaddr_un::sun_path), 'x');
    EXPECT_THROW(PrivateSocketBinding{long_path}, std::runtime_error);
    EXPECT_EQ(entries(), 0U);
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc
