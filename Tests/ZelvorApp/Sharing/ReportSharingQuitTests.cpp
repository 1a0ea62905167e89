// The quit gate: what it saves, what it refuses, what it asks, and that an
// answer keeping the application leaves everything running.

#include "ZelvorApp/AppPrinters.hpp"
#include "ZelvorApp/Sharing/SharingFixture.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

// Each constant is a button's position in an alert's list, so 0 is the cautious choice in both
// questions and 1 lets the quit go on. kKeepRunning and kCancel are equal but belong to different
// alerts.
constexpr std::size_t kKeepRunning = 0;
constexpr std::size_t kQuitAnyway = 1;
constexpr std::size_t kCancel = 0;
constexpr std::size_t kQuitWithoutSaving = 1;

// The tests compare whole alerts, so a change to the title, the explanation, the button labels or
// their order fails here. This is the wording when no hosted service is configured.
const Alert kStillPrepared{"Your report is still being prepared",
                           "Quitting now will stop it. Your clip stays saved on this computer, so you can try again later.",
                           {"Keep running", "Quit anyway"},
                           std::nullopt};
// This question is about editor text whose save failed. It comes after kStillPrepared when both
// are due.
const Alert kChangesNotSaved{
    "Your latest changes could not be saved",
    "Cancel to keep editing or copy your changes from the editor. Quitting now will discard only the unsaved changes.",
    {"Cancel", "Quit without saving"},
    std::nullopt};

// The fixture settles neither promise, so a task taken from one counts as running until a test
// resolves it or prepareToQuit cancels it. Cancellation can be read back through the same promise.
class ReportSharingQuitTest : public SharingFixture {
protected:
    // A review submission and a hosted upload with its task, both running.
    void runSubmissionAndUpload() {
        state->review().captureReviewTask = submission.task();
        // The task is what a quit cancels, while the entry in hostedUploads marks the clip as
        // uploading. The two are set apart, and a test may fill just one of them.
        state->hosted().hostedTasks[kCaptureID] = upload.task();
        state->hosted().hostedUploads = std::set<std::string>{kCaptureID};
    }
    bool submissionCancelled() const { return submission.task().isCancelled(); }
    bool uploadCancelled() const { return upload.task().isCancelled(); }
    // Answers queue up and are taken in the order the questions appear. A test that expects two
    // questions must push both answers before it calls prepareToQuit.
    void answer(std::size_t button) { desktop.alertAnswers.push_back(AlertAnswer{button, ""}); }

    Promise<> submission;
    Promise<> upload;
};

TEST_F(ReportSharingQuitTest, WithNothingPendingQuittingIsAllowedWithoutAQuestion) {
    AppState& state = makeStateShowingReport();
    EXPECT_TRUE(state.prepareToQuit());
    EXPECT_TRUE(desktop.alerts.empty());
    // The editor's save runs once even though the fixture left nothing unsaved, so the gate does
    // not skip it.
    EXPECT_EQ(saves(), 1u);
}

TEST_F(ReportSharingQuitTest, AnOpenReviewsDraftIsSavedFirst) {
    AppState& state = makeStateShowingReport();
    auto review = state.makeReview();
    review->setCapture(*state.selected());
    review->setContext("the note");
    // The gate finds the draft through this slot. A review that is merely created would not be
    // saved.
    state.review().captureReview = review;
    EXPECT_TRUE(state.prepareToQuit());
    EXPECT_EQ(readFile(captureDirectory(kCaptureID) / "intent.txt"), "the note");
}

// A review of a clip whose folder is there but refuses the draft (a
// directory holds the draft's name, which stops even root's rename).
std::shared_ptr<CaptureReview> reviewRefusingDrafts(AppState& state, const fs::path& folder) {
    fs::create_directories(folder / "review-draft.json" / "held");
    auto review = state.makeReview();
    review->setCapture(SavedCapture{folder, {}, "", false, std::nullopt});
    state.review().captureReview = review;
    return review;
}

TEST_F(ReportSharingQuitTest, ADraftThatCannotBeSavedShowsTheReviewAndKeepsTheApplication) {
    AppState& state = makeStateShowingReport();
    // With the callbacks installed, a request to open or close a window is recorded in windowCalls
    // instead of needing a real window.
    installWindowCallbacks();
    const auto review = reviewRefusingDrafts(state, home / "refusing");
    EXPECT_FALSE(state.prepareToQuit());
    EXPECT_EQ(review->error().value(),
              "Could not keep your context: The note and trim could not be written to this clip's folder.");
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openCaptureReview"});
    // A draft that cannot be saved is no yes-or-no question: the quit is refused outright and the
    // reason stands in the review, which is brought forward.
    EXPECT_TRUE(desktop.alerts.empty());
}

TEST_F(ReportSharingQuitTest, NobodyToShowTheReasonToGivesUpADraftThatCannotBeSaved) {
    AppState& state = makeStateShowingReport();
    installWindowCallbacks();
    reviewRefusingDrafts(state, home / "refusing");
    // Passing true means nobody is there to read the reason. The same failing draft that refused
    // the quit in the test above is then given up and the quit is allowed.
    EXPECT_TRUE(state.prepareToQuit(true));
    EXPECT_TRUE(windowCalls.empty()) << "the panel is not pulled forward";
}

TEST_F(ReportSharingQuitTest, AReviewWhoseClipFolderIsGoneDoesNotHoldTheQuit) {
    AppState& state = makeStateShowingReport();
    installWindowCallbacks();
    auto review = state.makeReview();
    // The folder "gone" is never created, so the draft has nowhere to go. That counts as nothing
    // to keep rather than as a failed save.
    review->setCapture(SavedCapture{home / "gone", wallClock, "", false, std::nullopt});
    state.review().captureReview = review;
    EXPECT_TRUE(state.prepareToQuit());
    EXPECT_TRUE(windowCalls.empty());
    EXPECT_TRUE(desktop.alerts.empty());
    // Trying to save the draft must not bring back the folder of a clip that was removed.
    EXPECT_FALSE(fs::exists(home / "gone"));
}

TEST_F(ReportSharingQuitTest, WhileAVideoIsWrittenQuittingWaitsWhateverElseRuns) {
    AppState& state = makeStateShowingReport();
    installWindowCallbacks();
    runSubmissionAndUpload();
    // Each flag is raised by itself, so either one must be enough to hold the quit. The message is
    // emptied on each pass, or the second pass could succeed on the sentence left by the first.
    for (Published<bool>* writing : {&state.recording().capturing, &state.sharing().exportingVideo}) {
        *writing = true;
        state.message = std::string();
        EXPECT_FALSE(state.prepareToQuit());
        EXPECT_EQ(state.message.value(), "Please wait for the video to finish saving before quitting.");
        *writing = false;
    }
    // One call per pass: the main window is where the sentence can be read.
    EXPECT_EQ(windowCalls, (std::vector<std::string>{"openMainWindow", "openMainWindow"}));
    // A submission and an upload are running here too, yet no question appears, because the wait
    // for the video is decided before anything is asked.
    EXPECT_TRUE(desktop.alerts.empty());
    EXPECT_FALSE(submissionCancelled());
}

TEST_F(ReportSharingQuitTest, KeepRunningLeavesTheSubmissionAndTheUploadRunning) {
    AppState& state = makeStateShowingReport();
    runSubmissionAndUpload();
    answer(kKeepRunning);
    EXPECT_FALSE(state.prepareToQuit());
    EXPECT_EQ(desktop.alerts, std::vector<Alert>{kStillPrepared});
    // The application is brought to the front once, so the question is not hidden behind other
    // windows.
    EXPECT_EQ(desktop.activations, 1);
    EXPECT_FALSE(submissionCancelled());
    EXPECT_FALSE(uploadCancelled());
}

TEST_F(ReportSharingQuitTest, QuitAnywayStopsTheSubmissionAndEveryHostedTask) {
    AppState& state = makeStateShowingReport();
    runSubmissionAndUpload();
    Promise<> status;
    // This key has no entry in hostedUploads. Its task must still be cancelled, which shows that
    // the whole task map is stopped and not just the clips marked as uploading.
    state.hosted().hostedTasks["another"] = status.task();
    answer(kQuitAnyway);
    EXPECT_TRUE(state.prepareToQuit());
    EXPECT_TRUE(submissionCancelled());
    EXPECT_TRUE(uploadCancelled());
    EXPECT_TRUE(status.task().isCancelled());
}

TEST_F(ReportSharingQuitTest, WithAHostedServiceTheQuestionSaysTheReportIsBeingSent) {
    bundle.serviceURL = "https://reports.example.test";
    AppState& state = makeStateShowingReport();
    // Without a configuration the question would use the "being prepared" wording, so the test
    // stops here rather than fail later on the text.
    ASSERT_TRUE(state.hostedConfiguration().has_value());
    // No task is stored, so the mark in hostedUploads alone is enough to make the gate ask.
    state.hosted().hostedUploads = std::set<std::string>{kCaptureID};
    // No answer was queued, and an unanswered question keeps the application running.
    EXPECT_FALSE(state.prepareToQuit());
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].message, "Your report is still being sent");
}

TEST_F(ReportSharingQuitTest, ASettledSubmissionAsksNothing) {
    AppState& state = makeStateShowingReport();
    // The finished task stays in its slot, so the gate has to look at whether the task is settled
    // and not at whether one is present.
    submission.resolve();
    state.review().captureReviewTask = submission.task();
    EXPECT_TRUE(state.prepareToQuit());
    EXPECT_TRUE(desktop.alerts.empty());
}

// A report run of either engine is stopped by the delegate once quitting is
// allowed, so it is asked about like a submission.
class ARunningReport : public ReportSharingQuitTest, public ::testing::WithParamInterface<ProcessingMode> {};

TEST_P(ARunningReport, IsAskedAboutAndKeptOnKeepRunning) {
    AppState& state = makeStateShowingReport();
    state.editing().generating = true;
    state.editing().generationMode = GetParam();
    answer(kKeepRunning);
    EXPECT_FALSE(state.prepareToQuit());
    EXPECT_EQ(desktop.alerts, std::vector<Alert>{kStillPrepared});
    // Keeping the application must not touch the run, so the flag is still up and the next attempt
    // has to ask again.
    EXPECT_TRUE(state.editing().generating.value());

    answer(kQuitAnyway);
    EXPECT_TRUE(state.prepareToQuit());
}

INSTANTIATE_TEST_SUITE_P(OfEitherEngine, ARunningReport, ::testing::Values(ProcessingMode::local, ProcessingMode::cloud),
                         [](const ::testing::TestParamInfo<ProcessingMode>& info) {
                             return info.param == ProcessingMode::local ? "Local" : "Cloud";
                         });

TEST_F(ReportSharingQuitTest, EditsThatCannotBeSavedAreGivenUpOnlyWhenTheUserSaysSo) {
    AppState& state = makeStateShowingReport();
    // From here on the scripted save fails with this reason. The alert does not repeat it, so
    // kChangesNotSaved matches whatever the reason is.
    services->saveFailure = "the disk is full";
    installWindowCallbacks();
    answer(kCancel);
    EXPECT_FALSE(state.prepareToQuit());
    EXPECT_EQ(desktop.alerts, std::vector<Alert>{kChangesNotSaved});
    // Cancel leads back to the main window, because its button promises that the user can keep
    // editing or copy the changes.
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openMainWindow"});

    answer(kQuitWithoutSaving);
    EXPECT_TRUE(state.prepareToQuit());
}

// Both questions come before anything stops: cancelling the second one keeps
// what the first one would have stopped.
TEST_F(ReportSharingQuitTest, CancellingAtUnsavedEditsLeavesTheSubmissionAndTheUploadRunning) {
    AppState& state = makeStateShowingReport();
    runSubmissionAndUpload();
    services->saveFailure = "the disk is full";
    // The first answer agrees to stop the work and the second takes the quit back. If the gate
    // cancelled tasks right after the first answer, the two checks below would fail.
    answer(kQuitAnyway);
    answer(kCancel);
    EXPECT_FALSE(state.prepareToQuit());
    EXPECT_EQ(desktop.alerts, (std::vector<Alert>{kStillPrepared, kChangesNotSaved}));
    EXPECT_FALSE(submissionCancelled());
    EXPECT_FALSE(uploadCancelled());

    // With 1 given to both questions the quit goes through, and only then are the submission and
    // the upload cancelled.
    answer(kQuitAnyway);
    answer(kQuitWithoutSaving);
    EXPECT_TRUE(state.prepareToQuit());
    EXPECT_TRUE(submissionCancelled());
    EXPECT_TRUE(uploadCancelled());
}

} // namespace
