#include "ZelvorPlatform/Updates/UpdateInstaller.hpp"

#include "Support/UpdateFixture.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <linux/fs.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

UniqueFd archiveFile(const fs::path& folder, const std::string& bytes) {
    UniqueFd file(::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
    writeAll(file.get(), bytes);
    return file;
}

class UpdateInstallerTest : public ::testing::Test {
protected:
    fs::path stageVersion(const UpdateInstaller& installer, const std::string& label) {
        const UniqueFd archive = archiveFile(program.parent(), makeArchive(programItems(label, program.launchLog())));
        return installer.stage(archive.get());
    }

    InstalledProgram program{"1"};
};

TEST_F(UpdateInstallerTest, StagesBesideTheInstallFolderAndSwitchesInOneRename) {
    const UpdateInstaller installer(program.location());
    const fs::path staged = stageVersion(installer, "2");
    EXPECT_EQ(staged.parent_path(), program.location().folder.parent_path());
    EXPECT_EQ(program.installedVersion(), "1\n");

    installer.switchTo(staged);

    EXPECT_EQ(program.installedVersion(), "2\n");
    EXPECT_FALSE(fs::exists(staged));
    // The old program is kept until the new one has started.
    EXPECT_EQ(readFile(program.location().previousFolder() / "share/version.txt"), "1\n");
    installer.removeLeftovers();
    EXPECT_FALSE(fs::exists(program.location().previousFolder()));
    EXPECT_EQ(program.snapshot().size(), 6u); // the install folder's own items, nothing beside it
}

TEST_F(UpdateInstallerTest, AnArchiveThatIsNotAProgramFolderIsNotStaged) {
    const UpdateInstaller installer(program.location());
    const auto before = program.snapshot();
    const UniqueFd archive = archiveFile(program.parent(), makeArchive({ArchiveItem::file("readme", "hello")}));
    EXPECT_THROW(installer.stage(archive.get()), UpdateError);
    EXPECT_EQ(program.snapshot(), before);
}

TEST_F(UpdateInstallerTest, RollingBackPutsThePreviousProgramBack) {
    const UpdateInstaller installer(program.location());
    installer.switchTo(stageVersion(installer, "2"));
    installer.rollBack();
    EXPECT_EQ(program.installedVersion(), "1\n");
    EXPECT_FALSE(fs::exists(program.location().previousFolder()));
}

// A file system scripted to fail some renames.
struct FailingSwitch {
    const char* name;
    bool exchangeUnsupported; // EINVAL for RENAME_EXCHANGE, as on some file systems
    int failingPlainMove;     // which plain move fails (1 = the first), 0 for none
};

void PrintTo(const FailingSwitch& value, std::ostream* out) { *out << value.name; }

class FailingSwitchTest : public UpdateInstallerTest, public ::testing::WithParamInterface<FailingSwitch> {};

TEST_P(FailingSwitchTest, LeavesTheInstalledProgramAsItWas) {
    const FailingSwitch scenario = GetParam();
    int plainMoves = 0;
    FileCalls calls;
    calls.renameat2 = [&](int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
        if (flags & RENAME_EXCHANGE) {
            errno = scenario.exchangeUnsupported ? EINVAL : EIO;
            return -1;
        }
        if (++plainMoves == scenario.failingPlainMove) {
            errno = EXDEV;
            return -1;
        }
        return ::renameat2(fromFd, from, toFd, to, flags);
    };
    const UpdateInstaller installer(program.location(), calls);
    const fs::path staged = stageVersion(UpdateInstaller(program.location()), "2");
    const auto before = program.snapshot();

    try {
        installer.switchTo(staged);
        FAIL() << "the switch succeeded";
    } catch (const UpdateError& error) {
        EXPECT_EQ(error.code(), UpdateError::Code::installFailed);
    }

    EXPECT_EQ(program.installedVersion(), "1\n");
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(program.location().previousFolder()));
    auto expected = before;
    std::erase_if(expected, [&](const auto& item) { return item.first.starts_with(staged.filename().string()); });
    EXPECT_EQ(program.snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, FailingSwitchTest,
    ::testing::Values(FailingSwitch{"ExchangeFails", false, 0},
                      FailingSwitch{"NoExchangeAndTheNewFolderCannotBeMovedIn", true, 2},
                      FailingSwitch{"NoExchangeAndTheOldFolderCannotBeMovedAside", true, 1}),
    [](const ::testing::TestParamInfo<FailingSwitch>& info) { return std::string(info.param.name); });

TEST_F(UpdateInstallerTest, WithoutTheExchangeTheSwitchStillWorks) {
    FileCalls calls;
    calls.renameat2 = [](int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
        if (flags & RENAME_EXCHANGE) {
            errno = EINVAL;
            return -1;
        }
        return ::renameat2(fromFd, from, toFd, to, flags);
    };
    const UpdateInstaller installer(program.location(), calls);
    installer.switchTo(stageVersion(installer, "2"));
    EXPECT_EQ(program.installedVersion(), "2\n");
    EXPECT_EQ(readFile(program.location().previousFolder() / "share/version.txt"), "1\n");
}

TEST_F(UpdateInstallerTest, ARunningProgramOutsideAnInstallFolderHasNoLocation) {
    EXPECT_FALSE(InstallLocation::ofRunningProgram().has_value()); // the test binary
    EXPECT_EQ(InstallLocation::ofExecutable(program.location().program())->folder, program.location().folder);
    fs::remove(program.location().folder / InstallLocation::kMarkerName);
    EXPECT_FALSE(InstallLocation::ofExecutable(program.location().program()).has_value());
}

} // namespace
