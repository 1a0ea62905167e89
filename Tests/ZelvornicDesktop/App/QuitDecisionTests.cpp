// The quit decision: the update gate only for the updater's own quit, the
// quit gate of the state, what is stopped and in which order, and a signal
// that nobody answers.

#include "ZelvornicDesktop/DelegateFixture.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// Quits are asked for in two ways: applicationShouldTerminate returns the decision, and
// requestQuit acts on it, which shows as an entry in exitLoopCalls. The tests set up an upload, a
// recording, a review or a relaunch first, then ask, then read the alerts, the messages and the
// exits. makeDelegate has to come before the helpers and requests that go through delegate. Work
// that waits for time runs only when a test moves the queue.
constexpr const char* kStillPrepared = "Your report is still being prepared";

class QuitDecisionTest : public DelegateFixture {
protected:
    QuitDecisionTest() { defaults.set("rewindPracticeSeen", true); }

    // An upload runs: the application cannot install, and the quit gate asks about it.
    void uploadRuns() { appState().hosted().hostedUploads = std::set<std::string>{"clip"}; }
    // The postponed block has to be handed over before the relaunch is announced, as that block is
    // what a later installNow resumes. Without it a relaunch is under way but nothing is deferred.
    void relaunchIntoUpdate(bool withPendingBlock) {
        MacUpdater& updater = delegate->updater();
        if (withPendingBlock) updater.updaterShouldPostponeRelaunch(UpdateItem{}, [this] { ++resumes; });
        updater.updaterWillRelaunchApplication();
    }
    std::vector<std::string> alertMessages() const {
        std::vector<std::string> messages;
        for (const Alert& alert : desktop.alerts)
            messages.push_back(alert.message);
        return messages;
    }

    int resumes = 0;
};

// In the rows below exactly one of the three outcomes is true, so a row names both the gate that
// stopped the quit and the ones that must stay silent.
struct GateCase {
    std::string name;
    QuitOrigin origin;
    bool relaunching;
    bool uploading;
    // The outcome: the update gate refused, the state's gate asked, the application quits.
    bool gateRefuses;
    bool asked;
    bool quits;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GateCase; otherwise a failure prints the raw bytes of the struct.
void PrintTo(const GateCase& c, std::ostream* out) { *out << c.name; }

class UpdateGateTest : public QuitDecisionTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(UpdateGateTest, OnlyTheUpdatersOwnQuitMeetsTheUpdateGate) {
    const GateCase& c = GetParam();
    makeDelegate();
    if (c.uploading) uploadRuns();
    if (c.relaunching) relaunchIntoUpdate(false);
    delegate->requestQuit(c.origin);
    // Anything the request left on the queue runs before the outcome is read, so a late alert or
    // exit is counted too.
    queue.runUntilIdle();
    // All three outcomes are compared in both directions. In the first row the updater's own quit
    // meets a running upload: the message equals kUpdateWaitsMessage, the alert list is empty and
    // there are 0 exits.
    EXPECT_EQ(appState().message.value() == AppDelegate::kUpdateWaitsMessage, c.gateRefuses);
    EXPECT_EQ(alertMessages(), c.asked ? std::vector<std::string>{kStillPrepared} : std::vector<std::string>{});
    EXPECT_EQ(exitLoopCalls.size(), c.quits ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Origins, UpdateGateTest,
    ::testing::Values(
        GateCase{"TheRelaunchQuitWhileBusyIsRefused", QuitOrigin::updaterRelaunch, true, true, true, false, false},
        GateCase{"TheRelaunchQuitWhenFreeQuits", QuitOrigin::updaterRelaunch, true, false, false, false, true},
        GateCase{"AQuitEventWithoutARelaunchGoesToTheQuitGate", QuitOrigin::updaterRelaunch, false, true, false, true,
                 false},
        GateCase{"TheTraysQuitWhileRelaunchingGoesToTheQuitGate", QuitOrigin::command, true, true, false, true, false},
        GateCase{"ASessionEndWhileRelaunchingGoesToTheQuitGate", QuitOrigin::sessionEnd, true, true, false, true,
                 false},
        // Nobody can answer a signal: the quitting choice is taken without a dialog.
        GateCase{"ASignalWhileRelaunchingQuitsWithoutAQuestion", QuitOrigin::terminateSignal, true, true, false, false,
                 true}),
    [](const auto& info) { return info.param.name; });

TEST_F(QuitDecisionTest, ARefusedRelaunchWaitsAsRestartToUpdateAndShowsTheMainWindow) {
    makeDelegate();
    uploadRuns();
    relaunchIntoUpdate(true);
    MacUpdater& updater = delegate->updater();
    EXPECT_FALSE(delegate->applicationShouldTerminate(QuitOrigin::updaterRelaunch));
    EXPECT_TRUE(updater.installationGate().isWaiting);
    EXPECT_TRUE(updater.installationDeferred().value());
    ASSERT_NE(delegate->mainWindow(), nullptr);
    EXPECT_TRUE(delegate->mainWindow()->isVisible());
    // The upload has to end before installNow, since a running one blocks the installation.
    // resumes then goes from 0 to 1, which shows that the block kept since the refusal was run,
    // and only once.
    appState().hosted().hostedUploads = std::set<std::string>{};
    updater.installNow();
    EXPECT_EQ(resumes, 1);
}

TEST_F(QuitDecisionTest, WithAReviewOpenTheRefusalIsShownInItsPanel) {
    makeDelegate();
    relaunchIntoUpdate(false);
    // No upload runs here: the open review alone is enough for the update gate to refuse.
    const auto review = openReview();
    EXPECT_FALSE(delegate->applicationShouldTerminate(QuitOrigin::updaterRelaunch));
    EXPECT_EQ(review->error().value(), std::optional<std::string>(AppDelegate::kUpdateWaitsMessage));
    ASSERT_NE(delegate->reviewWindow(), nullptr);
    EXPECT_TRUE(delegate->reviewWindow()->isVisible());
    EXPECT_FALSE(delegate->updater().installationDeferred().value()) << "no relaunch block is pending";
}

TEST_F(QuitDecisionTest, AQuitTheStateRefusesKeepsRecordingAndTheReportRun) {
    makeDelegate();
    recordFor(5);
    // A capture in progress makes the state refuse. The checks that follow show that the refusal
    // comes before anything is stopped, so nothing has to be restarted.
    appState().recording().capturing = true;
    EXPECT_FALSE(delegate->applicationShouldTerminate(QuitOrigin::command));
    EXPECT_TRUE(appState().recorder().isRecording().value());
    EXPECT_FALSE(delegate->quitting());
    EXPECT_TRUE(exitLoopCalls.empty());
}

TEST_F(QuitDecisionTest, AnAgreedQuitStopsTheRecorderBeforeTheLoopEnds) {
    makeDelegate();
    recordFor(5);
    delegate->requestQuit(QuitOrigin::command);
    // The text of the entry carries the order: it tells that the recorder had already stopped when
    // the loop was told to end.
    EXPECT_EQ(exitLoopCalls, std::vector<std::string>{"Rewind stopped"});
    EXPECT_FALSE(appState().recording().startRequested.value());
    EXPECT_TRUE(delegate->quitting());
    delegate->requestQuit(QuitOrigin::terminateSignal);
    EXPECT_EQ(exitLoopCalls.size(), 1u) << "the quit ends the loop once";
}

TEST_F(QuitDecisionTest, ASignalRefusedWhileAClipIsSavedQuitsOnceTheClipIsDone) {
    makeDelegate();
    recordFor(5);
    appState().recording().capturing = true;
    delegate->requestQuit(QuitOrigin::terminateSignal);
    // The second signal arrives while the first still waits for its retry. It must not add a retry
    // of its own, which would show as a second exit after the last advance.
    delegate->requestQuit(QuitOrigin::terminateSignal);
    queue.advance(AppDelegate::kSignalledQuitRetrySeconds);
    EXPECT_TRUE(exitLoopCalls.empty());
    appState().recording().capturing = false;
    // The first retry found the clip still being saved and had to arm another one; this advance
    // reaches that second retry.
    queue.advance(AppDelegate::kSignalledQuitRetrySeconds);
    EXPECT_EQ(exitLoopCalls, std::vector<std::string>{"Rewind stopped"});
    queue.advance(10);
    EXPECT_EQ(exitLoopCalls.size(), 1u);
}

TEST_F(QuitDecisionTest, ASignalAnswersTheStatesQuestionsWithTheQuittingChoice) {
    makeDelegate();
    Promise<> submission;
    // An unsettled task stands for a report still being prepared. A tray quit would raise an alert
    // about it; the signal cancels the task instead.
    appState().review().captureReviewTask = submission.task();
    delegate->requestQuit(QuitOrigin::terminateSignal);
    EXPECT_TRUE(desktop.alerts.empty());
    EXPECT_TRUE(submission.task().isCancelled());
    EXPECT_EQ(exitLoopCalls.size(), 1u);
}

// A folder that is there but refuses the draft, even to root.
std::shared_ptr<CaptureReview> reviewRefusingDrafts(DelegateFixture& fixture, const std::filesystem::path& folder) {
    // The draft's file name is taken by a directory that is not empty, so a file can neither be
    // written there nor renamed over it. Permission bits would not do, because root passes them.
    std::filesystem::create_directories(folder / "review-draft.json" / "held");
    auto review = fixture.openReview();
    review->setCapture(SavedCapture{folder, {}, "", false, std::nullopt});
    return review;
}

TEST_F(QuitDecisionTest, ASignalQuitsAtOnceEvenWhenTheReviewsDraftCannotBeSaved) {
    makeDelegate();
    reviewRefusingDrafts(*this, home / "refusing");
    delegate->requestQuit(QuitOrigin::terminateSignal);
    EXPECT_EQ(exitLoopCalls.size(), 1u) << "unsaved edits are given up";
    // Ten retry periods pass to show that the failed draft did not start the retries that a clip
    // being saved does.
    queue.advance(10 * AppDelegate::kSignalledQuitRetrySeconds);
    EXPECT_EQ(exitLoopCalls.size(), 1u);
}

TEST_F(QuitDecisionTest, ATrayQuitStillShowsADraftThatCannotBeSaved) {
    makeDelegate();
    const auto review = reviewRefusingDrafts(*this, home / "refusing");
    EXPECT_FALSE(delegate->applicationShouldTerminate(QuitOrigin::command));
    EXPECT_TRUE(review->error().value().has_value());
    EXPECT_TRUE(exitLoopCalls.empty());
}

TEST_F(QuitDecisionTest, AfterASignalTheTraysQuestionsAreAskedAgain) {
    makeDelegate();
    Promise<> submission;
    appState().review().captureReviewTask = submission.task();
    // The capture makes the signalled quit fail, so the application is still running when the tray
    // asks. The queue is not advanced afterwards, so the signal's retry cannot end the loop first.
    appState().recording().capturing = true;
    delegate->requestQuit(QuitOrigin::terminateSignal);
    appState().recording().capturing = false;
    // Only the submission is left to ask about. Had the signal's way of answering stuck, this
    // would return true without an alert.
    EXPECT_FALSE(delegate->applicationShouldTerminate(QuitOrigin::command)) << "Keep running";
    EXPECT_EQ(alertMessages(), std::vector<std::string>{kStillPrepared});
}

} // namespace
