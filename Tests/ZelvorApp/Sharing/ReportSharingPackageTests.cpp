// Sharing and exporting the shown report as a zip package, on the manual
// queue, with the real report store, packaging and files.

#include "ZelvorApp/Sharing/SharingFixture.hpp"
#include "ZelvorApp/Sharing/SharePackage.hpp"
#include "Support/ZipInspection.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

class ReportSharingPackageTest : public SharingFixture {
protected:
    // Reads the report text back out of a finished archive. When the entry is missing it returns a
    // visible marker instead of failing, so the caller's comparison prints what went wrong.
    std::string packagedReport(const fs::path& archive) {
        for (const auto& entry : test::readZip(archive))
            if (entry.name == "Zelvornic report/report.md") return entry.content;
        return "<no report.md>";
    }
};

TEST_F(ReportSharingPackageTest, SharingOffersTheArchiveAndLeavesItsFolderForTheReader) {
    AppState& state = makeStateShowingReport();
    // The sharing and busy flags are set during the call itself, before any queued work runs, so
    // the window can block a second action at once. The queue then does the packaging and clears
    // the sharing flag.
    state.shareReport();
    EXPECT_TRUE(state.sharing().sharing.value());
    EXPECT_TRUE(state.busy());

    queue.runUntilIdle();

    EXPECT_FALSE(state.sharing().sharing.value());
    ASSERT_EQ(desktop.sharedFiles.size(), 1u);
    // The archive lies in a folder of its own directly under the share root, which is why its
    // grandparent is compared. The folder is kept after sharing because the receiving application
    // may read the file later.
    const fs::path archive = desktop.sharedFiles[0];
    EXPECT_EQ(archive.filename(), "Zelvornic report.zip");
    EXPECT_EQ(archive.parent_path().parent_path(), shareRoot);
    EXPECT_EQ(test::namesOf(test::readZip(archive)),
              (std::vector<std::string>{"Zelvornic report/", "Zelvornic report/clip.mp4", "Zelvornic report/evidence/",
                                        "Zelvornic report/evidence/bar.png", "Zelvornic report/index.html",
                                        "Zelvornic report/report.md"}));
    EXPECT_EQ(state.error.value(), std::nullopt);
}

TEST_F(ReportSharingPackageTest, WithoutAWindowForTheChoiceThePackageIsRemovedAndTheUserIsTold) {
    // No window is active and this test names no main window that could be raised, so there is
    // nowhere to show the choice. The package is built first and then deleted, since nobody will
    // read it.
    desktop.hasActiveWindow = false;
    AppState& state = makeStateShowingReport();
    state.shareReport();
    queue.runUntilIdle();
    EXPECT_TRUE(desktop.sharedFiles.empty());
    EXPECT_TRUE(shareFolders().empty());
    EXPECT_EQ(state.error.value(), std::string(ReportSharing::kShareUnshown));
}

TEST_F(ReportSharingPackageTest, FocusLostWhileThePackageWasMadeOffersTheChoiceOnTheMainWindow) {
    desktop.hasActiveWindow = false;
    // A main window exists but has lost focus. It is raised by its title and the choice is offered
    // there, so the package folder stays as in an ordinary share.
    desktop.windowTitles = {AppState::mainWindowTitle};
    AppState& state = makeStateShowingReport();
    state.shareReport();
    queue.runUntilIdle();
    EXPECT_EQ(desktop.raisedTitles, std::vector<std::string>{AppState::mainWindowTitle});
    ASSERT_EQ(desktop.sharedFiles.size(), 1u);
    EXPECT_EQ(shareFolders().size(), 1u);
    EXPECT_EQ(state.error.value(), std::nullopt);
}

struct Refusal {
    const char* name;
    std::function<void(AppState&, FakeStateServices&)> arrange;
    // Tells how far the attempt gets: 0 means it is refused before the edits are saved, 1 means a
    // save is tried first and the refusal comes after it.
    std::size_t savesExpected;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

// Takes the parameter through WithParamInterface because the fixture already derives from the
// GoogleTest base class; TestWithParam would bring in that base a second time.
class NothingIsPackaged : public ReportSharingPackageTest, public ::testing::WithParamInterface<Refusal> {};

// The arrangement is applied after the report is shown, so each case spoils one thing in a state
// that could otherwise share. The callback must not run, because its caller would take the path
// for a finished package.
TEST_P(NothingIsPackaged, WhenTheEditorCannotShareTheReport) {
    AppState& state = makeStateShowingReport();
    GetParam().arrange(state, *services);
    bool completed = false;
    state.preparePackage([&](const fs::path&) { completed = true; });
    queue.runUntilIdle();
    EXPECT_FALSE(completed);
    EXPECT_FALSE(state.sharing().sharing.value());
    EXPECT_EQ(saves(), GetParam().savesExpected);
    EXPECT_TRUE(shareFolders().empty());
}

// The first four cases are visible in the state and stop before any save. A failed save still
// counts as one attempt, hence 1 for the full disk. The unlisted clip also has 1, so it is noticed
// after the edits have been saved.
INSTANTIATE_TEST_SUITE_P(
    Cases, NothingIsPackaged,
    ::testing::Values(
        Refusal{"NoReportIsShown", [](AppState& s, FakeStateServices&) { s.editing().selectedReportID = std::nullopt; }, 0},
        Refusal{"TheOriginalIsShown", [](AppState& s, FakeStateServices&) { s.editing().showingOriginal = true; }, 0},
        Refusal{"AReportRuns", [](AppState& s, FakeStateServices&) { s.editing().generating = true; }, 0},
        Refusal{"AMovieIsBeingSaved", [](AppState& s, FakeStateServices&) { s.sharing().exportingVideo = true; }, 0},
        Refusal{"TheEditsCannotBeSaved",
                [](AppState&, FakeStateServices& services) { services.saveFailure = "the disk is full"; }, 1},
        Refusal{"TheSelectedClipIsNotListed",
                [](AppState& s, FakeStateServices&) { s.editing().selectedID = std::string("gone"); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportSharingPackageTest, AReportThatCannotBeExportedSaysWhyAndBuildsNothing) {
    AppState& state = makeStateShowingReport();
    // The link climbs out of the capture's folder with "..", so the export is refused. The error
    // is already set before the queue runs, which shows that the links are checked during the call
    // and not in the packaging work.
    writeFile(captureDirectory(kCaptureID) / kReport, "![x](../other/secret.png)\n");
    state.shareReport();
    EXPECT_EQ(state.error.value(), "Could not prepare sharing: An evidence link escapes the selected capture.");
    EXPECT_FALSE(state.sharing().sharing.value());
    queue.runUntilIdle();
    EXPECT_TRUE(desktop.sharedFiles.empty());
}

TEST_F(ReportSharingPackageTest, AClipMovieThatIsALinkIsNotFollowedIntoThePackage) {
    AppState& state = makeStateShowingReport();
    writeFile(home / "private.mp4", "SOMEONE ELSE'S");
    // The movie is swapped for a symbolic link to a file outside the capture. Following it would
    // put that file's content into a package meant for others, so sharing has to fail instead of
    // packing the target.
    fs::remove(captureDirectory(kCaptureID) / "clip.mp4");
    fs::create_symlink(home / "private.mp4", captureDirectory(kCaptureID) / "clip.mp4");
    state.shareReport();
    queue.runUntilIdle();
    EXPECT_TRUE(state.error.value() && state.error.value()->starts_with("Could not prepare sharing: "))
        << state.error.value().value_or("no error");
    EXPECT_TRUE(desktop.sharedFiles.empty());
}

TEST_F(ReportSharingPackageTest, APackagingFailureSaysWhyAndEndsSharing) {
    AppState& state = makeStateShowingReport();
    fs::create_directories(shareRoot.parent_path());
    // A regular file now has the path where the share folder belongs, so no folder can be created
    // beneath it. This makes the packaging itself fail, after the report has passed its checks.
    writeFile(shareRoot, "a file where the share folders go");
    state.shareReport();
    queue.runUntilIdle();
    EXPECT_FALSE(state.sharing().sharing.value());
    EXPECT_TRUE(state.error.value() && state.error.value()->starts_with("Could not prepare sharing: "))
        << state.error.value().value_or("no error");
    EXPECT_TRUE(desktop.sharedFiles.empty());
}

TEST_F(ReportSharingPackageTest, ExportingSavesTheEditsFirstAndCopiesThePackageWhereTheUserChose) {
    AppState& state = makeStateShowingReport();
    // The edit exists just in the editor's state at this point. Finding it in the exported
    // report.md proves that it was saved before the package was built; the other order would
    // export the old text.
    state.editing().markdown = std::string("# Upload stalls\n\nEdited after the run.\n");
    const fs::path destination = home / "Desktop" / "mine.zip";
    fs::create_directories(destination.parent_path());
    desktop.saveLocations.push_back(destination);

    state.exportReport();
    queue.runUntilIdle();

    EXPECT_EQ(desktop.saveRequests, (std::vector<SaveRequest>{{"Save report and video", "Zelvornic-report.zip", "", true}}));
    EXPECT_EQ(packagedReport(destination), "# Upload stalls\n\nEdited after the run.\n");
    EXPECT_EQ(state.message.value(), "Saved report and video. Unzip and open index.html.");
    EXPECT_FALSE(state.sharing().sharing.value());
    // An export copies the archive to the chosen place, so its temporary folder can go at once,
    // unlike that of a share, which still has a reader.
    EXPECT_TRUE(shareFolders().empty()) << "the exported package's folder was left behind";
}

TEST_F(ReportSharingPackageTest, ExportingReplacesAnExistingFileAtTheChosenPlace) {
    AppState& state = makeStateShowingReport();
    // The file already exists with other content, so a copy that refused to overwrite would leave
    // "OLD" there and no report could be read from it.
    writeFile(home / "old.zip", "OLD");
    desktop.saveLocations.push_back(home / "old.zip");
    state.exportReport();
    queue.runUntilIdle();
    EXPECT_EQ(packagedReport(home / "old.zip"), kMarkdown);
}

TEST_F(ReportSharingPackageTest, CancellingTheSavePanelBuildsNoPackage) {
    AppState& state = makeStateShowingReport();
    // An empty location stands for a cancelled panel. With no saves and no share folder
    // afterwards, the test shows that the place is asked for before the edits are saved or
    // anything is packaged.
    desktop.saveLocations.push_back(std::nullopt);
    state.exportReport();
    queue.runUntilIdle();
    EXPECT_EQ(desktop.saveRequests.size(), 1u);
    EXPECT_EQ(saves(), 0u);
    EXPECT_TRUE(shareFolders().empty());
    EXPECT_EQ(state.message.value(), "");
}

TEST_F(ReportSharingPackageTest, ACopyThatFailsSaysWhyAndStillRemovesThePackage) {
    AppState& state = makeStateShowingReport();
    // The parent folder does not exist, so the package is built but cannot be copied. Its
    // temporary folder must be removed on this path too, and the sharing flag cleared, or the
    // state would stay busy.
    desktop.saveLocations.push_back(home / "no such folder" / "mine.zip");
    state.exportReport();
    queue.runUntilIdle();
    EXPECT_TRUE(state.error.value() && state.error.value()->starts_with("Could not save the shared copy: "))
        << state.error.value().value_or("no error");
    EXPECT_FALSE(state.sharing().sharing.value());
    EXPECT_TRUE(shareFolders().empty());
}

TEST_F(ReportSharingPackageTest, LaunchRemovesThePackagesOfEarlierRunsOnly) {
    fs::create_directories(shareRoot / "Zelvornic-share-0000");
    fs::create_directories(shareRoot / "other-cache");
    writeFile(shareRoot / "Zelvornic-share-0000/Zelvornic report.zip", "OLD");
    writeFile(shareRoot / "other-cache/keep", "KEEP");
    // Making the state is what runs the cleanup, so the folders have to be in place before it. The
    // earlier share folder goes together with its archive, while the unrelated folder beside it is
    // kept.
    makeState();
    EXPECT_EQ(shareFolders(), std::vector<std::string>{"other-cache"});
}

} // namespace
