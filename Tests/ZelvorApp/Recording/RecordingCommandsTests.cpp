// The recording commands on the real recorder over a scripted engine, with
// clips saved into a real captures root: the guards of a clip request, where
// a saved clip goes (review, editor, clip list, practice guide), failures,
// and the ordering of start, pause and a pending start.

#include "Support/ClipFixture.hpp"
#include "ZelvorApp/AppPrinters.hpp"
#include "ZelvorApp/AppStateFixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

using namespace zelvor;
using namespace zelvor::testing;
using Phase = RewindPractice::Phase;

namespace {

// Drives AppState's recording commands against a scripted engine and a queue whose work runs when
// a test calls runUntilIdle(). A test usually puts its settings in place, calls ready(), scripts
// the engine, issues a command, checks what changed inside the call, then drains the queue and
// checks the rest. An emplaced snapshotGate holds a save in flight, so the test can act in the
// middle of it before resolving the gate and draining again. Window callbacks, beeps and calls to
// the fake services are recorded by the fixture, and saved clips are read back from the captures
// root on disk.
class RecordingCommandsTest : public AppStateFixture {
public:
    // Set in the constructor so that it is in place before a test body calls makeState(). The
    // tests then steer and inspect the fake through services.
    RecordingCommandsTest() { scriptedServices = true; }

    // A state whose recorder records with `buffered` seconds, the window callbacks installed.
    AppState& ready(double buffered = 12) {
        makeState();
        installWindowCallbacks();
        recordWithBuffered(buffered);
        // The engine comes into being when a start runs, so it can be scripted only after
        // recording has begun. A test that wants a failed save sets snapshotError after ready(),
        // and that error wins over this result.
        engine().snapshotResult = twoFrameSnapshot();
        return *state;
    }
    // Telemetry that keeps what it is given, to see the events recorded directly.
    void keepTelemetry() {
        state->reliability().configure(true, true, state->hosted().hostedSessionRevision);
    }
    bool telemetryHolds(NativeReliabilityEvent event) {
        // Building a record from the event gives the name and outcome to look for. Other fields of
        // a queued record play no part in the match.
        const NativeTelemetryRecord wanted(event, std::nullopt);
        for (const auto& record : state->reliability().queued())
            if (record.name == wanted.name && record.outcome == wanted.outcome) return true;
        return false;
    }
    // The one capture directory the recorder saved.
    std::string savedID() {
        std::vector<std::string> ids;
        for (const auto& entry : std::filesystem::directory_iterator(captureRoot))
            if (entry.path().filename().string()[0] != '.') ids.push_back(entry.path().filename().string());
        // EXPECT is used because ASSERT cannot return from a function that yields a value. Names
        // starting with a dot are not counted as clips. With no clip the failure is recorded and
        // an empty id returned, so front() is not called on an empty vector.
        EXPECT_EQ(ids.size(), 1u);
        return ids.empty() ? std::string() : ids.front();
    }
};

// --- a request the recorder is not ready for ---

struct NotReadyCase {
    const char* name;
    // Runs after ready() and before the request, so each row starts from a recorder with 12
    // seconds buffered and spoils one condition.
    std::function<void(RecordingCommandsTest&, AppState&)> prepare;
    friend void PrintTo(const NotReadyCase& c, std::ostream* out) { *out << c.name; }
};

class NotReadyTest : public RecordingCommandsTest, public ::testing::WithParamInterface<NotReadyCase> {};

TEST_P(NotReadyTest, IsRefusedWithTheEventTheMainWindowAndABeep) {
    AppState& state = ready();
    keepTelemetry();
    GetParam().prepare(*this, state);
    state.capture(true);
    queue.runUntilIdle();
    EXPECT_TRUE(telemetryHolds(NativeReliabilityEvent::captureNotReady));
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openMainWindow"});
    EXPECT_EQ(desktop.beeps, 1);
    EXPECT_FALSE(state.recording().capturing.value());
    EXPECT_FALSE(state.review().captureReview.value());
    EXPECT_TRUE(engine().requestedSnapshots.empty());
}

// The first row sits just under the limit: 0.99 seconds is refused, while a later test has a
// request accepted at 1.0. The second row leaves the recorder running with 12 seconds buffered, so
// the pending flag alone causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    Recorder, NotReadyTest,
    ::testing::Values(
        NotReadyCase{"LessThanASecondBuffered", [](RecordingCommandsTest& t, AppState&) { t.reportBuffered(0.99); }},
        NotReadyCase{"AStartIsPendingThoughTheRecorderRecords",
                     [](RecordingCommandsTest&, AppState& s) { s.recording().startRequested = true; }},
        NotReadyCase{"Paused",
                     [](RecordingCommandsTest& t, AppState& s) {
                         auto pausing = spawn(s.main(), [&s] { return s.recorder().pause(); });
                         // Drained here so that the pause has finished before the request is made.
                         // Otherwise the request could still find a running recorder.
                         t.queue.runUntilIdle();
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// Half a second is below the one-second limit. The queue is not drained after the request, so the
// window call and the beep must happen inside capture() itself. The phase stays at trying, so the
// next press can still be the guide's test clip.
TEST_F(RecordingCommandsTest, ARefusalWhileThePracticeGuideRunsShowsThePracticeWindow) {
    AppState& state = ready(0.5);
    state.rewindPractice().begin(false);
    state.capture(false);
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openRewindPractice"});
    EXPECT_EQ(desktop.beeps, 1);
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::trying) << "the guide is untouched";
}

TEST_F(RecordingCommandsTest, ASecondRequestWhileAClipIsSavedIsIgnoredWithoutABeep) {
    AppState& state = ready();
    engine().snapshotGate.emplace();
    state.capture(false);
    queue.runUntilIdle();
    // An assertion, because the second request proves nothing unless the first save is still held
    // at the gate.
    ASSERT_TRUE(state.recording().capturing.value());
    state.capture(true);
    queue.runUntilIdle();
    EXPECT_EQ(desktop.beeps, 0);
    EXPECT_EQ(engine().requestedSnapshots.size(), 1u);
    EXPECT_FALSE(state.review().captureReview.value());
    engine().snapshotGate->resolve();
    queue.runUntilIdle();
    EXPECT_FALSE(state.recording().capturing.value());
}

TEST_F(RecordingCommandsTest, AnAcceptedRequestSavesTheLookbackAndClearsTheOldTexts) {
    defaults.set("clipLength", 60.0);
    AppState& state = ready(1.0);
    state.message = "Recent video cleared.";
    state.error = "Earlier failure";
    engine().snapshotGate.emplace();
    state.capture(false);
    // These checks come before the queue runs, so the flag, the cleared texts and the busy state
    // must be set inside capture(). A second press right after the first therefore already meets
    // the guard.
    EXPECT_TRUE(state.recording().capturing.value());
    EXPECT_EQ(state.message.value(), "");
    EXPECT_EQ(state.error.value(), std::nullopt);
    EXPECT_TRUE(state.busy());
    queue.runUntilIdle();
    // The full clip length of 60 is passed to the engine although 1 second is buffered. The
    // request is not cut down to what the buffer holds.
    EXPECT_EQ(engine().requestedSnapshots, std::vector<double>{60});
    engine().snapshotGate->resolve();
}

// --- where a saved clip goes without a review ---

struct OutcomeCase {
    const char* name;
    bool hostedService;
    bool writeReport;
    std::function<void(AppState&, FakeStateServices&)> prepare;
    // Both this and deferred are compared with the saved clip's id. A clip the idle editor takes
    // is selected, one it cannot take is deferred, and with a hosted service a refused clip is
    // neither.
    bool selected;
    bool deferred;
    std::string message;
    friend void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }
};

class OutcomeTest : public RecordingCommandsTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, TheSavedClipReachesTheEditorOrTheClipList) {
    const OutcomeCase& row = GetParam();
    if (row.hostedService) bundle.serviceURL = "https://reports.example.test";
    AppState& state = ready();
    row.prepare(state, *services);
    state.capture(row.writeReport);
    queue.runUntilIdle();

    const std::string id = savedID();
    EXPECT_FALSE(state.recording().capturing.value());
    EXPECT_EQ(state.message.value(), row.message);
    // The comparison with the id is what the row holds, so false covers no selection and a
    // selection of some other clip alike. The next check treats the deferred id the same way.
    EXPECT_EQ(state.editing().selectedID.value() == id, row.selected);
    EXPECT_EQ(state.recording().deferredCaptureID.value() == id, row.deferred);
    EXPECT_EQ(services->eventNames(), std::vector<NativeReliabilityEvent>{NativeReliabilityEvent::captureSaved});
    EXPECT_EQ(services->count("reloadCaptures false"), 1u);
    // With a hosted service the clip is acknowledged and no window is called for. Without one the
    // main window opens and the app is activated.
    if (row.hostedService) {
        EXPECT_EQ(services->count("acknowledgeHostedCapture"), 1u);
        EXPECT_TRUE(windowCalls.empty());
    } else {
        EXPECT_EQ(windowCalls, std::vector<std::string>{"openMainWindow"});
        EXPECT_EQ(desktop.activations, 1);
    }
    EXPECT_EQ(desktop.beeps, 0);
}

const auto nothing = [](AppState&, FakeStateServices&) {};

// Three rows each set one busy flag and expect the same deferral and text. The row with
// selectionAccepted false sets no flag, which shows that the editor's own refusal leads to the
// same place. The two hosted rows share one message whether or not the selection succeeds.
INSTANTIATE_TEST_SUITE_P(
    SavedClips, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"VideoOnlyWithTheEditorIdle", false, false, nothing, true, false,
                    "Video saved on this computer. No report requested."},
        OutcomeCase{"VideoOnlyWhileAReportRuns", false, false,
                    [](AppState& s, FakeStateServices&) { s.editing().generating = true; }, false, true,
                    "Another video is saved in History. No report requested for this clip."},
        OutcomeCase{"VideoOnlyWhileSharing", false, false,
                    [](AppState& s, FakeStateServices&) { s.sharing().sharing = true; }, false, true,
                    "Another video is saved in History. No report requested for this clip."},
        OutcomeCase{"VideoOnlyWhileAMovieIsExported", false, false,
                    [](AppState& s, FakeStateServices&) { s.sharing().exportingVideo = true; }, false, true,
                    "Another video is saved in History. No report requested for this clip."},
        OutcomeCase{"VideoOnlyTheEditorRefuses", false, false,
                    [](AppState&, FakeStateServices& f) { f.selectionAccepted = false; }, false, true,
                    "Another video is saved in History. No report requested for this clip."},
        OutcomeCase{"VideoOnlyWithAHostedService", true, false, nothing, true, false, "Clip saved."},
        OutcomeCase{"VideoOnlyWithAHostedServiceAndTheSelectionRefused", true, false,
                    [](AppState&, FakeStateServices& f) { f.selectionAccepted = false; }, false, false,
                    "Clip saved."}),
    [](const auto& info) { return std::string(info.param.name); });

// A report requested while the open review is submitting: the clip is saved without a review.
TEST_F(RecordingCommandsTest, AReportRequestBesideASubmittingReviewIsSavedWithoutAReview) {
    AppState& state = ready();
    auto submitting = state.makeReview();
    // A submitting review must stay where it is, unlike an idle one, which a new report request
    // replaces. The new clip therefore has no review to go to.
    submitting->setSubmitting(true);
    state.review().captureReview = submitting;
    // The running report keeps the clip out of the editor, so its id is deferred. The message
    // differs from the video-only rows because this request did ask for a report.
    state.editing().generating = true;
    state.capture(true);
    queue.runUntilIdle();
    EXPECT_EQ(state.review().captureReview.value(), submitting);
    EXPECT_EQ(state.recording().deferredCaptureID.value(), savedID());
    EXPECT_EQ(state.message.value(), "Another clip is saved in History. Open it when ready to write its report.");
}

// The status text is the short hosted one, so the open review gets a notice of its own about where
// to find the other clip. No report is running here, in contrast to the test before.
TEST_F(RecordingCommandsTest, WithAHostedServiceASubmittingReviewHearsOfTheOtherClip) {
    bundle.serviceURL = "https://reports.example.test";
    AppState& state = ready();
    auto submitting = state.makeReview();
    submitting->setSubmitting(true);
    state.review().captureReview = submitting;
    state.capture(true);
    queue.runUntilIdle();
    EXPECT_EQ(state.message.value(), "Clip saved.");
    EXPECT_EQ(submitting->notice().value(), "Another clip was saved. You can open it from Clips.");
    EXPECT_EQ(services->count("acknowledgeHostedCapture"), 1u);
}

// --- the review of a clip that wants a report ---

TEST_F(RecordingCommandsTest, AReportRequestOpensAReviewWhileTheClipIsWrittenAndLoadsTheSavedClip) {
    writeRealMovies();
    AppState& state = ready();
    engine().snapshotGate.emplace();
    state.capture(true);
    // Read before the queue runs, so the review must exist as soon as capture() returns. Keeping
    // the pointer lets the later checks show that this same review receives the clip, not a
    // replacement.
    const auto review = state.review().captureReview.value();
    ASSERT_TRUE(review);
    EXPECT_EQ(review->progress().value(), "Saving your clip…");
    queue.runUntilIdle();
    EXPECT_TRUE(windowCalls.empty()) << "the panel waits for the frames";

    engine().snapshotGate->resolve();
    queue.runUntilIdle();
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openCaptureReview"});
    ASSERT_TRUE(review->capture().value());
    EXPECT_EQ(review->capture().value()->id(), savedID());
    EXPECT_FALSE(review->loading().value());
    EXPECT_EQ(review->error().value(), std::nullopt);
    EXPECT_EQ(review->duration().value(), 3.0);
    EXPECT_EQ(desktop.activations, 0) << "no main window for a reviewed clip";
}

// The reload can miss the new clip (a scan racing the rename): the review
// still receives it, from the saved directory, instead of staying on
// "Saving your clip…" for ever.
TEST_F(RecordingCommandsTest, ASavedClipTheReloadDoesNotListStillReachesItsReview) {
    writeRealMovies();
    AppState& state = ready();
    engine().snapshotGate.emplace();
    state.capture(true);
    queue.runUntilIdle();
    const auto review = state.review().captureReview.value();
    // Set while the save is held, so it affects the reload that follows the save. The inventory
    // lookup below then gives nullptr, and the review's clip is built from the saved directory
    // with an empty name.
    services->listsNoClips = true;
    engine().snapshotGate->resolve();
    queue.runUntilIdle();

    const std::string id = savedID();
    EXPECT_EQ(state.inventory().find(id), nullptr);
    ASSERT_TRUE(review->capture().value());
    EXPECT_EQ(review->capture().value()->directory, captureDirectory(id));
    EXPECT_EQ(review->capture().value()->name, "");
    EXPECT_FALSE(review->loading().value());
    EXPECT_NE(review->progress().value(), "Saving your clip…");
}

TEST_F(RecordingCommandsTest, AReviewClosedWhileTheClipIsWrittenKeepsTheNoteAsTheClipsDraft) {
    AppState& state = ready();
    engine().snapshotGate.emplace();
    state.capture(true);
    queue.runUntilIdle();
    const auto review = state.review().captureReview.value();
    review->setContext("Export hangs at 90%");
    // The clip has no folder yet, so the note cannot be written at this point. It has to outlive
    // the review and is written as a draft once the save completes.
    state.dismissCaptureReview(*review);
    ASSERT_FALSE(state.review().captureReview.value());
    // Drops the calls made so far, so that the final check sees just what happens after the review
    // was closed.
    windowCalls.clear();

    engine().snapshotGate->resolve();
    queue.runUntilIdle();
    const std::string id = savedID();
    EXPECT_EQ(readFile(captureDirectory(id) / "intent.txt"), "Export hangs at 90%");
    EXPECT_TRUE(std::filesystem::exists(captureDirectory(id) / "review-draft.json"));
    EXPECT_EQ(services->count("cacheReviewDraft " + id), 1u);
    EXPECT_TRUE(windowCalls.empty()) << "the panel does not reopen";
    EXPECT_EQ(state.error.value(), std::nullopt);
}

TEST_F(RecordingCommandsTest, AnIdleOpenReviewKeepsItsDraftAndMakesWayForTheNewClip) {
    writeRealMovies();
    AppState& state = ready();
    state.capture(true);
    queue.runUntilIdle();
    const auto first = state.review().captureReview.value();
    const std::string firstID = first->capture().value()->id();
    first->setContext("First note");
    windowCalls.clear();
    services->journal.clear();

    state.capture(true);
    // Taken before the queue is drained: saving the first draft, closing its panel and putting the
    // second review in place must happen inside capture(). The new panel is not open yet, which is
    // why the window calls hold just the close.
    const auto second = state.review().captureReview.value();
    ASSERT_TRUE(second);
    EXPECT_NE(second->id(), first->id());
    EXPECT_EQ(readFile(captureDirectory(firstID) / "intent.txt"), "First note");
    EXPECT_EQ(windowCalls, std::vector<std::string>{"closeCaptureReview"});
    // The order matters as well as the content. The draft is cached first, then the list is
    // refreshed, and then the first clip is selected, so the editor turns to a clip whose note is
    // already stored.
    EXPECT_EQ(services->journal,
              (std::vector<std::string>{"cacheReviewDraft " + firstID, "refreshCaptures", "select " + firstID}));
    queue.runUntilIdle();
}

TEST_F(RecordingCommandsTest, AnOpenReviewWhoseDraftCannotBeSavedStaysAndTheClipIsSavedWithoutAReview) {
    writeRealMovies();
    AppState& state = ready();
    state.capture(true);
    queue.runUntilIdle();
    const auto open = state.review().captureReview.value();
    open->setContext("Note");
    // The folder is there but refuses the draft: a directory holds its name.
    std::filesystem::create_directories(open->capture().value()->directory / "review-draft.json" / "held");

    // The blocking directory has a child, so neither a plain remove nor a rename onto it can clear
    // the way. Replacing the review now would lose the note, so it stays open with the error, and
    // the new clip is saved without one.
    state.capture(true);
    EXPECT_EQ(state.review().captureReview.value(), open);
    EXPECT_EQ(open->error().value(),
              "Could not keep your context: The note and trim could not be written to this clip's folder.");
    queue.runUntilIdle();
    EXPECT_EQ(state.review().captureReview.value(), open);
}

TEST_F(RecordingCommandsTest, AnOpenReviewWhoseClipFolderIsGoneMakesWayForTheNewClip) {
    writeRealMovies();
    AppState& state = ready();
    state.capture(true);
    queue.runUntilIdle();
    const auto open = state.review().captureReview.value();
    const std::string goneID = open->capture().value()->id();
    open->setContext("Note");
    // With the folder gone there is no place left for the note. Unlike a refused write, this does
    // not hold the review open, because keeping it would block new reviews for a clip that no
    // longer exists.
    removeTree(open->capture().value()->directory);
    services->journal.clear();

    state.capture(true);
    const auto next = state.review().captureReview.value();
    ASSERT_TRUE(next);
    EXPECT_NE(next, open);
    EXPECT_EQ(services->count("select " + goneID), 0u) << "nothing is left to show in the editor";
    queue.runUntilIdle();
}

// --- failures ---

TEST_F(RecordingCommandsTest, AFailedSaveIsShownInTheCurrentReviewWithABeep) {
    AppState& state = ready();
    // The error surfaces when the queue runs, so the review opened by capture(true) is already
    // there to receive it. The panel still opens, though no frames arrived, since it is where the
    // message is shown. The state's own error stays unset, so the failure is reported in one
    // place.
    engine().snapshotError = std::make_exception_ptr(CaptureError::unavailable("The replay has no frames yet."));
    state.capture(true);
    const auto review = state.review().captureReview.value();
    queue.runUntilIdle();
    EXPECT_FALSE(review->loading().value());
    EXPECT_EQ(review->error().value(), "The replay has no frames yet.");
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openCaptureReview"});
    EXPECT_EQ(desktop.beeps, 1);
    EXPECT_FALSE(state.recording().capturing.value());
    EXPECT_EQ(services->eventNames(), std::vector<NativeReliabilityEvent>{NativeReliabilityEvent::captureFailed});
    EXPECT_EQ(state.error.value(), std::nullopt);
}

// The same failure as in the test before, but no review was requested. The message therefore goes
// to the state's error and the main window opens to show it.
TEST_F(RecordingCommandsTest, AFailedSaveWithoutAReviewIsTheStatesErrorWithTheMainWindow) {
    AppState& state = ready();
    engine().snapshotError = std::make_exception_ptr(CaptureError::unavailable("The replay has no frames yet."));
    state.capture(false);
    queue.runUntilIdle();
    EXPECT_EQ(state.error.value(), "The replay has no frames yet.");
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openMainWindow"});
    EXPECT_EQ(desktop.beeps, 1);
}

TEST_F(RecordingCommandsTest, ASessionResetDuringTheSaveDropsItsEvent) {
    AppState& state = ready();
    engine().snapshotGate.emplace();
    state.capture(false);
    queue.runUntilIdle();
    // Changes the session while the save is held, so the request began under one revision and ends
    // under another. The event still reaches the services, but is marked as not belonging to the
    // current session.
    state.hosted().hostedSessionRevision = Uuid::random();
    engine().snapshotGate->resolve();
    queue.runUntilIdle();
    ASSERT_EQ(services->events.size(), 1u);
    EXPECT_FALSE(services->events[0].currentSession);
}

// --- the practice guide ---

TEST_F(RecordingCommandsTest, AShortcutPressWhileTheGuideWaitsSavesItsTestClipWithoutAReview) {
    AppState& state = ready();
    state.rewindPractice().begin(false);
    state.hotKey().action(); // the shortcut asks for a report
    // The waiting guide takes the request, so no review is made even though one was asked for. The
    // phase moves from trying to saving inside the call, and to saved once the queue has run.
    EXPECT_FALSE(state.review().captureReview.value());
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::saving);
    queue.runUntilIdle();
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::saved);
    ASSERT_TRUE(state.rewindPractice().capture().value());
    EXPECT_EQ(state.rewindPractice().capture().value()->id(), savedID());
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openRewindPractice"});
    EXPECT_EQ(state.message.value(), "");
}

TEST_F(RecordingCommandsTest, APracticeClipTheGuideNoLongerWaitsForIsSaidInTheStatus) {
    AppState& state = ready();
    state.rewindPractice().begin(false);
    engine().snapshotGate.emplace();
    state.capture(false);
    queue.runUntilIdle();
    // Dismissed while the save is held, so the finished clip finds no guide waiting. The result
    // goes to the status text instead, and no window is brought up for it.
    state.rewindPractice().dismiss(false);
    engine().snapshotGate->resolve();
    queue.runUntilIdle();
    EXPECT_EQ(state.message.value(), "Practice clip saved on this computer.");
    EXPECT_TRUE(windowCalls.empty());
}

// Going back to trying lets the user press again without restarting the guide. The error is kept
// on the guide, and its window is opened to show it.
TEST_F(RecordingCommandsTest, AFailedPracticeClipReturnsTheGuideToTrying) {
    AppState& state = ready();
    state.rewindPractice().begin(false);
    engine().snapshotError = std::make_exception_ptr(CaptureError::unavailable("Disk full."));
    state.capture(false);
    queue.runUntilIdle();
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::trying);
    EXPECT_EQ(state.rewindPractice().error().value(), "Disk full.");
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openRewindPractice"});
    EXPECT_EQ(desktop.beeps, 1);
}

TEST_F(RecordingCommandsTest, AFailedPracticeClipTheGuideNoLongerWaitsForIsTheStatesError) {
    AppState& state = ready();
    state.rewindPractice().begin(false);
    engine().snapshotGate.emplace();
    // Gate and error work together: the save waits at the gate and fails once that is resolved.
    // This lets the guide be dismissed before the failure arrives. The text gains a prefix, since
    // without the guide the bare reason would not say which clip it concerns.
    engine().snapshotError = std::make_exception_ptr(CaptureError::unavailable("Disk full."));
    state.capture(false);
    queue.runUntilIdle();
    state.rewindPractice().dismiss(false);
    engine().snapshotGate->resolve();
    queue.runUntilIdle();
    EXPECT_EQ(state.error.value(), "Could not save the practice clip: Disk full.");
}

TEST_F(RecordingCommandsTest, ANewClipAfterTheTestClipEndsTheGuideAndIsAnOrdinaryRequest) {
    AppState& state = ready();
    state.rewindPractice().begin(false);
    state.capture(false);
    queue.runUntilIdle();
    ASSERT_EQ(state.rewindPractice().phase().value(), Phase::saved);
    windowCalls.clear();

    // In the saved phase the guide no longer claims the request, as it does while trying. It ends
    // inside the call, is stored as seen and closes its window, and the request then opens a
    // review like any other.
    state.capture(true);
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::inactive);
    EXPECT_EQ(defaults.boolean(RewindPractice::seenKey), true);
    EXPECT_EQ(windowCalls, std::vector<std::string>{"closeRewindPractice"});
    EXPECT_TRUE(state.review().captureReview.value());
    queue.runUntilIdle();
}

// --- start, pause, clear ---

TEST_F(RecordingCommandsTest, StartStoresTheIntentAndASecondStartWhilePendingDoesNothing) {
    // The held start keeps the attempt pending until releaseStart(). The script is queued before
    // start(), because the engine that uses it is created when the start task runs.
    engineScripts.push_back({.startError = nullptr, .holdStart = true});
    AppState& state = makeState();
    state.message = "Old";
    state.start();
    EXPECT_TRUE(state.recording().startRequested.value());
    EXPECT_EQ(defaults.boolean("recordingEnabled"), true);
    EXPECT_EQ(state.message.value(), "");
    // Issued before the first attempt has run. The pending flag must stop it, or a second engine
    // could be created; the count below stays at 1.
    state.start();
    queue.runUntilIdle();
    EXPECT_EQ(engines.size(), 1u);
    engine().releaseStart();
    queue.runUntilIdle();
    EXPECT_FALSE(state.recording().startRequested.value());
    EXPECT_FALSE(state.recording().recorderStartTask);
    reportBuffered(2);
    EXPECT_TRUE(state.recorder().isRecording().value());
}

TEST_F(RecordingCommandsTest, StartDoesNothingWhileTheRecorderAlreadyRecords) {
    AppState& state = ready();
    // Removes any stored intent left by the setup, so that the key's absence at the end proves
    // start() wrote nothing.
    defaults.remove("recordingEnabled");
    state.start();
    EXPECT_FALSE(state.recording().startRequested.value());
    EXPECT_FALSE(defaults.contains("recordingEnabled"));
}

TEST_F(RecordingCommandsTest, AFailedStartClearsThePendingFlag) {
    // With holdStart false the scripted error arrives during the first drain. The flag must be
    // cleared on this path too, because a start left pending blocks later starts and makes clip
    // requests count as not ready.
    engineScripts.push_back(
        {.startError = std::make_exception_ptr(CaptureFailure("Test", 1, CaptureFailure::Kind::other, "No screen.")),
         .holdStart = false});
    AppState& state = makeState();
    state.start();
    queue.runUntilIdle();
    EXPECT_FALSE(state.recording().startRequested.value());
    EXPECT_EQ(state.recorder().phase().value(), CapturePhase::unavailable);
}

TEST_F(RecordingCommandsTest, PauseFollowedAtOnceByStartDoesNotPauseTheRecorder) {
    AppState& state = ready();
    state.pause();
    EXPECT_EQ(defaults.boolean("recordingEnabled"), false);
    // The recorder records, so start() finds nothing to do: the pause task
    // must still see that a newer request superseded it.
    state.recording().recorderStartID = Uuid::random();
    // The intent is stored inside pause(), but the recorder is paused by queued work that runs
    // here. That work finds a start id other than the one it began with and leaves the engine
    // running.
    queue.runUntilIdle();
    EXPECT_TRUE(state.recorder().isRecording().value());
    EXPECT_FALSE(engine().stopped);
}

TEST_F(RecordingCommandsTest, PauseAfterAPendingStartCancelsItAndPausesTheRecorder) {
    engineScripts.push_back({.startError = nullptr, .holdStart = true});
    AppState& state = makeState();
    state.start();
    queue.runUntilIdle();
    ASSERT_TRUE(state.recorder().isStarting());
    state.pause();
    // pause() clears the flag and drops the task at once, before the queue runs. The start is not
    // released in this test, so the drain below goes idle only if the cancelled attempt stops
    // waiting.
    EXPECT_FALSE(state.recording().startRequested.value());
    EXPECT_FALSE(state.recording().recorderStartTask);
    queue.runUntilIdle();
    EXPECT_FALSE(state.recorder().isRecording().value());
    EXPECT_FALSE(state.recorder().desiredRecording().value());
    EXPECT_FALSE(state.recording().startRequested.value()) << "the cancelled attempt did not touch the flags";
}

TEST_F(RecordingCommandsTest, APendingStartCancelledBeforeItRanNeverStartsTheRecorder) {
    AppState& state = makeState();
    state.start();
    // Cancelled before the queue has run, so the task has not reached the recorder. The empty
    // engine list shows that it gives up before creating one.
    state.cancelPendingRecorderStart();
    queue.runUntilIdle();
    EXPECT_TRUE(engines.empty());
    EXPECT_FALSE(state.recording().startRequested.value());
}

TEST_F(RecordingCommandsTest, ALateStartAttemptLeavesTheFlagsOfANewerRequestAlone) {
    engineScripts.push_back({.startError = nullptr, .holdStart = true});
    AppState& state = makeState();
    state.start();
    queue.runUntilIdle();
    state.cancelPendingRecorderStart();
    state.recording().startRequested = true; // a newer request's flag
    // Lets the cancelled attempt run on to its end. The flag now belongs to another request, so
    // clearing it here would make that request look finished while it is still pending.
    engine().releaseStart();
    queue.runUntilIdle();
    EXPECT_TRUE(state.recording().startRequested.value());
}

TEST_F(RecordingCommandsTest, ClearDropsTheBufferUnlessAClipIsBeingSaved) {
    AppState& state = ready();
    engine().snapshotGate.emplace();
    state.capture(false);
    // capture() has already set its flag, so this is ignored even though the queue has not run.
    // The buffer and the message both stay as they were. Once the save is done, the same call
    // clears the engine and says so.
    state.clear();
    EXPECT_EQ(engine().clears, 0);
    EXPECT_EQ(state.message.value(), "");
    engine().snapshotGate->resolve();
    queue.runUntilIdle();

    state.clear();
    EXPECT_EQ(engine().clears, 1);
    EXPECT_EQ(state.message.value(), "Recent video cleared.");
}

TEST_F(RecordingCommandsTest, TheRecordersOwnIntentChangesAreStored) {
    AppState& state = ready();
    // Calls the engine's callback directly, as when recording is stopped from outside the app. No
    // pause() is involved, so the stored false must come from following the recorder's own change
    // of intent.
    engine().onUserStopped(CaptureFailure("Test", 1, CaptureFailure::Kind::userStopped, "Stopped."));
    queue.runUntilIdle();
    EXPECT_FALSE(state.recorder().desiredRecording().value());
    EXPECT_EQ(defaults.boolean("recordingEnabled"), false);
}

} // namespace
