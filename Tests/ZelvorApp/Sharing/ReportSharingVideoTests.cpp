// A clip's movie saved elsewhere or shown in Files, and the captures root
// opened, on the manual queue with real files.

#include "ZelvorApp/Sharing/SharingFixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

class ReportSharingVideoTest : public SharingFixture {};

TEST_F(ReportSharingVideoTest, TheSelectedClipsMovieIsCopiedWhereTheUserChose) {
    AppState& state = makeStateShowingReport();
    // Save locations are queued answers to the save dialog, taken one per request.
    desktop.saveLocations.push_back(home / "saved.mp4");

    // No clip is given, so the selected one is used.
    state.saveVideo(std::nullopt);
    // The flag goes up before the copy starts and comes down when the queue has run it. The quit
    // gate reads the same flag to wait for the video.
    EXPECT_TRUE(state.sharing().exportingVideo.value());
    queue.runUntilIdle();

    // The suggested name carries the first eight characters of the clip's ID: 6e1f2a3b-4c5d-...
    // gives Zelvornic-6e1f2a3b.mp4.
    EXPECT_EQ(desktop.saveRequests, (std::vector<SaveRequest>{{"Save video", "Zelvornic-6e1f2a3b.mp4", "video/mp4", true}}));
    EXPECT_EQ(readFile(home / "saved.mp4"), std::string("MOVIE-") + kCaptureID);
    EXPECT_EQ(state.message.value(), "Video saved.");
    EXPECT_FALSE(state.sharing().exportingVideo.value());
}

TEST_F(ReportSharingVideoTest, AGivenClipIsCopiedRatherThanTheSelectedOne) {
    makeStateShowingReport();
    // Listing a second clip leaves the selection on the first, so the copied bytes tell which of
    // the two was used.
    const SavedCapture other = listClip("0a0b0c0d-0000-4000-8000-000000000002");
    desktop.saveLocations.push_back(home / "other.mp4");
    state->saveVideo(other);
    queue.runUntilIdle();
    EXPECT_EQ(readFile(home / "other.mp4"), "MOVIE-0a0b0c0d-0000-4000-8000-000000000002");
}

TEST_F(ReportSharingVideoTest, SavingOntoTheClipsOwnMovieCopiesNothing) {
    AppState& state = makeStateShowingReport();
    const fs::path clip = captureDirectory(kCaptureID) / "clip.mp4";
    fs::create_symlink(clip, home / "link.mp4");
    fs::create_directory_symlink(captureDirectory(kCaptureID), home / "linked-folder");
    // All three choices lead to the same file: its own path, a link to it, and a path through a
    // linked folder with a "." in it. Comparing the path text would miss the last two, and copying
    // a file onto itself can empty it.
    for (const fs::path& chosen : {clip, home / "link.mp4", home / "linked-folder" / "." / "clip.mp4"}) {
        SCOPED_TRACE(chosen);
        desktop.saveLocations.push_back(chosen);
        state.saveVideo(std::nullopt);
        // The choice is recognised before any copying starts, so the flag is already down without
        // running the queue.
        EXPECT_FALSE(state.sharing().exportingVideo.value());
        queue.runUntilIdle();
        EXPECT_EQ(readFile(clip), std::string("MOVIE-") + kCaptureID);
        EXPECT_EQ(state.message.value(), "");
    }
}

TEST_F(ReportSharingVideoTest, ASecondSaveWhileOneCopiesDoesNothing) {
    AppState& state = makeStateShowingReport();
    desktop.saveLocations.push_back(home / "first.mp4");
    state.saveVideo(std::nullopt);
    state.saveVideo(std::nullopt);
    // The second call stops before the dialog. Had it asked, a second request would be recorded
    // here.
    EXPECT_EQ(desktop.saveRequests.size(), 1u);
    queue.runUntilIdle();
}

TEST_F(ReportSharingVideoTest, ACopyThatFailsSaysWhy) {
    AppState& state = makeStateShowingReport();
    // The chosen folder does not exist and is not created for the user, so the copy cannot open
    // its target.
    desktop.saveLocations.push_back(home / "missing folder" / "saved.mp4");
    state.saveVideo(std::nullopt);
    queue.runUntilIdle();
    // Just the start of the sentence is compared, because the rest is the system's own reason.
    EXPECT_TRUE(state.error.value() && state.error.value()->starts_with("Could not save the video: "))
        << state.error.value().value_or("no error");
    // If the flag stayed up after a failure, later saves would be ignored and quitting would wait
    // for a video that is not being written.
    EXPECT_FALSE(state.sharing().exportingVideo.value());
    EXPECT_EQ(state.message.value(), "");
}

TEST_F(ReportSharingVideoTest, WithoutAClipNothingIsAsked) {
    AppState& state = makeState();
    state.saveVideo(std::nullopt);
    state.revealVideo(std::nullopt);
    EXPECT_TRUE(desktop.saveRequests.empty());
    EXPECT_TRUE(desktop.shownItems.empty());
}

// The captureID is what is asked for and shownID is the clip expected to appear. They differ when
// the request falls back to the selection.
struct RevealCase {
    const char* name;
    std::optional<std::string> captureID;
    const char* shownID;
};

// GoogleTest finds this by argument type and prints the name in failures instead of the raw bytes
// of the struct.
void PrintTo(const RevealCase& c, std::ostream* out) { *out << c.name; }

class RevealingAMovie : public ReportSharingVideoTest, public ::testing::WithParamInterface<RevealCase> {};

TEST_P(RevealingAMovie, ShowsTheListedClipOrElseTheSelectedOne) {
    makeStateShowingReport();
    listClip("0a0b0c0d-0000-4000-8000-000000000002");
    state->revealVideo(GetParam().captureID);
    EXPECT_EQ(desktop.shownItems,
              (std::vector<std::vector<fs::path>>{{captureDirectory(GetParam().shownID) / "clip.mp4"}}));
}

// The names become part of the test names, so they must consist of letters and digits and differ
// from each other.
INSTANTIATE_TEST_SUITE_P(
    Cases, RevealingAMovie,
    ::testing::Values(RevealCase{"AListedId", "0a0b0c0d-0000-4000-8000-000000000002", "0a0b0c0d-0000-4000-8000-000000000002"},
                      RevealCase{"AnUnknownIdFallsBackToTheSelection", "ffffffff-0000-4000-8000-000000000009",
                                 SharingFixture::kCaptureID},
                      RevealCase{"NoIdMeansTheSelection", std::nullopt, SharingFixture::kCaptureID}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportSharingVideoTest, OpeningTheClipsFolderMakesAMissingRootPrivateFirst) {
    AppState& state = makeState();
    // The root is removed after the state is made, so it is openClipsFolder that has to create it
    // again.
    fs::remove_all(captureRoot);
    state.openClipsFolder();
    EXPECT_EQ(desktop.openedFolders, std::vector<fs::path>{captureRoot});
    // The mask keeps the nine read, write and execute bits, and owner_all is 0700: nobody but the
    // owner may enter a folder that holds recordings.
    EXPECT_EQ(fs::status(captureRoot).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(state.error.value(), std::nullopt);
}

TEST_F(ReportSharingVideoTest, AClipsFolderThatCannotBeMadeSaysWhyAndOpensNothing) {
    AppState& state = makeState();
    fs::remove_all(captureRoot);
    // A plain file now has the folder's name, so the directory cannot be made and the file manager
    // must not be called.
    writeFile(captureRoot, "a file in the way");
    state.openClipsFolder();
    EXPECT_TRUE(desktop.openedFolders.empty());
    EXPECT_TRUE(state.error.value() && state.error.value()->starts_with("Could not open the clips folder: "))
        << state.error.value().value_or("no error");
}

// The ask function makes one request on the state, and sentence is the complete error expected
// from it.
struct UnansweredRequest {
    const char* name;
    std::function<void(AppState&)> ask;
    const char* sentence;
};

void PrintTo(const UnansweredRequest& c, std::ostream* out) { *out << c.name; }

class WithNoFileManagerAnswering : public ReportSharingVideoTest,
                                   public ::testing::WithParamInterface<UnansweredRequest> {};

TEST_P(WithNoFileManagerAnswering, TheUserIsToldInASentence) {
    makeStateShowingReport();
    // The folder and the movie exist, so the only thing that fails is the file manager. There is
    // no system reason to add, which is why the sentence ends in a full stop rather than a colon
    // and a cause.
    desktop.fileManagerAnswers = false;
    GetParam().ask(*state);
    // The error may arrive through queued work, so the queue is run before it is read.
    queue.runUntilIdle();
    EXPECT_EQ(state->error.value(), std::optional<std::string>(GetParam().sentence));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithNoFileManagerAnswering,
    ::testing::Values(UnansweredRequest{"OpeningTheClipsFolder", [](AppState& s) { s.openClipsFolder(); },
                                        "Could not open the clips folder."},
                      UnansweredRequest{"RevealingAMovie", [](AppState& s) { s.revealVideo(std::nullopt); },
                                        "Could not show the video in Files."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
