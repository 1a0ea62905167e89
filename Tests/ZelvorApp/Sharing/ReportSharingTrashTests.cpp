// The selected clip moved to the Trash: the real Trash of a private home
// through the desktop's real service, and a scripted failure.

#include "ZelvorApp/Desktop/DesktopTrash.hpp"
#include "ZelvorApp/Sharing/SharingFixture.hpp"
#include "Support/PrivateDesktop.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

class ReportSharingTrashTest : public SharingFixture {
protected:
    // Everything the editor shows for a clip is checked here, along with the saved copies it is
    // compared against. A saved copy left behind would make the empty editor look edited, and the
    // next save could then act on a clip that is gone.
    void expectEditorCleared(const AppState& state) {
        const ReportEditing& editing = state.editing();
        EXPECT_EQ(editing.selectedID.value(), std::nullopt);
        EXPECT_EQ(editing.player.value(), nullptr);
        EXPECT_EQ(editing.markdown.value(), "");
        EXPECT_EQ(editing.originalMarkdown.value(), "");
        EXPECT_EQ(editing.intent.value(), "");
        EXPECT_EQ(editing.selectedReportID.value(), std::nullopt);
        EXPECT_TRUE(editing.reportEntries.value().empty());
        EXPECT_FALSE(editing.showingOriginal.value());
        EXPECT_EQ(editing.saveError.value(), std::nullopt);
        EXPECT_EQ(editing.savedIntent, "");
        EXPECT_EQ(editing.savedMarkdown, "");
        // The remembered selection goes too, so the stored settings do not point at a clip in the
        // Trash.
        EXPECT_FALSE(defaults.string(AppState::selectedCaptureIDKey).has_value());
    }
};

TEST_F(ReportSharingTrashTest, TheClipGoesToTheRealTrashAfterTheEditorLetsGoOfIt) {
    // The private desktop is set up before the Trash service so that the move lands under its data
    // home. It is also declared first, so it outlives the service.
    test::PrivateDesktop privateDesktop;
    DesktopTrash realTrash;
    // The fixture holds a plain pointer to this local object. It is set before the state is made,
    // and the queued move must finish before the test returns.
    trash = &realTrash;
    AppState& state = makeStateShowingReport();
    defaults.set(AppState::selectedCaptureIDKey, std::string(kCaptureID));
    // These leftovers give the clearing something to clear. On a freshly made state several of the
    // checks would pass without discard doing anything.
    state.editing().intent = std::string("the upload stalls at 99%");
    state.editing().saveError = std::string("Could not save report: earlier");
    state.error = std::string("earlier");

    state.discard();
    // The editor is cleared inside discard itself, before the queue runs, so nothing on screen
    // refers to the folder while it is being moved.
    expectEditorCleared(state);
    EXPECT_EQ(state.error.value(), std::nullopt);
    EXPECT_TRUE(fs::exists(captureDirectory(kCaptureID))) << "the move runs on the file work";

    queue.runUntilIdle();

    EXPECT_FALSE(fs::exists(captureDirectory(kCaptureID)));
    // The freedesktop.org layout keeps the item under files and a .trashinfo record of the same
    // name under info. The Path line in that record is what lets a file manager restore the clip.
    const fs::path trashed = privateDesktop.dataHome() / "Trash";
    EXPECT_EQ(readFile(trashed / "files" / kCaptureID / "clip.mp4"), std::string("MOVIE-") + kCaptureID);
    EXPECT_NE(readFile(trashed / "info" / (std::string(kCaptureID) + ".trashinfo"))
                  .find("Path=" + captureDirectory(kCaptureID).string()),
              std::string::npos);
    EXPECT_EQ(state.message.value(), "Capture moved to Trash.");
    // The list is read again once, after the move, so the clip disappears from it.
    EXPECT_EQ(refreshes(), 1u);
}

TEST_F(ReportSharingTrashTest, AFailedMoveSaysWhyAloneAndTheSelectionStaysCleared) {
    // Here the scripted desktop stands in for the Trash and fails with this sentence, which must
    // reach the user unchanged and with no success message beside it.
    desktop.trashFailure = "The Trash is not available on this drive.";
    AppState& state = makeStateShowingReport();
    state.discard();
    queue.runUntilIdle();
    expectEditorCleared(state);
    EXPECT_EQ(state.error.value(), "The Trash is not available on this drive.");
    EXPECT_EQ(state.message.value(), "");
    // The list is refreshed after a failure as well. The clip's folder did not move, so this is
    // how it stays available for selection.
    EXPECT_EQ(refreshes(), 1u);
}

TEST_F(ReportSharingTrashTest, NothingMovesWithoutASelectedClipOrWhileBusy) {
    AppState& state = makeStateShowingReport();
    state.editing().generating = true;
    state.discard();
    EXPECT_EQ(state.editing().selectedID.value(), std::string(kCaptureID));
    state.editing().generating = false;
    // An ID that matches no listed clip gives discard no folder to move, just like having no
    // selection.
    state.editing().selectedID = std::string("not listed");
    state.discard();
    // A move scheduled by mistake would sit unseen in the queue, so the queue is drained before
    // checking that nothing was trashed.
    queue.runUntilIdle();
    EXPECT_TRUE(desktop.trashed.empty());
    EXPECT_EQ(refreshes(), 0u);
}

} // namespace

namespace {

class TrashingTheClipUnderReview : public ReportSharingTrashTest {
protected:
    std::shared_ptr<CaptureReview> reviewOfTheSelectedClip(AppState& state) {
        installWindowCallbacks();
        auto review = state.makeReview();
        // The review and the editor point at the same clip, which is the condition under which
        // discard has to deal with the review.
        review->setCapture(*state.selected());
        state.review().captureReview = review;
        return review;
    }
};

TEST_F(TrashingTheClipUnderReview, ClosesTheReviewFirst) {
    AppState& state = makeStateShowingReport();
    const auto review = reviewOfTheSelectedClip(state);
    state.discard();
    // The review is gone and its window closed before the queue runs, so it cannot write a draft
    // into the folder during the move.
    EXPECT_FALSE(state.review().captureReview.value());
    EXPECT_EQ(windowCalls, std::vector<std::string>{"closeCaptureReview"});
    queue.runUntilIdle();
    EXPECT_EQ(desktop.trashed, std::vector<fs::path>{captureDirectory(kCaptureID)});
}

TEST_F(TrashingTheClipUnderReview, IsRefusedWithASentenceWhileItsReportIsBeingMade) {
    AppState& state = makeStateShowingReport();
    const auto review = reviewOfTheSelectedClip(state);
    // This flag marks a report being made from the clip's files, and it turns the closing of the
    // review into a refusal.
    review->setSubmitting(true);
    state.discard();
    queue.runUntilIdle();
    // The very same review object must remain open, not a new one for the same clip.
    EXPECT_EQ(state.review().captureReview.value(), review);
    EXPECT_EQ(state.error.value(), std::string(ReportSharing::kTrashWhileSubmitting));
    EXPECT_TRUE(desktop.trashed.empty());
    EXPECT_EQ(state.editing().selectedID.value(), std::optional<std::string>(kCaptureID)) << "the editor keeps it";
}

} // namespace
