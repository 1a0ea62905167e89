#include "ZelvorPlatform/Updates/ProgramLauncher.hpp"

#include "Support/UpdateFixture.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

TEST(ProgramLauncherTest, PassesEveryArgumentAsItIsWithoutAShell) {
    InstalledProgram program("1");
    const pid_t child = ProgramLauncher::launch(program.location().program(), {"a b", "$(touch x)", "; exit 3", ""});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(program.launchLog()), "started 1\na b\n$(touch x)\n; exit 3\n\n");
}

TEST(ProgramLauncherTest, AProgramThatCannotRunFailsAtOnce) {
    TemporaryDirectory folder;
    writeFile(folder / "broken", "not a program");
    ::chmod((folder / "broken").c_str(), 0755);
    EXPECT_THROW(ProgramLauncher::launch(folder / "broken", {}), PlatformError);
    EXPECT_THROW(ProgramLauncher::launch(folder / "missing", {}), PlatformError);
}

} // namespace
