// Start-up: the initialiser's own start, the start-up task's order, the
// decision between recording, the practice guide and staying paused, and the
// hand-over between the practice guide and the windows the user asks for.

#include "ZelvorApp/AppPrinters.hpp"
#include "ZelvorApp/AppStateFixture.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace zelvor;
using namespace zelvor::testing;
using Action = RewindPractice::StartupAction;
using Phase = RewindPractice::Phase;

namespace zelvor {
// Starts a state over scripted services and checks what it decides and in which order it acts.
// makeState() also runs the start-up task, while makeState(false) stops after the initialiser, so
// a test can subscribe or change something before queue.runUntilIdle() continues. The results are
// read from the services' journal, the recording engines made, the window calls and the stored
// defaults. The automatic practice guide needs both the first inventory load and a finished
// launch, and finishLaunching() supplies the latter.
inline void PrintTo(Action action, std::ostream* out) {
    // The enum's value is the index, so the names must follow the order of its enumerators; a new
    // enumerator without a name here would read past the end.
    constexpr const char* names[] = {"startRecording", "openPractice", "stayPaused"};
    *out << names[static_cast<int>(action)];
}
} // namespace zelvor

namespace {

class AppStateStartupTest : public AppStateFixture {
public:
    // Set in the constructor because the services are chosen when the state is made; the scripted
    // ones write each call into the journal.
    AppStateStartupTest() { scriptedServices = true; }

    // A capture directory the start-up reload lists.
    std::string savedClip(const std::string& id) {
        std::filesystem::create_directories(captureDirectory(id));
        writeFile(captureDirectory(id) / "clip.mp4", "movie");
        // Returning the id lets a test create the clip and store its selection in one expression.
        return id;
    }
    // What the desktop layer does when launching has finished.
    void finishLaunching() {
        // The callbacks come first and the ready flag before the offer: an offer made while the
        // interface is not ready opens nothing.
        installWindowCallbacks();
        state->nativeInterfaceIsReady = true;
        state->offerRewindPracticeIfNeeded();
        state->hosted().hostedSignInReturnUIReady = true;
    }
};

// --- the decision ---

struct DecisionCase {
    const char* name;
    bool clips;
    // Three cases: absent means the user never chose, which leads to other decisions than a stored
    // false.
    std::optional<bool> intent;
    bool started;
    bool seen;
    Action expected;
    friend void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }
};

class StartupDecisionTest : public AppStateStartupTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(StartupDecisionTest, TheFirstMatchingRowWins) {
    const DecisionCase& row = GetParam();
    // The state is made before the row is applied, because rewindStartupAction() looks at the
    // inventory and the defaults at the time of the call.
    AppState& state = makeState();
    if (row.clips) state.inventory().captures = {SavedCapture{captureDirectory("a1"), {}, "", false, std::nullopt}};
    // The absent case removes the key explicitly, so nothing the start-up may have stored counts
    // as an intent.
    if (row.intent)
        defaults.set("recordingEnabled", *row.intent);
    else
        defaults.remove("recordingEnabled");
    if (row.started) defaults.set(RewindPractice::startedKey, true);
    if (row.seen) defaults.set(RewindPractice::seenKey, true);
    EXPECT_EQ(state.rewindStartupAction(), row.expected);
}

// With clips, only a stored off keeps recording paused. Without clips, a guide that was started
// but not seen opens even against a stored on or off. Once it has been seen, recording needs a
// stored on; an off and no intent both stay paused.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupDecisionTest,
    ::testing::Values(DecisionCase{"ClipsAndNoIntent", true, std::nullopt, false, false, Action::startRecording},
                      DecisionCase{"ClipsAndIntentOn", true, true, true, false, Action::startRecording},
                      DecisionCase{"ClipsAndIntentOff", true, false, true, false, Action::stayPaused},
                      DecisionCase{"NoClipsPracticeStartedNotSeenIntentOff", false, false, true, false,
                                   Action::openPractice},
                      DecisionCase{"NoClipsPracticeStartedNotSeenIntentOn", false, true, true, false,
                                   Action::openPractice},
                      DecisionCase{"NoClipsNoIntentSeen", false, std::nullopt, true, true, Action::stayPaused},
                      DecisionCase{"NoClipsNoIntentNotSeen", false, std::nullopt, false, false, Action::openPractice},
                      DecisionCase{"NoClipsIntentOnSeen", false, true, false, true, Action::startRecording},
                      DecisionCase{"NoClipsIntentOffSeen", false, false, false, true, Action::stayPaused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppStateStartupTest, AnIntentOfAnotherTypeCountsAsNone) {
    // A text is not a bool, so it is treated as absent; with no clips and the guide unseen that
    // leads to the guide.
    defaults.set("recordingEnabled", "yes");
    EXPECT_EQ(makeState().rewindStartupAction(), Action::openPractice);
    EXPECT_TRUE(engines.empty()) << "nothing started in the initialiser";
}

// --- the initialiser and the start-up task ---

TEST_F(AppStateStartupTest, AStoredIntentStartsRecordingInsideTheInitialiserAndTheStartUpDoesNotStartAgain) {
    defaults.set("recordingEnabled", true);
    savedClip("a1");
    AppState& state = makeState(false);
    // The queue has not run yet, so this request can only come from the initialiser.
    EXPECT_TRUE(state.recording().startRequested.value());
    EXPECT_TRUE(services->journal.empty()) << "the start-up task waits for the initialiser to return";
    queue.runUntilIdle();
    // The clip and the intent make the start-up decide for recording as well, yet a single engine
    // shows that it did not start a second one.
    EXPECT_EQ(engines.size(), 1u);
    EXPECT_TRUE(state.inventory().initialInventoryRestored.value());
}

TEST_F(AppStateStartupTest, WithClipsAndNoStoredIntentTheStartUpStartsRecording) {
    savedClip("a1");
    AppState& state = makeState();
    EXPECT_EQ(engines.size(), 1u);
    // Starting by itself also stores the intent, so the next launch can start recording in the
    // initialiser without waiting for the inventory.
    EXPECT_EQ(defaults.boolean("recordingEnabled"), true);
    EXPECT_TRUE(state.recording().startRequested.value() || state.recorder().isStarting());
}

TEST_F(AppStateStartupTest, WithNoClipsAndThePracticeSeenRecordingStaysOff) {
    defaults.set(RewindPractice::seenKey, true);
    makeState();
    EXPECT_TRUE(engines.empty());
    // Staying paused stores no false. A written off would later keep recording paused even once
    // clips exist, whereas an absent intent lets it start.
    EXPECT_FALSE(defaults.contains("recordingEnabled"));
}

TEST_F(AppStateStartupTest, AStoredIntentOffStaysPausedAndIsKept) {
    defaults.set("recordingEnabled", false);
    savedClip("a1");
    makeState();
    EXPECT_TRUE(engines.empty());
    EXPECT_EQ(defaults.boolean("recordingEnabled"), false);
}

TEST_F(AppStateStartupTest, TheStartUpTaskRunsInItsOrder) {
    bundle.serviceURL = "https://reports.example.test";
    // The stored off keeps recording out of this test, so only the start-up's own steps are seen.
    defaults.set("recordingEnabled", false);
    defaults.set("selectedCaptureID", savedClip("b2"));
    savedClip("a1");
    AppState& state = makeState(false);
    std::vector<std::string> order;
    auto restored = state.inventory().initialInventoryRestored.subscribe([&](bool done) {
        // A subscription first delivers the current value, false here, which must not count as the
        // restoring.
        if (done) order.push_back("initialInventoryRestored");
    });
    queue.runUntilIdle();
    // The inventory is loaded before the selection, since only then is it known whether the stored
    // clip exists; the hosted steps follow.
    EXPECT_EQ(services->journal, (std::vector<std::string>{"reloadCaptures true", "select b2", "restoreHostedSession",
                                                           "presentHostedSignInReturnIfReady"}));
    EXPECT_EQ(order, std::vector<std::string>{"initialInventoryRestored"});
    EXPECT_EQ(state.editing().selectedID.value(), "b2");
    EXPECT_TRUE(state.hosted().hostedSignInReturnInventoryReady);
    // The scripted restore only notes the call and never completes it, so the state is still
    // waiting for its session.
    EXPECT_TRUE(state.hosted().hostedRestoringSession.value());
}

TEST_F(AppStateStartupTest, WithoutAServiceNoHostedSessionIsRestored) {
    makeState();
    EXPECT_EQ(services->count("restoreHostedSession"), 0u);
    // The sign-in return is still offered without a service; only the restoring of a session
    // depends on one.
    EXPECT_EQ(services->count("presentHostedSignInReturnIfReady"), 1u);
}

TEST_F(AppStateStartupTest, AStoredSelectionWhoseClipIsGoneSelectsNothingAndStaysStored) {
    defaults.set("selectedCaptureID", "gone");
    savedClip("a1");
    AppState& state = makeState();
    EXPECT_EQ(services->count("select gone"), 0u);
    EXPECT_EQ(state.editing().selectedID.value(), std::nullopt);
    // The stored id is left in place, so the selection can come back if the clip is there at a
    // later launch.
    EXPECT_EQ(defaults.string("selectedCaptureID"), "gone");
}

TEST_F(AppStateStartupTest, ASelectionMadeBeforeTheStartUpIsKept) {
    defaults.set("selectedCaptureID", savedClip("b2"));
    savedClip("a1");
    AppState& state = makeState(false);
    // The stored clip b2 exists and would be selected, so only this earlier choice can keep the
    // start-up from selecting it.
    state.editing().selectedID = "a1";
    queue.runUntilIdle();
    EXPECT_EQ(services->count("select b2"), 0u);
    EXPECT_EQ(state.editing().selectedID.value(), "a1");
}

TEST_F(AppStateStartupTest, ThePendingNotificationActionIsRetriedAfterTheInventoryLoad) {
    AppState& state = makeState(false);
    std::vector<bool> seenRestored;
    state.reportNotifications().start([&](const ReportNotifications::Action&) {
        seenRestored.push_back(state.inventory().initialInventoryRestored.value());
        // The handler's result says whether it dealt with the action; false keeps the action
        // pending for another try.
        return state.inventory().initialInventoryRestored.value();
    });
    state.reportNotifications().receive({ReportNotifications::Action::Kind::open, "a1"});
    queue.runUntilIdle();
    // The first call comes on receipt, before the load, and is refused. The second comes after the
    // load, succeeds and clears the pending action.
    EXPECT_EQ(seenRestored, (std::vector<bool>{false, true}));
    EXPECT_FALSE(state.reportNotifications().pendingAction());
}

// --- the practice guide opening by itself ---

TEST_F(AppStateStartupTest, ThePracticeGuideOpensByItselfOnceBothLaunchAndTheFirstLoadAreDone) {
    AppState& state = makeState();
    ASSERT_EQ(state.rewindStartupAction(), Action::openPractice);
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::inactive) << "launch has not finished";
    finishLaunching();
    state.offerRewindPracticeIfNeeded(); // offered twice: one task
    queue.runUntilIdle();
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::trying);
    EXPECT_TRUE(state.rewindPractice().openedAutomatically());
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openRewindPractice"});
    // The task is let go when it is done, so a finished offer does not look like one still under
    // way.
    EXPECT_FALSE(state.automaticPracticeTask);
}

// The reverse order of the test before: the offer at launch finds no inventory yet and makes no
// task, so the start-up task has to offer again after its load.
TEST_F(AppStateStartupTest, LaunchFinishingBeforeTheFirstLoadOpensTheGuideFromTheStartUpTask) {
    AppState& state = makeState(false);
    finishLaunching();
    EXPECT_FALSE(state.automaticPracticeTask) << "the first load is not done";
    queue.runUntilIdle();
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::trying);
}

TEST_F(AppStateStartupTest, AWindowTheUserOpensFirstRulesOutTheAutomaticGuide) {
    AppState& state = makeState();
    finishLaunching();
    state.prioritizeExplicitWindow(); // queued by the same launch, before the offer's task runs
    queue.runUntilIdle();
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::inactive);
    // The suppression lasts for this state's lifetime, so the second offer below does not make a
    // task either.
    EXPECT_TRUE(state.automaticPracticeSuppressed);
    state.offerRewindPracticeIfNeeded();
    EXPECT_FALSE(state.automaticPracticeTask);
}

TEST_F(AppStateStartupTest, AnExplicitWindowClosesAnAutomaticGuideWithoutMarkingItSeen) {
    AppState& state = makeState();
    finishLaunching();
    queue.runUntilIdle();
    ASSERT_EQ(state.rewindPractice().phase().value(), Phase::trying);
    // Clearing the earlier opening leaves only the call that the explicit window causes.
    windowCalls.clear();
    state.prioritizeExplicitWindow();
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::inactive);
    // A missing key and a stored false both mean unseen, so either is accepted.
    EXPECT_FALSE(defaults.boolean(RewindPractice::seenKey).value_or(false));
    EXPECT_EQ(windowCalls, std::vector<std::string>{"closeRewindPractice"});
    EXPECT_EQ(state.rewindStartupAction(), Action::openPractice) << "it may open again next launch";
}

TEST_F(AppStateStartupTest, AnExplicitWindowClosesAGuideTheUserOpenedAndMarksItSeen) {
    // The guide counts as seen during launch, so it does not open by itself. The mark is removed
    // before the guide is opened by hand, so the one found at the end must come from closing it.
    defaults.set(RewindPractice::seenKey, true);
    AppState& state = makeState();
    finishLaunching();
    defaults.remove(RewindPractice::seenKey);
    state.beginRewindPractice(false);
    ASSERT_EQ(state.rewindPractice().phase().value(), Phase::trying);
    state.prioritizeExplicitWindow();
    EXPECT_EQ(defaults.boolean(RewindPractice::seenKey), true);
}

TEST_F(AppStateStartupTest, TheGuideDoesNotBeginWhileTheStateIsBusyButARunningGuideComesForward) {
    AppState& state = makeState();
    installWindowCallbacks();
    // A capture in progress makes the state busy; a new guide is then refused without any window
    // call.
    state.recording().capturing = true;
    state.beginRewindPractice(false);
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::inactive);
    EXPECT_TRUE(windowCalls.empty());

    state.recording().capturing = false;
    state.beginRewindPractice(false);
    state.recording().capturing = true;
    state.beginRewindPractice(false);
    // The second call arrives although the state is busy again: for a guide already running it
    // only asks the window to come forward.
    EXPECT_EQ(windowCalls, (std::vector<std::string>{"openRewindPractice", "openRewindPractice"}));
}

TEST_F(AppStateStartupTest, ReviewingThePracticeClipEndsTheGuideAndOpensItsReview) {
    AppState& state = makeState();
    installWindowCallbacks();
    state.beginRewindPractice(false);
    // The guide accepts a saved clip only together with the request its own capture was given, so
    // the test needs one before didSave().
    const auto request = state.rewindPractice().beginCapture();
    const SavedCapture clip{captureDirectory(savedClip("c3")), {}, "", false, std::nullopt};
    ASSERT_TRUE(state.rewindPractice().didSave(clip, *request));
    windowCalls.clear();

    state.reviewPracticeClip();
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::inactive);
    EXPECT_EQ(defaults.boolean(RewindPractice::seenKey), true);
    // The guide closes before the review opens. Reviewing the clip also counts as having seen the
    // guide, so it is not offered again.
    EXPECT_EQ(windowCalls, (std::vector<std::string>{"closeRewindPractice", "openCaptureReview"}));
    ASSERT_TRUE(state.review().captureReview.value());
    EXPECT_EQ(state.review().captureReview.value()->capture().value(), clip);
    // Work queued by opening the review runs here, while the state and the clip's directory still
    // exist.
    queue.runUntilIdle();
}

TEST_F(AppStateStartupTest, WithoutAPracticeClipReviewingItDoesNothing) {
    AppState& state = makeState();
    installWindowCallbacks();
    state.reviewPracticeClip();
    // Without a saved practice clip the call returns before it touches a window, so a guide or
    // review is neither closed nor opened.
    EXPECT_TRUE(windowCalls.empty());
    EXPECT_FALSE(state.review().captureReview.value());
}

} // namespace
