// The saved sign-in checked at launch, on activation (with its 5-second
// back-off on virtual time) and on the browser's return; the clips' hosted
// state restored after the first inventory load; a sign-in kept in the real
// keyring across a restart.

#include "ZelvorApp/HostedSessionFixture.hpp"
#include "ZelvorHosted/KeyringSession.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

const std::string kClip = "6f1c2a8e-1111-4222-8333-944455556666";
const std::string kOtherClip = "7a2d3b9f-2222-4333-8444-a55566667777";
const std::string kReport = "3f2b8c1e-5a6d-4e7f-9a0b-1c2d3e4f5a6b";
const std::string kOtherReport = "4a3c9d2f-6b7e-4f80-8b1c-2d3e4f5a6b7c";

class HostedSessionTest : public HostedSessionFixture {
protected:
    // Lets virtual time pass and whatever it started reach the service.
    void advance(double seconds) {
        queue.advance(seconds);
        // Returns at once when no check is running, so tests that expect no request lose no time
        // here.
        queue.runUntil([&] { return !state->hosted().hostedRestoringSession.value(); }, 10);
    }
};

TEST_F(HostedSessionTest, AnApprovedSignInIsConfirmedAtLaunch) {
    storeApprovedCredential();
    answerStatus("approved");
    AppState& state = launch();
    EXPECT_TRUE(state.hosted().hostedSignedIn.value());
    EXPECT_FALSE(state.hosted().hostedSessionPending.value());
    EXPECT_FALSE(state.hosted().hostedSessionOffline.value());
    EXPECT_EQ(state.hosted().hostedError.value(), std::nullopt);
    // The task handle is emptied when the check ends, so a set handle means a check is still
    // running.
    EXPECT_FALSE(state.hosted().hostedRestoreTask);
    EXPECT_EQ(requestsTo("/api/device/status"), 1u);
}

// With nothing stored there is nothing to confirm, so the launch must not contact the service at
// all.
TEST_F(HostedSessionTest, NoStoredSignInIsSignedOutWithoutAsking) {
    AppState& state = launch();
    EXPECT_FALSE(state.hosted().hostedSignedIn.value());
    EXPECT_FALSE(state.hosted().hostedRestoringSession.value());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HostedSessionTest, ActivationWhileSignedInAsksNothing) {
    storeApprovedCredential();
    answerStatus("approved");
    AppState& state = launch();
    state.hosted().hostedApplicationDidBecomeActive();
    // A minute is far past the five-second back-off, so the second activation is silent because
    // the user is signed in and not because it came too soon.
    advance(60);
    state.hosted().hostedApplicationDidBecomeActive();
    advance(1);
    EXPECT_EQ(requestsTo("/api/device/status"), 1u);
}

// A 503 says nothing about the sign-in itself, so the credential stays and the state is offline,
// neither pending nor signed in. The launch check starts the five-second wait that the activations
// below are measured against.
TEST_F(HostedSessionTest, AnUnreachableServiceLeavesTheStoredSignInOfflineAndActivationRetriesAfterFiveSeconds) {
    storeApprovedCredential();
    answerStatusWith(503);
    AppState& state = launch();
    HostedWorkflow& hosted = state.hosted();
    EXPECT_TRUE(hosted.hostedSessionOffline.value());
    EXPECT_FALSE(hosted.hostedSessionPending.value());
    EXPECT_FALSE(hosted.hostedSignedIn.value());
    EXPECT_EQ(hosted.hostedError.value(), HostedWorkflow::offlineText);
    EXPECT_TRUE(credential->stored) << "an unreachable service removes nothing";

    answerStatus("approved");
    advance(4.9);
    hosted.hostedApplicationDidBecomeActive();
    // Runs whatever the activation may have started, so that the count below would catch a
    // request.
    advance(0);
    EXPECT_EQ(requestsTo("/api/device/status"), 1u) << "within five seconds of the last check";

    // Brings the total to exactly five seconds, which is already enough for a new check.
    advance(0.1);
    hosted.hostedApplicationDidBecomeActive();
    settle([&] { return hosted.hostedSignedIn.value(); });
    EXPECT_FALSE(hosted.hostedSessionOffline.value());
    EXPECT_EQ(hosted.hostedError.value(), std::nullopt);
    EXPECT_EQ(requestsTo("/api/device/status"), 2u);
}

// Offline and pending are independent: the failed check leaves a pending sign-in pending, whereas
// an approved one shows as offline only.
TEST_F(HostedSessionTest, AFailedCheckWithAPendingSignInIsOfflineAndPending) {
    storePendingCredential();
    answerStatusWith(503);
    AppState& state = launch();
    EXPECT_TRUE(state.hosted().hostedSessionOffline.value());
    EXPECT_TRUE(state.hosted().hostedSessionPending.value());
}

// Activations at 0 and 2 seconds send nothing, and the one at 5 does. The refused activation at 2
// therefore does not restart the wait, which runs from the last check.
TEST_F(HostedSessionTest, APendingSignInIsCheckedOnActivationAtMostEveryFiveSeconds) {
    storePendingCredential();
    answerStatus("pending");
    AppState& state = launch();
    HostedWorkflow& hosted = state.hosted();
    ASSERT_TRUE(hosted.hostedSessionPending.value());
    hosted.hostedApplicationDidBecomeActive();
    advance(2);
    hosted.hostedApplicationDidBecomeActive();
    advance(0);
    EXPECT_EQ(requestsTo("/api/device/status"), 1u);

    answerStatus("approved");
    advance(3);
    hosted.hostedApplicationDidBecomeActive();
    settle([&] { return hosted.hostedSignedIn.value(); });
    EXPECT_FALSE(hosted.hostedSessionPending.value());
    EXPECT_EQ(requestsTo("/api/device/status"), 2u);
}

// Unlike a 503, a 401 is an answer about the sign-in: the state is signed out, not offline, and
// shows the text of the signInRequired error.
TEST_F(HostedSessionTest, ARejectedStoredSignInIsSignedOutWithTheServicesSentence) {
    storeApprovedCredential();
    answerStatusWith(401);
    AppState& state = launch();
    EXPECT_FALSE(state.hosted().hostedSignedIn.value());
    EXPECT_FALSE(state.hosted().hostedSessionOffline.value());
    EXPECT_EQ(state.hosted().hostedError.value(),
              std::string(HostedServiceError(HostedServiceError::Kind::signInRequired).what()));
}

TEST_F(HostedSessionTest, ASessionResetDropsTheAnswerOfTheCheckItCancelled) {
    storeApprovedCredential();
    auto held = server.hold("GET", "/api/device/status",
                            HttpsFixture::json(200, R"({"status":"approved","expiresAt":"2027-01-26T12:00:00Z"})"));
    // The state is made without waiting for its launch check, which the other tests find finished
    // after launch().
    AppState& state = makeState();
    // The request must have reached the server first, or the reset would cancel a check that had
    // not yet asked anything.
    ASSERT_TRUE(held->waitArrived());
    state.hosted().resetHostedAccountSession();
    EXPECT_FALSE(state.hosted().hostedRestoringSession.value());
    held->release();
    // The condition never holds, so the queue runs for the full 0.3 seconds and gives the late
    // answer time to arrive and be wrongly applied.
    queue.runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(state.hosted().hostedSignedIn.value());
}

// Three clips cover the three outcomes: the first has only records, the second also has a link in
// memory, and the third has a task. The restore may fill gaps but must not undo what happened
// since the launch.
TEST_F(HostedSessionTest, TheRestoreTakesEveryClipsRecordsButKeepsWhatThisRunKnows) {
    AppState& state = launch();
    HostedWorkflow& hosted = state.hosted();
    const SavedCapture first = listedClip(kClip);
    const SavedCapture second = listedClip(kOtherClip);
    const SavedCapture busy = listedClip("8b3e4c0a-3333-4444-8555-b66677778888");
    HostedCaptureLink titled = link(kClip, kReport, "ready");
    titled.title = "Checkout freezes";
    HostedCaptureLink inMemory = link(kOtherClip, kOtherReport, "generating");
    giveLink(inMemory);
    // The entry in the task map is what marks the clip as busy; the task itself does nothing.
    hosted.hostedTasks[busy.id()] = spawn(queue, []() -> Task<> { co_return; });
    // A failure mark from this run for a clip that the restore does not mention, to show that the
    // set is merged and not replaced.
    hosted.hostedFailures = std::set<std::string>{"9c4f5d1b-4444-4555-8666-c77788889999"};

    HostedCaptureLink stale = link(kOtherClip, kOtherReport, "uploading");
    // The arguments are the listed clips, the links read from their records, and the ids with a
    // recorded failure. The busy clip appears in both records, so neither its link nor its failure
    // may come through.
    hosted.restoreHostedSession(state.inventory().captures.value(),
                                {{first.id(), titled}, {second.id(), stale}, {busy.id(), link(busy.id(), kReport, "ready")}},
                                {second.id(), busy.id()});

    EXPECT_EQ(hosted.hostedLinks.value().at(first.id()), titled);
    // Memory says "generating" and the record "uploading"; taking the record would move the report
    // backwards.
    EXPECT_EQ(hosted.hostedLinks.value().at(second.id()), inMemory) << "a link held in memory is never overwritten";
    EXPECT_FALSE(hosted.hostedLinks.value().contains(busy.id())) << "a clip being submitted is skipped";
    EXPECT_EQ(hosted.hostedTitles.value(), (std::map<std::string, std::string>{{first.id(), "Checkout freezes"}}));
    EXPECT_EQ(hosted.hostedFailures.value(),
              (std::set<std::string>{second.id(), "9c4f5d1b-4444-4555-8666-c77788889999"}))
        << "marks are added, never cleared";
    EXPECT_TRUE(hosted.hostedRestoringSession.value()) << "the restore ends in a forced check";
}

// A return is presented only when it was requested, the windows are ready and the clip list is
// loaded. The list comes last here, and the remembered clip id has to survive until then.
TEST_F(HostedSessionTest, AReturnBeforeTheFirstInventoryLoadIsPresentedWhenTheLoadFinishes) {
    AppState& state = launch();
    installWindowCallbacks();
    HostedWorkflow& hosted = state.hosted();
    // The launch has already completed the first load, so the flag is lowered by hand to recreate
    // the earlier moment.
    hosted.hostedSignInReturnInventoryReady = false; // as before the start-up's first load
    const SavedCapture clip = listedClip(kClip);
    hosted.hostedSignInReturn().remember(clip.id());
    // Stored after the launch, so the launch check found no sign-in and only the forced check at
    // the end can see this one.
    storePendingCredential();
    answerStatus("approved");

    hosted.setHostedSignInReturnRequested();
    hosted.setHostedSignInReturnUIReady();
    EXPECT_TRUE(windowCalls.empty());
    EXPECT_EQ(hosted.hostedSignInReturn().rememberedCaptureID(), clip.id());

    // The last condition opens the review within this call; the queue does not run before the
    // window is checked.
    hosted.setHostedSignInReturnInventoryReady();
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openCaptureReview"});
    ASSERT_TRUE(state.review().captureReview.value());
    EXPECT_EQ(state.review().captureReview.value()->capture().value()->id(), clip.id());
    // Presenting uses up both the remembered clip and the request, so a later signal does not open
    // the review again.
    EXPECT_EQ(hosted.hostedSignInReturn().rememberedCaptureID(), std::nullopt);
    EXPECT_FALSE(hosted.hostedSignInReturnRequested);
    settle([&] { return hosted.hostedSignedIn.value(); }); // the forced check
}

// The clip has a queued report by the time of the return, so reviewing it again could submit it
// twice; the main window opens instead. The request arrives after the windows are ready, the
// reverse of the order in the test above.
TEST_F(HostedSessionTest, AReturnForAClipThatMeanwhileGotAReportShowsTheMainWindow) {
    AppState& state = launch();
    installWindowCallbacks();
    HostedWorkflow& hosted = state.hosted();
    const SavedCapture clip = listedClip(kClip);
    giveLink(link(clip.id(), kReport, "queued"));
    hosted.hostedSignInReturn().remember(clip.id());
    hosted.setHostedSignInReturnUIReady();
    hosted.setHostedSignInReturnRequested();
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openMainWindow"});
    EXPECT_FALSE(state.review().captureReview.value());
}

// The running sign-in already asks the service for its status, so a return must not start a second
// check beside it.
TEST_F(HostedSessionTest, AReturnWhileABrowserSignInRunsForcesNoCheck) {
    answerSignInStart();
    AppState& state = launch();
    HostedWorkflow& hosted = state.hosted();
    hosted.signInToService(false);
    // Once the sign-in is pending, virtual time stands still, so the flow is still waiting when
    // the return comes.
    settle([&] { return hosted.hostedSessionPending.value(); });
    hosted.setHostedSignInReturnUIReady();
    hosted.setHostedSignInReturnRequested();
    EXPECT_FALSE(hosted.hostedRestoringSession.value());
    EXPECT_FALSE(hosted.hostedRestoreTask);
}

class HostedKeyringSessionTest : public HostedSessionTest {
protected:
    // Both steps come before the test body, because the state it launches must already find the
    // keyring and the choice to use it.
    void SetUp() override {
        KeyringSession::shared();
        useKeyring = true;
    }
};

// Three states run in turn on one keyring: the first signs in, the second must find the sign-in
// and then signs out, and the third must find nothing.
TEST_F(HostedKeyringSessionTest, ASignInApprovedInTheBrowserIsStillSignedInAfterARestart) {
    answerSignInStart();
    answerStatus("approved");
    server.on("DELETE", "/api/device/session", HttpsFixture::text(204, ""));
    {
        // This reference hides the fixture's own state member, which is why the block ends before
        // the reset below.
        AppState& state = launch();
        state.hosted().signInToService(false);
        queue.runUntil([&] { return state.hosted().hostedSessionPending.value(); }, 30);
        // Passes the wait before the next status request, which brings the approval.
        queue.advance(5);
        settle([&] { return state.hosted().hostedSignedIn.value(); });
    }
    state.reset();
    // Lets work left by the destroyed state finish before the next one starts on the same queue.
    queue.runUntilIdle();

    AppState& restarted = launch();
    EXPECT_TRUE(restarted.hosted().hostedSignedIn.value()) << "the keyring kept the approved sign-in";

    restarted.hosted().signOutOfService();
    // The message marks the end of signing out; destroying the state earlier could cut the removal
    // short and leave the sign-in in the keyring.
    settle([&] { return restarted.message.value() == HostedWorkflow::signedOutMessage; });
    state.reset();
    queue.runUntilIdle();
    EXPECT_FALSE(launch().hosted().hostedSignedIn.value()) << "signing out removed it from the keyring";
}

} // namespace
