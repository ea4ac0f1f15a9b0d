/*
 * Checks the ways a password can reach the client: an environment variable, the first line of a
 * file, a prompt on a terminal, or none at all. The terminal tests open a pseudo-terminal, run the
 * blocking prompt on a second thread, and play the user from the master side. There the order
 * matters: the test waits for the prompt to show before it types, and then collects the result
 * from the future.
 */
#include "client/password.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "basic_utils/unique_fd.h"
#include "client/fetch_directory.h"

namespace okt::duvovezar::rud::jdbc::client {

using basic_utils::UniqueFd;
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PasswordFromEnvironment, ReadsTheNamedVariable) {
    // The last argument makes setenv replace a value that the environment already has.
    ASSERT_EQ(::setenv("CLIENT_TEST_PW", "s3cret with blanks", 1), 0);
    EXPECT_EQ(password_from_environment("CLIENT_TEST_PW"), "s3cret with blanks");
    // A variable that is set but empty is a valid, empty password; only an unset one is an error,
    // as the next test shows.
    ASSERT_EQ(::setenv("CLIENT_TEST_PW", "", 1), 0);
    EXPECT_EQ(password_from_environment("CLIENT_TEST_PW"), "");
    ::unsetenv("CLIENT_TEST_PW");
}

TEST(PasswordFromEnvironment, UnsetVariableIsAnErrorNamingIt) {
    ::unsetenv("CLIENT_TEST_PW_MISSING");
    EXPECT_THAT([] { static_cast<void>(password_from_environment("CLIENT_TEST_PW_MISSING")); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("[CLIENT_TEST_PW_MISSING]")));
}

struct FileCase {
    std::string content;
    std::string password;
};

class PasswordFromFile : public ::testing::TestWithParam<FileCase> {
protected:
    // Google Test builds a new fixture for each case, so each one writes its file into a directory
    // of its own.
    FetchDirectory m_dir = FetchDirectory::temporary();
};

TEST_P(PasswordFromFile, TakesTheFirstLineWithoutItsEnd) {
    const auto file = m_dir.path() / "pw";
    // Binary mode keeps CR LF as given. The temporary stream is closed at the end of this
    // statement, so the content is in the file before it is read.
    std::ofstream(file, std::ios::binary) << GetParam().content;
    EXPECT_EQ(password_from_file(file), GetParam().password);
}

// The line end may be LF, CR LF or missing, and it is the only thing removed: blanks stay. An
// empty file gives an empty password, not an error.
INSTANTIATE_TEST_SUITE_P(Password, PasswordFromFile,
                         ::testing::Values(FileCase{"s3cret\n", "s3cret"}, FileCase{"s3cret", "s3cret"},
                                           FileCase{"s3cret\r\nsecond line\n", "s3cret"},
                                           FileCase{"  blanks kept  \n", "  blanks kept  "},
                                           FileCase{"\n", ""}, FileCase{"", ""},
                                           FileCase{"p\xC3\xA4ss\xF0\x9F\x98\x80\n", "p\xC3\xA4ss\xF0\x9F\x98\x80"}));

TEST(PasswordFromFileErrors, MissingFileIsNamed) {
    EXPECT_THAT([] { static_cast<void>(password_from_file("/nonexistent/pw")); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("[/nonexistent/pw]")));
}

// A pseudo-terminal stands in for the user's terminal: the test types on the
// master side and reads what the terminal would show.
class TerminalPrompt : public ::testing::Test {
protected:
    // The other side can be opened only after grantpt and unlockpt. O_NOCTTY keeps the new
    // terminal from becoming the controlling terminal of the test process.
    void SetUp() override {
        m_master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY));
        ASSERT_TRUE(m_master.valid());
        ASSERT_EQ(::grantpt(m_master.get()), 0);
        ASSERT_EQ(::unlockpt(m_master.get()), 0);
        m_terminal = UniqueFd(::open(::ptsname(m_master.get()), O_RDWR | O_NOCTTY));
        ASSERT_TRUE(m_terminal.valid());
    }

    // What the terminal has shown so far; waits a little for output to come.
    std::string screen_until(const std::string& expected) {
        std::string shown;
        // Output may arrive in pieces, so it is gathered until the expected text is in it. On a
        // timeout or a read error the loop ends and returns what there is, and the caller's check
        // fails instead of hanging.
        while (shown.find(expected) == std::string::npos) {
            pollfd readable{m_master.get(), POLLIN, 0};
            // The five seconds apply to each wait, not to the whole loop.
            if (::poll(&readable, 1, 5000) <= 0) break;
            char buffer[256];
            const ssize_t got = ::read(m_master.get(), buffer, sizeof buffer);
            if (got <= 0) break;
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        return shown;
    }

    void type(const std::string& keys) {
        ASSERT_EQ(::write(m_master.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    UniqueFd m_master;
    UniqueFd m_terminal;
};

TEST_F(TerminalPrompt, ReadsWithoutEchoAndRestoresTheTerminal) {
    termios before{};
    ASSERT_EQ(::tcgetattr(m_terminal.get(), &before), 0);
    // With echo already off, the test could not show that the prompt turns it off.
    ASSERT_TRUE(before.c_lflag & ECHO);

    // The prompt blocks until a line is typed, so it needs its own thread. A deferred launch would
    // not start before get(), and the prompt would never appear.
    auto password = std::async(std::launch::async, [&] { return password_from_terminal(m_terminal.get(), "Password: "); });
    // Echo is off before the prompt appears, so typing after it is safe.
    EXPECT_EQ(screen_until("Password: "), "Password: ");
    type("top s3cret\n");
    EXPECT_EQ(password.get(), "top s3cret");

    // An echoed password would come before the line end, so reading up to the newline is enough to
    // catch it. The newline must be there even though the user's own Enter is not echoed.
    const std::string shown = screen_until("\n");
    EXPECT_THAT(shown, Not(HasSubstr("s3cret")));
    EXPECT_THAT(shown, HasSubstr("\n"));

    termios after{};
    ASSERT_EQ(::tcgetattr(m_terminal.get(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(TerminalPrompt, EndOfInputGivesWhatWasTyped) {
    auto password = std::async(std::launch::async, [&] { return password_from_terminal(m_terminal.get(), "> "); });
    screen_until("> ");
    type("partial");
    type("\x04\x04");  // Ctrl-D ends the pending line, a second one the input
    // Input that ends without a newline is still a password, not an error.
    EXPECT_EQ(password.get(), "partial");
}

TEST(PasswordPrompt, NeedsATerminal) {
    // A pipe has no terminal settings, so echo can't be turned off and the call has to fail rather
    // than read on.
    const basic_utils::Pipe pipe = basic_utils::make_pipe();
    EXPECT_THROW(static_cast<void>(password_from_terminal(pipe.read.get(), "Password: ")), std::system_error);
}

TEST(PasswordSourceNone, IsTheEmptyPassword) {
    EXPECT_EQ(read_password({PasswordSource::Kind::none, {}}), "");
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc::client
