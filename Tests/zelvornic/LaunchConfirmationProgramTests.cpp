// The whole program started into an update: it tells the process that
// started it that it has launched once its tray item, or without a tray its
// main window, is up, through the descriptor named in its environment.

#include "zelvornic/ProgramSession.hpp"

#include "ZelvorPlatform/Updates/LaunchConfirmation.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// The byte read from `fd` within the deadline; 0 at an end or the deadline.
char byteWithin(int fd, int milliseconds) {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, milliseconds) != 1) return 0;
    char byte = 0;
    return ::read(fd, &byte, 1) == 1 ? byte : 0;
}

class LaunchConfirmationProgramTest : public ::testing::TestWithParam<bool> {};

TEST_P(LaunchConfirmationProgramTest, ItConfirmsOnceItHasLaunched) {
    int ends[2];
    // The write end without close-on-exec: it goes through the session's shell into the program.
    ASSERT_EQ(::pipe(ends), 0);
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ProgramSession::Options options;
    options.withTray = GetParam();
    options.environment[LaunchConfirmation::kEnvironmentName] = std::to_string(ends[1]);
    ProgramSession session(options);
    session.start();
    ::close(ends[1]);

    EXPECT_EQ(byteWithin(ends[0], 30'000), '1') << session.log();
    EXPECT_NE(session.log().find("Launched;"), std::string::npos) << session.log();
    ::close(ends[0]);
    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kPatience), 0) << session.log();
}

INSTANTIATE_TEST_SUITE_P(Trays, LaunchConfirmationProgramTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithItsTrayItem" : "WithItsMainWindow");
                         });

} // namespace
