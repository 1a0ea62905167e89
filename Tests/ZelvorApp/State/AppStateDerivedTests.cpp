// The derived values that enable commands, read off the real recorder over a
// scripted engine, and the window helpers.

#include "ZelvorApp/AppStateFixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// Checks the values AppState works out from its parts: whether a command is enabled, which clip is
// selected, whether texts are unsaved. A test builds the state with makeState(), sets fields of
// the recording, editing, inventory or other part, and reads the result back from the state.
// Engine scripts are queued before the recorder starts, since they decide how that start goes. The
// parameterised suites start from a common setup and change one condition per case, and the last
// tests cover window requests and the forwarding of practice guide changes.
class AppStateDerivedTest : public AppStateFixture {};

// The limit includes its end: 0.99 s is too little and 1.0 s is enough.
TEST_F(AppStateDerivedTest, CapturingNeedsOneWholeSecondBuffered) {
    AppState& state = makeState();
    EXPECT_FALSE(state.canCapture()) << "paused";
    recordWithBuffered(0.99);
    EXPECT_FALSE(state.canCapture());
    reportBuffered(1.0);
    EXPECT_TRUE(state.canCapture());
}

// The held start keeps the recorder in its starting phase until releaseStart(). Ten buffered
// seconds then rule out a short buffer as the cause, and the two flags are tried one at a time.
TEST_F(AppStateDerivedTest, CapturingWaitsForAStartingRecorderAndAPendingStart) {
    engineScripts.push_back({.startError = nullptr, .holdStart = true});
    AppState& state = makeState();
    auto started = spawn(queue, [&] { return state.recorder().start(); });
    queue.runUntilIdle();
    ASSERT_TRUE(state.recorder().isStarting());
    EXPECT_FALSE(state.canCapture());

    engine().releaseStart();
    queue.runUntilIdle();
    reportBuffered(10);
    ASSERT_TRUE(state.canCapture());
    state.recording().startRequested = true;
    EXPECT_FALSE(state.canCapture());
    // Cleared again so that the next refusal can come from capturing alone.
    state.recording().startRequested = false;
    state.recording().capturing = true;
    EXPECT_FALSE(state.canCapture());
}

// A way for the recorder's start to end, and whether the user may then ask for another try.
struct RetryCase {
    const char* name;
    friend void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }
    std::optional<CaptureFailure::Kind> startFailure; // none: records
    bool canRetry;
};

class RetryRecordingTest : public AppStateFixture, public ::testing::WithParamInterface<RetryCase> {};

// The failure is scripted before recordWithBuffered() starts the recorder, which then settles in
// the phase under test. Where a retry is allowed, a start already requested withdraws it, so a
// second one cannot be asked for meanwhile.
TEST_P(RetryRecordingTest, OnlyARecorderThatNeedsAccessOrIsUnavailableCanBeRetried) {
    if (GetParam().startFailure)
        engineScripts.push_back(
            {.startError = std::make_exception_ptr(CaptureFailure("Test.Domain", 1, *GetParam().startFailure, "No.")),
             .holdStart = false});
    AppState& state = makeState();
    recordWithBuffered(5);
    EXPECT_EQ(state.canRetryRecording(), GetParam().canRetry);
    if (GetParam().canRetry) {
        state.recording().startRequested = true;
        EXPECT_FALSE(state.canRetryRecording()) << "a start is pending";
    }
}

// A permission failure or one of kind other can be retried. A transient failure, a stop by the
// user and a running recorder offer no retry.
INSTANTIATE_TEST_SUITE_P(
    Phases, RetryRecordingTest,
    ::testing::Values(RetryCase{"Recording", std::nullopt, false},
                      RetryCase{"PermissionRequired", CaptureFailure::Kind::permission, true},
                      RetryCase{"Unavailable", CaptureFailure::Kind::other, true},
                      RetryCase{"RecoveringAfterATransientFailure", CaptureFailure::Kind::transient, false},
                      RetryCase{"PausedByTheUser", CaptureFailure::Kind::userStopped, false}),
    [](const auto& info) { return std::string(info.param.name); });

// No start was attempted here, so there is no failure to retry from.
TEST_F(AppStateDerivedTest, RetryingIsNotOfferedWhilePaused) { EXPECT_FALSE(makeState().canRetryRecording()); }

// Each activity flag makes the state busy, and busy rules out sharing, the
// practice guide and installing an update.
struct BusyCase {
    const char* name;
    friend void PrintTo(const BusyCase& c, std::ostream* out) { *out << c.name; }
    // Sets the one flag under test, after the observer has been attached.
    std::function<void(AppState&)> set;
};

class BusyTest : public AppStateFixture, public ::testing::WithParamInterface<BusyCase> {};

// The selected report and the restored inventory are what sharing and the practice guide need.
// Asserting that the commands are enabled first means that a later refusal comes from the activity
// alone.
TEST_P(BusyTest, EachActivityMakesTheStateBusyAndHoldsBackTheCommandsThatNeedQuiet) {
    AppState& state = makeState();
    state.inventory().initialInventoryRestored = true;
    state.editing().selectedReportID = "report-local-1.md";
    ASSERT_FALSE(state.busy());
    ASSERT_TRUE(state.canShare());
    ASSERT_TRUE(state.canStartRewindPractice());
    ASSERT_TRUE(state.canInstallUpdate());
    int heard = 0;
    const auto observation = state.observeActivity([&] { ++heard; });
    // Taken after subscribing, so a call made during subscription does not count as hearing the
    // change.
    const int before = heard;

    GetParam().set(state);
    EXPECT_GT(heard, before) << "a view showing these rules hears the change";
    EXPECT_TRUE(state.busy());
    EXPECT_FALSE(state.canShare());
    EXPECT_FALSE(state.canStartRewindPractice());
    EXPECT_FALSE(state.canInstallUpdate());
}

// The flags live in three different parts of the state, yet each one alone must make busy() true.
INSTANTIATE_TEST_SUITE_P(
    Activities, BusyTest,
    ::testing::Values(BusyCase{"Capturing", [](AppState& s) { s.recording().capturing = true; }},
                      BusyCase{"Generating", [](AppState& s) { s.editing().generating = true; }},
                      BusyCase{"Sharing", [](AppState& s) { s.sharing().sharing = true; }},
                      BusyCase{"ExportingVideo", [](AppState& s) { s.sharing().exportingVideo = true; }}),
    [](const auto& info) { return std::string(info.param.name); });

// What else holds back the practice guide and an update install.
struct QuietCase {
    const char* name;
    friend void PrintTo(const QuietCase& c, std::ostream* out) { *out << c.name; }
    std::function<void(AppStateFixture&, AppState&)> set;
    // The two results are separate because the rules differ: a pending start, for example, holds
    // back an update but not the practice guide.
    bool blocksPractice;
    bool blocksUpdate;
};

class QuietTest : public AppStateFixture, public ::testing::WithParamInterface<QuietCase> {};

// Starts with the inventory restored, so that nothing blocks either command until the case makes
// its change.
TEST_P(QuietTest, ThePracticeGuideAndUpdatesWaitForTheirOwnConditions) {
    AppState& state = makeState();
    state.inventory().initialInventoryRestored = true;
    int heard = 0;
    const auto observation = state.observeActivity([&] { ++heard; });
    const int before = heard;
    GetParam().set(*this, state);
    // Checks both directions: a change that blocks something must be heard, and the "Nothing" case
    // must leave the count as it was.
    EXPECT_EQ(heard > before, GetParam().blocksPractice || GetParam().blocksUpdate)
        << "a view showing these rules hears exactly the changes that matter to them";
    EXPECT_EQ(state.canStartRewindPractice(), !GetParam().blocksPractice);
    EXPECT_EQ(state.canInstallUpdate(), !GetParam().blocksUpdate);
}

// An unloaded inventory blocks just the guide; a pending start or an open guide blocks just the
// update. Signing in, an open review, a review being submitted and a running upload block both.
INSTANTIATE_TEST_SUITE_P(
    Conditions, QuietTest,
    ::testing::Values(
        QuietCase{"Nothing", [](AppStateFixture&, AppState&) {}, false, false},
        QuietCase{"FirstInventoryNotLoaded",
                  [](AppStateFixture&, AppState& s) { s.inventory().initialInventoryRestored = false; }, true, false},
        QuietCase{"SigningIn", [](AppStateFixture&, AppState& s) { s.hosted().hostedSigningIn = true; }, true, true},
        QuietCase{"ReviewOpen", [](AppStateFixture&, AppState& s) { s.review().captureReview = s.makeReview(); }, true,
                  true},
        QuietCase{"ReviewSubmitting",
                  [](AppStateFixture&, AppState& s) {
                      // The coroutine does no work; the case needs a task to be present in
                      // captureReviewTask, not a result from it.
                      s.review().captureReviewTask = spawn(s.main(), []() -> Task<> { co_return; });
                  },
                  true, true},
        QuietCase{"UploadRunning", [](AppStateFixture&, AppState& s) { s.hosted().hostedUploads = {"a1"}; }, true,
                  true},
        QuietCase{"StartPending", [](AppStateFixture&, AppState& s) { s.recording().startRequested = true; }, false,
                  true},
        QuietCase{"PracticeGuideOpen", [](AppStateFixture&, AppState& s) { s.rewindPractice().begin(false); }, false,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// Sharing is first off for want of a report. With one selected it would be on, so the second
// refusal is due to showingOriginal.
TEST_F(AppStateDerivedTest, SharingIsOffWhileTheSourceDraftIsShownOrNoReportIs) {
    AppState& state = makeState();
    EXPECT_FALSE(state.canShare());
    state.editing().selectedReportID = "report-local-1.md";
    state.editing().showingOriginal = true;
    EXPECT_FALSE(state.canShare());
}

// The selection is stored as an ID and looked up in the list when asked for. An ID with no match,
// such as that of a clip no longer listed, gives nullopt and not an earlier clip.
TEST_F(AppStateDerivedTest, TheSelectedClipIsTheListedOneWithTheSelectedID) {
    AppState& state = makeState();
    SavedCapture first{captureDirectory("a1"), {}, "First", false, std::nullopt};
    SavedCapture second{captureDirectory("b2"), {}, "Second", true, std::nullopt};
    state.inventory().captures = {first, second};
    EXPECT_EQ(state.selected(), std::nullopt);
    state.editing().selectedID = "b2";
    EXPECT_EQ(state.selected(), second);
    state.editing().selectedID = "gone";
    EXPECT_EQ(state.selected(), std::nullopt);
}

// The intent and the markdown are each compared with their saved copy, and one difference is
// enough. Nothing is trimmed: "# Report " with a trailing space differs from "# Report".
TEST_F(AppStateDerivedTest, UnsavedChangesCompareTheTextsExactly) {
    AppState& state = makeState();
    EXPECT_FALSE(state.hasUnsavedChanges());
    state.editing().intent = "Sign in fails";
    EXPECT_TRUE(state.hasUnsavedChanges());
    state.editing().savedIntent = "Sign in fails";
    EXPECT_FALSE(state.hasUnsavedChanges());
    state.editing().markdown = "# Report ";
    state.editing().savedMarkdown = "# Report";
    EXPECT_TRUE(state.hasUnsavedChanges());
}

// The report ID that is selected, if there is one, and whether its source draft can be viewed.
struct SourceCase {
    const char* name;
    friend void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }
    std::optional<std::string> shown;
    bool expected;
};

class ViewSourceTest : public AppStateFixture, public ::testing::WithParamInterface<SourceCase> {};

// The selected ID is looked up among three entries, one of each kind used here. Local and cloud
// reports have a source draft; a manual report, an ID not in the list and no selection do not.
TEST_P(ViewSourceTest, TheSourceDraftExistsOnlyForAnEngineReportThatIsShown) {
    AppState& state = makeState();
    state.editing().reportEntries = {ReportEntry{"report-local-1.md", "Local", ReportKind::local, {}},
                                     ReportEntry{"report-cloud-2.md", "Cloud", ReportKind::cloud, {}},
                                     ReportEntry{"report-manual-3.md", "Manual", ReportKind::manual, {}}};
    state.editing().selectedReportID = GetParam().shown;
    EXPECT_EQ(state.canViewSource(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Reports, ViewSourceTest,
                         ::testing::Values(SourceCase{"NoneShown", std::nullopt, false},
                                           SourceCase{"UnknownID", "report-local-9.md", false},
                                           SourceCase{"Manual", "report-manual-3.md", false},
                                           SourceCase{"Local", "report-local-1.md", true},
                                           SourceCase{"Cloud", "report-cloud-2.md", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- windows ---

TEST_F(AppStateDerivedTest, ShowingTheWindowWithoutAnOpenMainWindowOnlyCallsTheOpenerAndActivates) {
    AppState& state = makeState();
    installWindowCallbacks();
    state.showWindow();
    // The opener is called once, and the window is still raised by its title although no open
    // window was listed beforehand.
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openMainWindow"});
    EXPECT_EQ(desktop.activations, 1);
    EXPECT_EQ(desktop.raisedTitles, std::vector<std::string>{"Zelvornic"});
}

// Activation and raising do not depend on the callbacks, so a request made this early must neither
// fail nor be lost to the desktop.
TEST_F(AppStateDerivedTest, WindowRequestsBeforeTheCallbacksAreInstalledDoNothingButActivate) {
    desktop.windowTitles = {"Zelvornic"};
    makeState().showWindow();
    EXPECT_EQ(desktop.activations, 1);
    EXPECT_EQ(desktop.raisedTitles, std::vector<std::string>{"Zelvornic"});
}

// Views can subscribe to the state instead of the guide. More than one value is required, so a
// single value delivered on subscribing would not be enough to pass.
TEST_F(AppStateDerivedTest, EveryChangeOfThePracticeGuideIsForwardedAsTheStatesOwn) {
    AppState& state = makeState();
    std::vector<std::uint64_t> heard;
    auto subscription = state.practiceChanges.subscribe([&](std::uint64_t n) { heard.push_back(n); });
    state.rewindPractice().begin(false);
    EXPECT_GT(heard.size(), 1u);
    EXPECT_GT(state.practiceChanges.value(), 0u);
}

} // namespace
