// The state's side of the review panel with real capture directories and
// the real report-input preparation: opening and closing reviews, the
// continue-draft choice, and a submission on the local road and the hosted one.

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorReportInput/ReportInputTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zelvor;
using namespace zelvor::testing;
using Submission = CaptureReviewSubmission;

namespace {

// Drives AppState through opening, dismissing and submitting reviews, with clips on the real disk
// and scripted services that record what they are asked to do. Work that AppState spawns waits on
// the queue until a test calls runUntilIdle(), so a test can check the synchronous part of a call
// first, or change the state or the files before the rest runs. Settings such as the service URL
// or the processing mode are put in place before made() builds the state; signing in and hosted
// links come after it. Results are read from the review itself, the services' journal and events,
// the recorded window calls and the desktop's counters.
class ReviewCoordinationTest : public AppStateFixture {
public:
    // Set in the constructor so that it already holds when a test calls made().
    ReviewCoordinationTest() { scriptedServices = true; }

    // Call this once, before clip(), reviewing() or signIn(), which all use the state it builds.
    // The reference points into the fixture's own state and is valid only as long as that is.
    AppState& made() {
        makeState();
        installWindowCallbacks();
        std::filesystem::create_directories(captureRoot);
        return *state;
    }
    // A real three-second clip in the captures root, listed by the inventory.
    SavedCapture clip() {
        // Every call makes a new capture, so two calls give two different clips.
        FixtureClip fixture;
        fixture.times = steadyTimes(3.0, 10);
        fixture.end = 3.0;
        const CaptureDirectory directory = makeCapture(captureRoot, fixture);
        auto reload = spawn(queue, [this] { return services->reloadCaptures(false); });
        // The reload has to finish before the lookup below, which dereferences its result without
        // a check. This drains the whole queue, so calling clip() after a submit would run that
        // submission too.
        queue.runUntilIdle();
        return *state->inventory().find(directory.captureId);
    }
    // The clip opened for review and loaded, with a note.
    std::shared_ptr<CaptureReview> reviewing(const SavedCapture& capture, std::string note = "Save fails") {
        // The clip must not have a hosted link yet, because opening a linked clip shows its report
        // and creates no review. Tests that need both add the link after this call.
        state->reviewCapture(capture);
        queue.runUntilIdle();
        auto review = state->review().captureReview.value();
        review->setContext(std::move(note));
        // Drops the traces of the opening itself, so that a test can compare the whole of
        // windowCalls and the journal with what its own action causes. The services' events are
        // not cleared.
        windowCalls.clear();
        services->journal.clear();
        return review;
    }
    void signIn() { state->hosted().hostedSignedIn = true; }
    void withService() { bundle.serviceURL = "https://reports.example.test"; }
    // Only the capture ID differs between links; the report ID is the same for every clip.
    static HostedCaptureLink linkOf(const SavedCapture& capture) {
        HostedCaptureLink link;
        link.captureID = capture.id();
        link.reportID = "9c4e0f0c-9d0e-4a34-8f2e-0d1c2b3a4f5e";
        link.serviceOrigin = "https://reports.example.test";
        link.reportURL = "https://reports.example.test/reports/9c4e0f0c-9d0e-4a34-8f2e-0d1c2b3a4f5e";
        link.status = "generating";
        return link;
    }
};

// --- opening ---

TEST_F(ReviewCoordinationTest, OpeningAClipLoadsItWithItsDraftAndShowsThePanel) {
    AppState& state = made();
    const SavedCapture capture = clip();
    // Written before the review is opened, since the note is restored while the clip loads.
    writeFile(capture.directory / "intent.txt", "Older note");
    state.reviewCapture(capture);
    queue.runUntilIdle();
    const auto review = state.review().captureReview.value();
    ASSERT_TRUE(review);
    EXPECT_EQ(review->capture().value(), capture);
    EXPECT_EQ(review->context().value(), "Older note") << "restored";
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openCaptureReview"});
}

// The link is added only after the other clip is under review. The journal is compared whole, so
// saving that review's draft or refreshing the captures here would fail the test.
TEST_F(ReviewCoordinationTest, OpeningAClipWithAHostedReportOpensThatReportAndLeavesTheReviewAlone) {
    AppState& state = made();
    const SavedCapture linked = clip();
    const auto open = reviewing(clip());
    state.hosted().hostedLinks = {{linked.id(), linkOf(linked)}};
    state.reviewCapture(linked);
    EXPECT_EQ(services->journal, std::vector<std::string>{"openHostedReport " + linked.id()});
    EXPECT_EQ(state.review().captureReview.value(), open);
    EXPECT_TRUE(windowCalls.empty());
}

TEST_F(ReviewCoordinationTest, OpeningTheClipUnderReviewOnlyBringsThePanelForward) {
    AppState& state = made();
    const SavedCapture capture = clip();
    const auto open = reviewing(capture);
    // With submitting set, a different clip would earn a notice. The same clip must not, so the
    // match on the clip has to take precedence over the submitting state.
    open->setSubmitting(true);
    state.reviewCapture(capture);
    EXPECT_EQ(state.review().captureReview.value(), open);
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openCaptureReview"});
    EXPECT_EQ(open->notice().value(), std::nullopt);
}

// Nothing is closed or replaced, yet the panel is still brought forward, which puts the notice in
// front of the user.
TEST_F(ReviewCoordinationTest, AnotherClipWhileTheReviewIsSubmittingLeavesItInPlaceWithANotice) {
    AppState& state = made();
    const auto open = reviewing(clip());
    open->setSubmitting(true);
    state.reviewCapture(clip());
    EXPECT_EQ(state.review().captureReview.value(), open);
    EXPECT_EQ(open->notice().value(), "Finish creating this report before opening another clip.");
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openCaptureReview"});
}

TEST_F(ReviewCoordinationTest, AnotherClipReplacesAnIdleReviewAfterKeepingItsDraftWithoutSelectingIt) {
    AppState& state = made();
    const SavedCapture first = clip();
    const SavedCapture second = clip();
    const auto open = reviewing(first, "First note");
    state.reviewCapture(second);
    // Checked without running the queue: the draft is written, and the old review replaced, before
    // reviewCapture returns.
    EXPECT_EQ(readFile(first.directory / "intent.txt"), "First note");
    // There is no "select" entry, unlike when a review is dismissed, because the user is moving on
    // to another clip.
    EXPECT_EQ(services->journal, (std::vector<std::string>{"cacheReviewDraft " + first.id(), "refreshCaptures"}));
    EXPECT_EQ(windowCalls, (std::vector<std::string>{"closeCaptureReview", "openCaptureReview"}));
    ASSERT_TRUE(state.review().captureReview.value());
    EXPECT_EQ(state.review().captureReview.value()->capture().value(), second);
    // Lets the work queued by opening the second clip finish before the fixture is torn down.
    queue.runUntilIdle();
}

// A folder that is there but refuses the draft, even to root: a directory
// holds the draft's name, so the atomic rename onto it fails.
void refuseDrafts(const SavedCapture& capture) {
    std::filesystem::create_directories(capture.directory / "review-draft.json" / "held");
}

TEST_F(ReviewCoordinationTest, AnIdleReviewWhoseDraftCannotBeKeptStaysAndTheOtherClipIsNotOpened) {
    AppState& state = made();
    const SavedCapture first = clip();
    const auto open = reviewing(first, "First note");
    // Comes after the review has loaded, so only the saving of the draft meets the obstacle.
    refuseDrafts(first);
    state.reviewCapture(clip());
    EXPECT_EQ(state.review().captureReview.value(), open);
    // A sentence of ours; the system's words are in the log.
    EXPECT_EQ(open->error().value(),
              "Could not keep your context: The note and trim could not be written to this clip's folder.");
    const auto lines = logs->messages("review");
    ASSERT_FALSE(lines.empty());
    // The file's name belongs in the log only; the sentence shown to the user above leaves it out.
    EXPECT_NE(lines.back().find("review-draft.json"), std::string::npos) << lines.back();
    // Only an open and no close: the first review comes forward with its error, and its unsaved
    // note is still in it.
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openCaptureReview"});
}

// The counterpart of a folder that refuses the draft. There the note can still be rescued, so the
// review stays; here there is no folder left to write to, and holding on to the review would block
// every other clip.
TEST_F(ReviewCoordinationTest, AReviewWhoseClipFolderIsGoneMakesWayForAnotherClip) {
    AppState& state = made();
    const SavedCapture first = clip();
    const SavedCapture second = clip();
    const auto open = reviewing(first, "First note");
    removeTree(first.directory);
    state.reviewCapture(second);
    ASSERT_TRUE(state.review().captureReview.value());
    EXPECT_EQ(state.review().captureReview.value()->capture().value(), second);
    EXPECT_EQ(windowCalls, (std::vector<std::string>{"closeCaptureReview", "openCaptureReview"}));
    // Saving the draft must not create the missing folder on its way to writing the file.
    EXPECT_FALSE(std::filesystem::exists(first.directory)) << "nothing is made for a clip that is gone";
    queue.runUntilIdle();
}

TEST_F(ReviewCoordinationTest, SubmittingAReviewWhoseClipFolderIsGoneSaysTheClipIsGone) {
    AppState& state = made();
    const SavedCapture capture = clip();
    const auto open = reviewing(capture, "Note");
    removeTree(capture.directory);
    // The draft is saved before any work is spawned, so the failure shows at once, without running
    // the queue, and no task is left behind.
    state.submitCaptureReview(*open, Submission::openReport);
    EXPECT_FALSE(open->submitting().value());
    EXPECT_FALSE(state.review().captureReviewTask.value());
    EXPECT_EQ(open->error().value(), std::string(ReviewDraftError::clipGoneSentence));
}

// --- dismissing ---

TEST_F(ReviewCoordinationTest, DismissingAReviewThatIsNotCurrentDoesNothing) {
    AppState& state = made();
    const auto open = reviewing(clip());
    // makeReview() returns a review that the state does not hold as its current one, so dismissing
    // it must not touch the open review or hide the application.
    const auto stranger = state.makeReview();
    state.dismissCaptureReview(*stranger);
    EXPECT_EQ(state.review().captureReview.value(), open);
    EXPECT_TRUE(windowCalls.empty());
    EXPECT_EQ(desktop.hides, 0);
}

TEST_F(ReviewCoordinationTest, DismissingKeepsTheDraftSelectsTheClipAndHidesTheApplication) {
    AppState& state = made();
    const SavedCapture capture = clip();
    const auto open = reviewing(capture, "Kept");
    state.dismissCaptureReview(*open);
    EXPECT_FALSE(state.review().captureReview.value());
    EXPECT_EQ(readFile(capture.directory / "intent.txt"), "Kept");
    // The order matters to this check: the draft is cached and the captures refreshed before the
    // clip is selected.
    EXPECT_EQ(services->journal, (std::vector<std::string>{"cacheReviewDraft " + capture.id(), "refreshCaptures",
                                                           "select " + capture.id()}));
    EXPECT_EQ(windowCalls, std::vector<std::string>{"closeCaptureReview"});
    EXPECT_EQ(desktop.hides, 1);
}

TEST_F(ReviewCoordinationTest, DismissingAReviewWhoseClipFolderIsGoneClosesItWithoutSelectingTheClip) {
    AppState& state = made();
    const SavedCapture capture = clip();
    const auto open = reviewing(capture, "Lost");
    removeTree(capture.directory);
    state.dismissCaptureReview(*open);
    EXPECT_FALSE(state.review().captureReview.value());
    // The draft is still cached and the list refreshed, but the "select" entry is missing, since
    // there is no clip left to select.
    EXPECT_EQ(services->journal, (std::vector<std::string>{"cacheReviewDraft " + capture.id(), "refreshCaptures"}));
    EXPECT_EQ(windowCalls, std::vector<std::string>{"closeCaptureReview"});
    EXPECT_EQ(desktop.hides, 1);
}

TEST_F(ReviewCoordinationTest, DismissingWhileSubmittingOnlyClosesThePanel) {
    AppState& state = made();
    const auto open = reviewing(clip());
    open->setSubmitting(true);
    // This flag decides what a finished hosted report does: when it is set, the review stays to
    // show the report. Closing the panel has to clear it, or a review that the user closed again
    // would be kept as if it were on screen.
    open->setProgressWasReopened(true);
    state.dismissCaptureReview(*open);
    // The running submission still needs its review, so dismissing must not clear it from the
    // state.
    EXPECT_EQ(state.review().captureReview.value(), open);
    EXPECT_FALSE(open->progressWasReopened());
    EXPECT_FALSE(open->playing().value());
    EXPECT_EQ(windowCalls, std::vector<std::string>{"closeCaptureReview"});
    EXPECT_EQ(desktop.hides, 1);
}

// --- the clip offered for continuing ---

TEST_F(ReviewCoordinationTest, TheOpenReviewsClipIsOfferedEvenWithoutASavedDraft) {
    AppState& state = made();
    const SavedCapture capture = clip();
    // The scripted latestDraft is left unset, so the offer can only come from the open review.
    reviewing(capture);
    EXPECT_EQ(state.resumableReviewCapture(), capture);
}

// Three separate reasons are tried in turn. Each is undone before the next is set, so that every
// check has exactly one reason for an empty answer.
TEST_F(ReviewCoordinationTest, NothingIsOfferedForASubmittingReviewALinkedClipOrDuringASubmission) {
    AppState& state = made();
    const SavedCapture capture = clip();
    const auto open = reviewing(capture);
    open->setSubmitting(true);
    EXPECT_EQ(state.resumableReviewCapture(), std::nullopt);
    open->setSubmitting(false);
    state.hosted().hostedLinks = {{capture.id(), linkOf(capture)}};
    EXPECT_EQ(state.resumableReviewCapture(), std::nullopt);
    state.hosted().hostedLinks = std::map<std::string, HostedCaptureLink>();
    // An empty coroutine stands in for a submission. The check comes before the queue runs, while
    // the task is still held as the current one.
    state.review().captureReviewTask = spawn(queue, []() -> Task<> { co_return; });
    EXPECT_EQ(state.resumableReviewCapture(), std::nullopt);
    queue.runUntilIdle();
}

TEST_F(ReviewCoordinationTest, WithNoReviewOpenTheNewestDraftOutsideTheLinkedClipsIsOffered) {
    AppState& state = made();
    const SavedCapture draft = clip();
    services->latestDraft = draft;
    EXPECT_EQ(state.resumableReviewCapture(), draft);
    // The same draft is refused once its clip has a hosted report, so a clip that was already sent
    // is not offered again.
    state.hosted().hostedLinks = {{draft.id(), linkOf(draft)}};
    EXPECT_EQ(state.resumableReviewCapture(), std::nullopt);
}

// --- submitting on the local road ---

TEST_F(ReviewCoordinationTest, AnOpenReportSubmitPreparesTheSelectionRunsTheEngineAndShowsTheEditor) {
    // Must be set before made(), and it is what makes the engine run in local mode further down;
    // without it the mode is cloud.
    defaults.set("processingMode", "local");
    AppState& state = made();
    const SavedCapture capture = clip();
    const auto review = reviewing(capture, "Upload stalls");
    state.submitCaptureReview(*review, Submission::openReport);
    // Up to the call to runUntilIdle these checks see only the synchronous part: the review is
    // marked as submitting and a task is held, but no preparation has run.
    EXPECT_TRUE(review->submitting().value());
    EXPECT_EQ(review->progress().value(), "Preparing selected video…");
    EXPECT_TRUE(state.review().captureReviewTask.value());
    EXPECT_TRUE(windowCalls.empty()) << "the panel stays open";
    EXPECT_EQ(desktop.hides, 0);

    queue.runUntilIdle();
    EXPECT_TRUE(std::filesystem::is_directory(capture.directory / "report-input"));
    EXPECT_TRUE(review->prepared().value());
    // The note travels from the review to the editor's intent, which is how it reaches the report.
    EXPECT_EQ(state.editing().intent.value(), "Upload stalls");
    EXPECT_EQ(services->generatedModes, std::vector<ProcessingMode>{ProcessingMode::local});
    EXPECT_FALSE(state.review().captureReview.value()) << "finished";
    EXPECT_EQ(state.editing().selectedID.value(), capture.id());
    // The panel closes only now, after the engine has started, and the main window takes its
    // place. A quiet submit closes it straight away.
    EXPECT_EQ(windowCalls, (std::vector<std::string>{"closeCaptureReview", "openMainWindow"}));
    EXPECT_EQ(services->eventNames(),
              std::vector<NativeReliabilityEvent>{NativeReliabilityEvent::reviewSubmitSubmitted});
    EXPECT_FALSE(state.review().captureReviewTask.value());
}

TEST_F(ReviewCoordinationTest, AQuietSubmitClosesThePanelAndHidesBeforeThePreparation) {
    AppState& state = made();
    const SavedCapture capture = clip();
    const auto review = reviewing(capture);
    state.submitCaptureReview(*review, Submission::quiet);
    EXPECT_EQ(windowCalls, std::vector<std::string>{"closeCaptureReview"});
    EXPECT_EQ(desktop.hides, 1);
    // Proves the order: the panel is closed and the application hidden while the preparation is
    // still waiting on the queue.
    EXPECT_FALSE(std::filesystem::exists(capture.directory / "report-input"));
    queue.runUntilIdle();
    // Cloud is the engine's mode when no processing mode is set. It is not the hosted road: no
    // service URL is configured here, so the request still goes to the engine.
    EXPECT_EQ(services->generatedModes, std::vector<ProcessingMode>{ProcessingMode::cloud});
    EXPECT_EQ(desktop.activations, 0) << "no main window for a quiet submit";
}

// The local road used to count a submit as done when the engine did not
// start at all: the review was finished, "submitted" recorded and the
// application hidden, with the engine's reason lost.
TEST_F(ReviewCoordinationTest, AnEngineThatDoesNotStartFailsTheSubmitWithTheEnginesReason) {
    AppState& state = made();
    // The selection is prepared as usual and only the start of the engine is refused, so the
    // failure arises at the last step of the submission.
    services->engineStarts = false;
    services->engineError = "The report engine is not available in this build.";
    const SavedCapture capture = clip();
    const auto review = reviewing(capture);
    state.submitCaptureReview(*review, Submission::openReport);
    queue.runUntilIdle();
    // The review has to stay current, with submitting cleared, so that the user can read the
    // reason and submit again.
    EXPECT_EQ(state.review().captureReview.value(), review) << "the review stays";
    EXPECT_FALSE(review->submitting().value());
    EXPECT_EQ(review->error().value(), "The report engine is not available in this build.");
    EXPECT_EQ(services->eventNames(), std::vector<NativeReliabilityEvent>{NativeReliabilityEvent::reviewSubmitFailed});
    EXPECT_EQ(desktop.activations, 0);
    EXPECT_TRUE(windowCalls.empty());
}

TEST_F(ReviewCoordinationTest, ASubmitWhileAReportRunsEndsAsBusyWithTheSelectionPrepared) {
    AppState& state = made();
    const auto review = reviewing(clip());
    state.submitCaptureReview(*review, Submission::openReport);
    // Set after the submit and before the queue runs, as if another report had started during the
    // preparation. The busy check therefore has to be made after the preparation, just before the
    // engine would start.
    state.editing().generating = true;
    queue.runUntilIdle();
    EXPECT_EQ(review->error().value(), "Finish the current report, then try again. Your clip and note are saved.");
    // The prepared selection is kept on the review even though the submit failed.
    EXPECT_TRUE(review->prepared().value());
    EXPECT_FALSE(review->submitting().value());
    EXPECT_TRUE(services->generatedModes.empty());
}

TEST_F(ReviewCoordinationTest, ASubmitThatCannotBeMadeDoesNothing) {
    AppState& state = made();
    const auto review = reviewing(clip());
    review->setEnd(0.2); // shorter than half a second
    state.submitCaptureReview(*review, Submission::openReport);
    EXPECT_FALSE(review->submitting().value());
    EXPECT_FALSE(state.review().captureReviewTask.value());
    // A second reason for refusal: this review is not the one the state holds. No task may be
    // spawned for it either.
    const auto stranger = state.makeReview();
    state.submitCaptureReview(*stranger, Submission::openReport);
    EXPECT_FALSE(state.review().captureReviewTask.value());
}

TEST_F(ReviewCoordinationTest, ACancelledSubmissionIsReportedAsCancelled) {
    // With a service and a signed-in user the submission takes the hosted road, where an ordinary
    // failure would also be recorded as a failed upload. The check on recordHostedFailure below
    // depends on this.
    withService();
    AppState& state = made();
    signIn();
    const SavedCapture capture = clip();
    const auto review = reviewing(capture);
    state.submitCaptureReview(*review, Submission::openReport);
    // Cancelled before the queue has run any of it, so the task meets the cancellation when it
    // first gets its turn.
    state.review().captureReviewTask.value().cancel();
    queue.runUntilIdle();
    // A cancellation has an event of its own and must not be counted as a failure.
    EXPECT_EQ(services->eventNames(),
              std::vector<NativeReliabilityEvent>{NativeReliabilityEvent::reviewSubmitCancelled});
    EXPECT_FALSE(review->submitting().value());
    EXPECT_EQ(services->count("recordHostedFailure " + capture.id() + " upload"), 0u);
    EXPECT_FALSE(state.review().captureReviewTask.value());
}

TEST_F(ReviewCoordinationTest, AResultForAReviewThatIsNoLongerCurrentIsDropped) {
    AppState& state = made();
    const auto review = reviewing(clip());
    state.submitCaptureReview(*review, Submission::openReport);
    // Takes the review away while its task is still waiting. When the task runs it must notice
    // that its review is no longer current and leave everything alone except its own slot, which
    // it still clears.
    state.review().captureReview = nullptr;
    queue.runUntilIdle();
    EXPECT_TRUE(services->events.empty());
    EXPECT_TRUE(services->generatedModes.empty());
    // Clearing this flag would mean that the dropped result had been applied to the old review
    // after all.
    EXPECT_TRUE(review->submitting().value()) << "left unchanged";
    EXPECT_FALSE(state.review().captureReviewTask.value());
}

// --- submitting on the hosted road ---

TEST_F(ReviewCoordinationTest, ASignedOutSubmitOnlyStartsTheSignIn) {
    withService();
    AppState& state = made();
    const auto review = reviewing(clip());
    state.submitCaptureReview(*review, Submission::openReport);
    // The sign-in is the only trace: nothing is queued or marked as submitting, so the submit does
    // not carry on by itself from here.
    EXPECT_EQ(services->journal, std::vector<std::string>{"signInToService false"});
    EXPECT_FALSE(review->submitting().value());
    EXPECT_FALSE(state.review().captureReviewTask.value());
}

TEST_F(ReviewCoordinationTest, AHostedSubmitStartsTheHostedReportAndFinishesTheReviewOnceItExists) {
    withService();
    AppState& state = made();
    signIn();
    const SavedCapture capture = clip();
    const auto review = reviewing(capture);
    state.submitCaptureReview(*review, Submission::openReport);
    // The clip's status is set under its capture ID during the submit call, before the queue runs.
    EXPECT_EQ(state.hosted().hostedJobs.value().at(capture.id()), "Preparing selected video…");
    queue.runUntilIdle();
    ASSERT_EQ(services->hostedRequests.size(), 1u);
    EXPECT_TRUE(services->hostedRequests[0].openInBrowser);
    EXPECT_EQ(review->progress().value(), "Opening your report…");
    // The task ends once the hosted request has been handed over, but the review stays in its
    // submitting state. Only onCreated or onFailure takes it out, so a service that calls neither
    // would leave the review waiting.
    EXPECT_TRUE(review->submitting().value()) << "until a callback answers";
    EXPECT_FALSE(state.review().captureReviewTask.value());

    services->hostedRequests[0].onCreated();
    EXPECT_FALSE(state.review().captureReview.value());
    EXPECT_EQ(services->eventNames(),
              std::vector<NativeReliabilityEvent>{NativeReliabilityEvent::reviewSubmitSubmitted});
    // The local road selects the clip when it finishes; the hosted road does not, as the report
    // opens in the browser.
    EXPECT_EQ(services->count("select " + capture.id()), 0u) << "finished without selecting";
}

TEST_F(ReviewCoordinationTest, AHostedReportCreatedWhileThePanelWasReopenedKeepsTheFinishedReport) {
    withService();
    AppState& state = made();
    signIn();
    const SavedCapture capture = clip();
    const auto review = reviewing(capture);
    state.submitCaptureReview(*review, Submission::quiet);
    queue.runUntilIdle();
    EXPECT_EQ(review->progress().value(), "Creating your report…");
    // A quiet submit must not bring up a browser window, whereas openReport asks for one.
    EXPECT_FALSE(services->hostedRequests.at(0).openInBrowser);
    review->setProgressWasReopened(true);
    // Has to be in place before onCreated, which takes no arguments: the finished report's address
    // is read from the clip's link.
    state.hosted().hostedLinks = {{capture.id(), linkOf(capture)}};
    services->hostedRequests[0].onCreated();
    // Without the reopened flag the review would be cleared here, as in the test above, and the
    // panel on screen would lose its content.
    EXPECT_EQ(state.review().captureReview.value(), review);
    EXPECT_EQ(review->submittedReportURL().value(), linkOf(capture).reportURL);
    EXPECT_FALSE(review->submitting().value());
}

TEST_F(ReviewCoordinationTest, AHostedFailureIsTheReviewsErrorTheClipsStatusAndAReminder) {
    withService();
    AppState& state = made();
    signIn();
    const SavedCapture capture = clip();
    const auto review = reviewing(capture);
    state.submitCaptureReview(*review, Submission::openReport);
    queue.runUntilIdle();
    // The same sentence has to arrive in two places, the review's error and the clip's status in
    // hostedJobs, so it stays visible after the panel is closed. The recorded failure comes on top
    // of that.
    services->hostedRequests.at(0).onFailure("The upload did not finish. Your clip is saved on this computer.");
    EXPECT_FALSE(review->submitting().value());
    EXPECT_EQ(review->error().value(), "The upload did not finish. Your clip is saved on this computer.");
    EXPECT_EQ(state.hosted().hostedJobs.value().at(capture.id()),
              "The upload did not finish. Your clip is saved on this computer.");
    EXPECT_EQ(services->count("recordHostedFailure " + capture.id() + " upload"), 1u);
    EXPECT_EQ(services->eventNames(), std::vector<NativeReliabilityEvent>{NativeReliabilityEvent::reviewSubmitFailed});
}

TEST_F(ReviewCoordinationTest, AnAccountChangeDuringThePreparationFailsWithoutAHostedFailure) {
    withService();
    AppState& state = made();
    signIn();
    const SavedCapture capture = clip();
    const auto review = reviewing(capture);
    state.submitCaptureReview(*review, Submission::openReport);
    // The submission remembers the session revision it started with. A new random value stands for
    // another sign-in during the preparation, and the comparison afterwards has to stop the clip
    // from going out under a different account.
    state.hosted().hostedSessionRevision = Uuid::random();
    queue.runUntilIdle();
    EXPECT_EQ(review->error().value(),
              "Your account connection changed. Your clip is saved on this computer. Sign in and try again.");
    EXPECT_TRUE(services->hostedRequests.empty());
    // An ordinary hosted failure records one, but this one belongs to a session that has ended.
    EXPECT_EQ(services->count("recordHostedFailure " + capture.id() + " upload"), 0u);
    ASSERT_EQ(services->events.size(), 1u);
    EXPECT_FALSE(services->events[0].currentSession) << "the recorder drops it";
}

TEST_F(ReviewCoordinationTest, AClipWhoseHostedReportIsAlreadyUnderWayCompletesAtOnce) {
    withService();
    AppState& state = made();
    signIn();
    const SavedCapture capture = clip();
    const auto review = reviewing(capture);
    // The link and the task are added only after the review is open; with the link in place
    // earlier, opening the clip would have shown its report instead.
    state.hosted().hostedLinks = {{capture.id(), linkOf(capture)}};
    state.hosted().hostedTasks[capture.id()] = spawn(queue, []() -> Task<> { co_return; });
    state.submitCaptureReview(*review, Submission::quiet);
    queue.runUntilIdle();
    EXPECT_TRUE(services->hostedRequests.empty());
    // The report already under way counts as this submission's result: the review is finished and
    // recorded as submitted, with no second request.
    EXPECT_FALSE(state.review().captureReview.value());
    EXPECT_EQ(services->eventNames(),
              std::vector<NativeReliabilityEvent>{NativeReliabilityEvent::reviewSubmitSubmitted});
}

TEST_F(ReviewCoordinationTest, APreparationFailureWithAServiceMarksTheUploadAsFailed) {
    withService();
    AppState& state = made();
    signIn();
    const SavedCapture capture = clip();
    const auto review = reviewing(capture);
    state.submitCaptureReview(*review, Submission::openReport);
    // Works only because the preparation waits on the queue: the submit call has already saved the
    // draft and returned when the manifest is overwritten.
    writeFile(capture.directory / "manifest.json", "{}"); // damaged before the preparation reads it
    queue.runUntilIdle();
    // Stops the test here if there is no error, since the comparison below dereferences it.
    ASSERT_TRUE(review->error().value());
    EXPECT_FALSE(review->submitting().value());
    // The wording is left open; what counts is that the clip's status and the review's error are
    // the same text.
    EXPECT_EQ(state.hosted().hostedJobs.value().at(capture.id()), *review->error().value());
    // No upload had begun, but with a service configured a failed preparation is still recorded
    // under "upload".
    EXPECT_EQ(services->count("recordHostedFailure " + capture.id() + " upload"), 1u);
    EXPECT_EQ(services->eventNames(), std::vector<NativeReliabilityEvent>{NativeReliabilityEvent::reviewSubmitFailed});
}

} // namespace
