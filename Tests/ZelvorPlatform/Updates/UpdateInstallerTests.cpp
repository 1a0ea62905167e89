/*
 * A program of version "1" is installed in a temporary folder, and an UpdateInstaller stages,
 * switches in, rolls back or recovers a version "2" beside it. The tests then read the result from
 * disk, mostly by comparing a snapshot taken before with one taken after. Failures are brought
 * about by replacing renameat2 or fsync in FileCalls, by a child process that mounts a tiny file
 * system, or by a child that exits in the middle of a switch. Whatever goes wrong, a complete
 * program has to stand in the install folder or be put back by recover.
 */
#include "ZelvorPlatform/Updates/UpdateInstaller.hpp"

#include "Support/UpdateFixture.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <linux/fs.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

// O_TMPFILE makes a file without a name in the folder: it adds no entry to a snapshot and is gone
// once the descriptor closes. The file system of the folder has to support this flag.
UniqueFd archiveFile(const fs::path& folder, const std::string& bytes) {
    UniqueFd file(::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
    writeAll(file.get(), bytes);
    return file;
}

class UpdateInstallerTest : public ::testing::Test {
protected:
    // Packs a program whose version is the label and unpacks it through the given installer. The
    // archive closes on return, so the staged folder has to be complete by then.
    fs::path stageVersion(const UpdateInstaller& installer, const std::string& label) {
        const UniqueFd archive = archiveFile(program.parent(), makeArchive(programItems(label, program.launchLog())));
        return installer.stage(archive.get());
    }

    InstalledProgram program{"1"};
};

TEST_F(UpdateInstallerTest, StagesBesideTheInstallFolderAndSwitchesInOneRename) {
    const UpdateInstaller installer(program.location());
    const fs::path staged = stageVersion(installer, "2");
    // A rename cannot cross file systems, which is why the staged folder has to share the install
    // folder's parent.
    EXPECT_EQ(staged.parent_path(), program.location().folder.parent_path());
    // Staging alone must leave the installed program untouched.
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
    // A readable archive that holds nothing but a readme: the refusal is about what was unpacked,
    // and the equal snapshots show that the unpacked files are cleared away again.
    const UniqueFd archive = archiveFile(program.parent(), makeArchive({ArchiveItem::file("readme", "hello")}));
    EXPECT_THROW(installer.stage(archive.get()), UpdateError);
    EXPECT_EQ(program.snapshot(), before);
}

TEST_F(UpdateInstallerTest, RollingBackPutsThePreviousProgramBack) {
    const UpdateInstaller installer(program.location());
    // The switch comes first because it leaves the previous folder that rollBack moves back into
    // place.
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
    // Stands in for the system call and keeps its contract, -1 with errno set. An exchange fails
    // in each scenario: EINVAL lets the installer go on to plain moves, while EIO has to end the
    // switch. With EIO no plain move is set to fail, so falling back there would succeed and reach
    // FAIL().
    calls.renameat2 = [&](int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
        if (flags & RENAME_EXCHANGE) {
            errno = scenario.exchangeUnsupported ? EINVAL : EIO;
            return -1;
        }
        // Plain moves are counted from 1, so a value of 0 matches none. With 2, the first move
        // really takes the old folder aside, the second fails, and later moves go through again so
        // that the old folder can be put back.
        if (++plainMoves == scenario.failingPlainMove) {
            errno = EXDEV;
            return -1;
        }
        return ::renameat2(fromFd, from, toFd, to, flags);
    };
    const UpdateInstaller installer(program.location(), calls);
    // Staged by an installer with the real calls, so that staging cannot advance plainMoves or run
    // into a scripted failure.
    const fs::path staged = stageVersion(UpdateInstaller(program.location()), "2");
    const auto before = program.snapshot();

    try {
        installer.switchTo(staged);
        // FAIL() returns from the test at once, so the checks below are not reached after an
        // unexpected success.
        FAIL() << "the switch succeeded";
    } catch (const UpdateError& error) {
        EXPECT_EQ(error.code(), UpdateError::Code::installFailed);
    }

    EXPECT_EQ(program.installedVersion(), "1\n");
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(program.location().previousFolder()));
    auto expected = before;
    // The snapshot was taken with the update already staged, and a failed switch deletes that
    // folder. Its entries, recognised by the folder name they start with, are therefore taken out
    // of the expectation.
    std::erase_if(expected, [&](const auto& item) { return item.first.starts_with(staged.filename().string()); });
    EXPECT_EQ(program.snapshot(), expected);
}

// Without the exchange a switch takes two plain moves: 1 puts the old folder aside, 2 brings the
// new one in. The rows fail the exchange itself, then move 2, then move 1.
INSTANTIATE_TEST_SUITE_P(
    Switches, FailingSwitchTest,
    ::testing::Values(FailingSwitch{"ExchangeFails", false, 0},
                      FailingSwitch{"NoExchangeAndTheNewFolderCannotBeMovedIn", true, 2},
                      FailingSwitch{"NoExchangeAndTheOldFolderCannotBeMovedAside", true, 1}),
    [](const ::testing::TestParamInfo<FailingSwitch>& info) { return std::string(info.param.name); });

// Refusing just the exchange must give the same end state as a switch that has it: the new version
// in place and the old one in the previous folder.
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

// Runs `body` in a child process; its exit code.
int inChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    // _exit skips the exit handlers, static destructors and stdio buffers copied from the parent.
    // A failed expectation inside the child would not reach the parent's test result, so the body
    // reports through its exit code.
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal is moved above 100, for example 109 for signal 9, which keeps it apart
    // from the small codes and the 77 used by the bodies.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The same with a mount namespace of its own, so that a file system mounted
// there goes with the child; 77 when this machine allows no mounting.
int inOwnMountNamespace(const std::function<int()>& body) {
    return inChild([&] {
        // A new namespace starts with copies of the parent's mounts, which may still pass changes
        // on to each other. Making them all private first keeps the later mount from showing up
        // outside the child.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        return body();
    });
}

TEST_F(UpdateInstallerTest, ADiskThatFillsDuringTheUnpackStagesNothing) {
    std::vector<ArchiveItem> items = programItems("2", program.launchLog());
    items.push_back(ArchiveItem::file("share/data", std::string(4 << 20, 'd')));
    // The archive is written before the fork, outside the small file system, so it takes no space
    // there. The child reads it through the inherited descriptor.
    const UniqueFd archive = archiveFile(program.parent(), makeArchive(items));
    const fs::path small = program.parent() / "small";
    fs::create_directories(small);

    const int outcome = inOwnMountNamespace([&] {
        // The 4 MiB data file cannot fit into 1 MiB, so the unpack has to fail while writing.
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) return 77;
        // A program installed on the small file system, the update staged beside it.
        const fs::path folder = small / "Zelvornic";
        fs::create_directories(folder / "bin");
        // The marker lists the one program file written next, so the folder matches its own
        // marker.
        writeFile(folder / InstallLocation::kMarkerName, installMarker({InstallLocation::kProgramPath}));
        writeFile(folder / InstallLocation::kProgramPath, "#!/bin/sh\n");
        ::chmod((folder / InstallLocation::kProgramPath).c_str(), 0755);
        try {
            UpdateInstaller(InstallLocation{folder}).stage(archive.get());
            return 1; // staged although the disk filled
        } catch (const UpdateError& error) {
            if (error.code() != UpdateError::Code::installFailed) return 2;
        }
        // Counts whatever lies next to the install folder; a half-unpacked staging folder would
        // make this 1 and the exit code 3.
        int beside = 0;
        for (const auto& item : fs::directory_iterator(small))
            beside += item.path() != folder;
        return beside == 0 ? 0 : 3;
    });
    // The skip is issued here because one issued in the child would be lost with that process.
    if (outcome == 77) GTEST_SKIP() << "no file system can be mounted here";
    EXPECT_EQ(outcome, 0) << "1: staged, 2: another failure, 3: left something beside the install folder";
}

TEST_F(UpdateInstallerTest, FlushesEveryFileAndFolderItStagedBeforeItIsSwitchedIn) {
    std::vector<std::string> flushed;
    FileCalls calls;
    calls.fsync = [&](int fd) {
        // Resolves the descriptor to the path it has at the moment of the flush. A file flushed
        // under a different name and renamed later would not match the paths compared below.
        flushed.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string());
        return ::fsync(fd);
    };
    const UpdateInstaller installer(program.location(), calls);
    const fs::path staged = stageVersion(installer, "2");
    for (const auto& item : fs::recursive_directory_iterator(staged))
        EXPECT_THAT(flushed, ::testing::Contains(item.path().string()));
    // The walk above lists what is inside the staged folder but not the folder itself. Its parent
    // is checked too, because the entry naming the staged folder is stored there.
    EXPECT_THAT(flushed, ::testing::Contains(staged.string()));
    EXPECT_THAT(flushed, ::testing::Contains(staged.parent_path().string()));
}

TEST_F(UpdateInstallerTest, AFolderHoldingMoreThanWhatTheMarkerListsIsNeverReplaced) {
    const UpdateInstaller installer(program.location());
    const fs::path staged = stageVersion(installer, "2");
    // A shared prefix: another program's files beside ours.
    fs::create_directories(program.location().folder / "lib/other");
    // Added after staging, so switchTo has to look at the folder again rather than rely on an
    // earlier check.
    writeFile(program.location().folder / "lib/other/library.so", "other");
    const auto before = program.snapshot();

    EXPECT_THROW(installer.switchTo(staged), UpdateError);

    EXPECT_EQ(program.installedVersion(), "1\n");
    EXPECT_EQ(readFile(program.location().folder / "lib/other/library.so"), "other");
    EXPECT_FALSE(fs::exists(program.location().previousFolder()));
    auto expected = before;
    // A refused switch also deletes the staged update, so its entries leave the expectation.
    std::erase_if(expected, [&](const auto& item) { return item.first.starts_with(staged.filename().string()); });
    EXPECT_EQ(program.snapshot(), expected);
}

// The marker text replaces the one the fixture installed, extraFiles are paths relative to the
// install folder, and updatable says whether a location is expected.
struct MarkedFolder {
    const char* name;
    std::string marker;
    std::vector<std::string> extraFiles;
    bool updatable;
};

void PrintTo(const MarkedFolder& value, std::ostream* out) { *out << value.name; }

class MarkedFolderTest : public UpdateInstallerTest, public ::testing::WithParamInterface<MarkedFolder> {};

TEST_P(MarkedFolderTest, IsUpdatableOnlyWhenItHoldsWhatItsMarkerListsAndNothingElse) {
    const MarkedFolder& folder = GetParam();
    writeFile(program.location().folder / InstallLocation::kMarkerName, folder.marker);
    for (const std::string& extra : folder.extraFiles) {
        fs::create_directories((program.location().folder / extra).parent_path());
        writeFile(program.location().folder / extra, "x");
    }
    MemoryLogSink log;
    // The log lives on the stack, so the shared_ptr gets a deleter that does nothing; a normal one
    // would delete an object that new did not make.
    const auto location = InstallLocation::ofExecutable(
        program.location().program(), Logger(std::shared_ptr<LogSink>(&log, [](LogSink*) {}), "updates"));
    EXPECT_EQ(location.has_value(), folder.updatable);
    // A refused folder is explained by exactly one message, an accepted one by none.
    EXPECT_EQ(log.messages("updates").size(), folder.updatable ? 0u : 1u);
}

// Only the first row is accepted: its marker covers all that the fixture installed. The others
// list nothing, miss a file in a known folder, miss a file in an additional folder, or list
// "../x", which leads out of the install folder.
INSTANTIATE_TEST_SUITE_P(
    Folders, MarkedFolderTest,
    ::testing::Values(MarkedFolder{"ListingEverything", installMarker(), {}, true},
                      MarkedFolder{"AnOldMarkerThatListsNothing", "1\n", {}, false},
                      MarkedFolder{"ASharedPrefixWithAnotherProgram", installMarker(), {"bin/other-tool"}, false},
                      MarkedFolder{"AFolderTheInstallDidNotMake", installMarker(), {"lib/python3/site.py"}, false},
                      MarkedFolder{"AMarkerNamingAPathOutside",
                                   installMarker({InstallLocation::kProgramPath, "share/version.txt", "../x"}),
                                   {},
                                   false}),
    [](const ::testing::TestParamInfo<MarkedFolder>& info) { return std::string(info.param.name); });

// A process stopped for good right after its n-th rename (n counted from 1).
struct StoppedSwitch {
    const char* name;
    bool exchange;
    bool rollBack;
    int stopAfterRename;
};

void PrintTo(const StoppedSwitch& value, std::ostream* out) { *out << value.name; }

class StoppedSwitchTest : public UpdateInstallerTest, public ::testing::WithParamInterface<StoppedSwitch> {};

TEST_P(StoppedSwitchTest, TheNextStartFindsACompleteProgramAndFinishesOrUndoesTheSwitch) {
    const StoppedSwitch scenario = GetParam();
    const UpdateInstaller plain(program.location());
    const fs::path staged = stageVersion(plain, "2");
    // A roll-back needs a finished switch to undo, so that switch is made here with the real
    // calls, before the child starts.
    if (scenario.rollBack) plain.switchTo(staged);

    // The child works on the same folders on disk. It exits with 0 when stopped as planned, 1 when
    // it ran to the end, and 2 when the installer threw.
    const int outcome = inChild([&] {
        int renames = 0;
        FileCalls calls;
        calls.renameat2 = [&](int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
            if ((flags & RENAME_EXCHANGE) && !scenario.exchange) {
                errno = EINVAL;
                return -1;
            }
            const int result = ::renameat2(fromFd, from, toFd, to, flags);
            // Counts successful renames of both kinds, so an exchange turned down with EINVAL does
            // not use up a step. Leaving with _exit inside the call gives the installer no chance
            // to clean up, as if the process had been killed.
            if (result == 0 && ++renames == scenario.stopAfterRename) ::_exit(0);
            return result;
        };
        const UpdateInstaller installer(program.location(), calls);
        try {
            if (scenario.rollBack) installer.rollBack();
            else installer.switchTo(staged);
        } catch (const std::exception&) {
            return 2;
        }
        return 1; // never stopped
    });
    ASSERT_EQ(outcome, 0);

    const UpdateInstaller next(program.location());
    // The order matters: removeLeftovers deletes the previous folder, and after a stop between two
    // plain moves the install folder is missing, so recover has to put a program in place first.
    next.recover();
    next.removeLeftovers();
    ASSERT_TRUE(InstallLocation::isInstallFolder(program.location().folder));
    const std::string version = program.installedVersion();
    // Either version will do, since recover may finish the switch or undo it; a missing or mixed
    // program will not.
    EXPECT_TRUE(version == "1\n" || version == "2\n") << version;
    EXPECT_FALSE(InstallLocation::foreignContent(program.location().folder).has_value());
    // Nothing is left beside the install folder.
    for (const auto& item : fs::directory_iterator(program.parent()))
        EXPECT_THAT(item.path().filename().string(), ::testing::AnyOf("Zelvornic", "launched.log"));
}

// With the exchange, rename 1 swaps the two folders and rename 2 moves the replaced one aside.
// Without it, rename 1 moves the installed folder aside and rename 2 moves the other one in. Both
// orders are stopped after each step, for installing and for rolling back.
INSTANTIATE_TEST_SUITE_P(
    Stops, StoppedSwitchTest,
    ::testing::Values(StoppedSwitch{"InstallWithTheExchangeAfterTheExchange", true, false, 1},
                      StoppedSwitch{"InstallWithTheExchangeAfterTheMoveAside", true, false, 2},
                      StoppedSwitch{"InstallWithoutTheExchangeAfterTheMoveAside", false, false, 1},
                      StoppedSwitch{"InstallWithoutTheExchangeAfterTheMoveIn", false, false, 2},
                      StoppedSwitch{"RollBackWithTheExchangeAfterTheExchange", true, true, 1},
                      StoppedSwitch{"RollBackWithTheExchangeAfterTheMoveAside", true, true, 2},
                      StoppedSwitch{"RollBackWithoutTheExchangeAfterTheMoveAside", false, true, 1},
                      StoppedSwitch{"RollBackWithoutTheExchangeAfterTheMoveIn", false, true, 2}),
    [](const ::testing::TestParamInfo<StoppedSwitch>& info) { return std::string(info.param.name); });

TEST_F(UpdateInstallerTest, ARunningProgramOutsideAnInstallFolderHasNoLocation) {
    EXPECT_FALSE(InstallLocation::ofRunningProgram().has_value()); // the test binary
    EXPECT_EQ(InstallLocation::ofExecutable(program.location().program())->folder, program.location().folder);
    // The same path gave a location two lines earlier, so the missing marker alone makes the
    // difference.
    fs::remove(program.location().folder / InstallLocation::kMarkerName);
    EXPECT_FALSE(InstallLocation::ofExecutable(program.location().program()).has_value());
}

} // namespace
