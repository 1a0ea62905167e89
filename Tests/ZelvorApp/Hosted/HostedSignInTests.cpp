// The browser sign-in with a pairing code, on the real hosted client over
// HTTPS and virtual time: pairing, expiry, denial, a browser that cannot
// open, and a new sign-in or a sign-out that makes older answers stale.

#include "ZelvorApp/Hosted/HostedVerificationPage.hpp"
#include "ZelvorApp/HostedSessionFixture.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// Tests prepare the service's answers before calling startSignIn, because it launches the
// application and lets the first request run before it returns.
class HostedSignInTest : public HostedSessionFixture {
protected:
    // Launches signed out and starts a sign-in whose challenge has arrived.
    HostedWorkflow& startSignIn() {
        AppState& state = launch();
        state.hosted().signInToService(false);
        // The second condition ends the wait for a sign-in that stops without becoming pending, as
        // one with a refused verification page does.
        settle([&] { return state.hosted().hostedSessionPending.value() || !state.hosted().hostedSigningIn.value(); });
        return state.hosted();
    }
};

// Follows one pairing through two polls, at 5 and at 10 seconds of virtual time: the first answer
// leaves it pending, the second approves it.
TEST_F(HostedSignInTest, APairingApprovedInTheBrowserSignsThisComputerIn) {
    answerSignInStart();
    answerStatus("pending");
    HostedWorkflow& hosted = startSignIn();

    EXPECT_TRUE(hosted.hostedSigningIn.value());
    EXPECT_EQ(hosted.hostedPairingCode.value(), "WXYZ-1234");
    EXPECT_EQ(desktop.openedPages, std::vector<std::string>{origin() + "/verify?code=1"});
    EXPECT_EQ(hosted.hostedError.value(), std::nullopt);

    queue.advance(4.9);
    // The condition is never true, so runUntil uses up its whole limit and a request sent too
    // early has time to reach the server. This does not move the virtual clock, which stays at 4.9
    // seconds.
    queue.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(requestsTo("/api/device/status"), 0u) << "the first poll waits the service's interval";
    // 4.9 and 0.1 make up the 5 seconds after which the first poll is due.
    queue.advance(0.1);
    settle([&] { return requestsTo("/api/device/status") == 1; });
    // The server counts a request when it arrives, before the client has handled the answer. This
    // extra run lets the pending answer take effect before the state is checked.
    queue.runUntil([] { return false; }, 0.2);
    EXPECT_TRUE(hosted.hostedSessionPending.value());
    EXPECT_FALSE(hosted.hostedSignedIn.value());

    answerStatus("approved");
    queue.advance(5);
    settle([&] { return hosted.hostedSignedIn.value(); });
    // The signed-in flag can turn true before the sign-in task has finished, so the queue is
    // drained before the checks that the task and the pairing code are gone.
    queue.runUntilIdle();
    EXPECT_FALSE(hosted.hostedSessionPending.value());
    EXPECT_EQ(hosted.hostedPairingCode.value(), "");
    EXPECT_FALSE(hosted.hostedSigningIn.value());
    EXPECT_FALSE(hosted.hostedSignInTask);
    EXPECT_EQ(state->message.value(), HostedWorkflow::signedInMessage);
    EXPECT_EQ(requestsTo("/api/device/status"), 2u);
}

TEST_F(HostedSignInTest, APairingThatIsNotApprovedInTimeExpires) {
    // The expiry falls between the second and the third multiple of the 5-second interval, so two
    // pending answers come in time and the third step goes past it.
    answerSignInStart("/verify?code=1", "WXYZ-1234", "2026-12-26T12:00:12Z", 5);
    answerStatus("pending");
    HostedWorkflow& hosted = startSignIn();
    // The clock moves to 5, 10 and 15 seconds, and each step waits for its own poll before the
    // next one. Advancing all 15 seconds at once would not show that the polls come one by one.
    for (int poll = 1; poll <= 3; ++poll) {
        queue.advance(5);
        settle([&] { return requestsTo("/api/device/status") == static_cast<std::size_t>(poll); });
    }
    settle([&] { return !hosted.hostedSigningIn.value(); });
    EXPECT_EQ(hosted.hostedError.value(), HostedWorkflow::expiredSignInText);
    EXPECT_FALSE(hosted.hostedSessionPending.value());
    EXPECT_EQ(hosted.hostedPairingCode.value(), "");
    // A minute holds twelve more intervals, so a timer left behind by the expired pairing would
    // show up as a fourth request.
    queue.advance(60);
    queue.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(requestsTo("/api/device/status"), 3u) << "no poll after the expiry";
}

// A 401 is final for the pairing: the pending state, the code and the stored credential all go.
// The 503 in the next test ends only the polling and keeps all three.
TEST_F(HostedSignInTest, APairingTheServiceRejectsEndsWithItsSentence) {
    answerSignInStart();
    answerStatusWith(401);
    HostedWorkflow& hosted = startSignIn();
    queue.advance(5);
    settle([&] { return !hosted.hostedSigningIn.value(); });
    // The expected text is taken from the error type itself, so rewording that sentence does not
    // break this test.
    EXPECT_EQ(hosted.hostedError.value(),
              std::string(HostedServiceError(HostedServiceError::Kind::signInRequired).what()));
    EXPECT_FALSE(hosted.hostedSessionPending.value());
    EXPECT_EQ(hosted.hostedPairingCode.value(), "");
    EXPECT_FALSE(credential->stored) << "the rejected credential is gone";
}

TEST_F(HostedSignInTest, AServiceThatCannotBeReachedWhilePollingLeavesThePairingPending) {
    answerSignInStart();
    answerStatusWith(503);
    HostedWorkflow& hosted = startSignIn();
    queue.advance(5);
    // Polling stops after the first failed answer, so signing in turns false while the session
    // stays pending.
    settle([&] { return !hosted.hostedSigningIn.value(); });
    EXPECT_TRUE(hosted.hostedSessionPending.value()) << "the next session check decides";
    EXPECT_EQ(hosted.hostedPairingCode.value(), "WXYZ-1234");
    EXPECT_TRUE(hosted.hostedError.value().has_value());
    EXPECT_TRUE(credential->stored);
}

TEST_F(HostedSignInTest, WhenTheBrowserCannotOpenTheAddressIsShownAndThePairingGoesOn) {
    // This has to be set before startSignIn, which already tries to open the page.
    desktop.pagesOpen = false;
    answerSignInStart();
    answerStatus("approved");
    HostedWorkflow& hosted = startSignIn();
    // The assertion stops the test here when there is no error text, because the next check
    // dereferences it.
    ASSERT_TRUE(hosted.hostedError.value().has_value()) << "the user must learn where to approve";
    EXPECT_NE(hosted.hostedError.value()->find(origin() + "/verify?code=1"), std::string::npos)
        << *hosted.hostedError.value();
    EXPECT_EQ(hosted.hostedPairingCode.value(), "WXYZ-1234");

    // The error is only guidance: the poll at 5 seconds still runs, and its approval signs the
    // computer in.
    queue.advance(5);
    settle([&] { return hosted.hostedSignedIn.value(); });
}

TEST_F(HostedSignInTest, AVerificationPageOffTheConfiguredOriginIsNeverOpened) {
    // The client is configured for the localhost name while the service's page lies under the
    // fixture's own origin. Both lead to the same server, so only the comparison of origins can
    // refuse the page.
    clientOrigin = server.originFor("localhost");
    answerSignInStart("/verify?code=1");
    HostedWorkflow& hosted = startSignIn();
    settle([&] { return !hosted.hostedSigningIn.value(); });
    // The streamed text is evaluated only when the check fails, and then the list has a first
    // element to read.
    EXPECT_TRUE(desktop.openedPages.empty()) << desktop.openedPages.front();
    EXPECT_EQ(hosted.hostedError.value(), HostedVerificationPage::refusedText);
    // Thirty seconds cover six intervals of 5 seconds, enough for a poll that was still scheduled
    // to appear.
    queue.advance(30);
    queue.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(requestsTo("/api/device/status"), 0u) << "the refused pairing is not followed";
}

TEST_F(HostedSignInTest, ASignInWhilePendingOnlyChecksTheStoredOneAgain) {
    // The credential must be stored before launch, because the launch is what restores it and
    // makes the session pending.
    storePendingCredential();
    answerStatus("pending");
    AppState& state = launch();
    HostedWorkflow& hosted = state.hosted();
    ASSERT_TRUE(hosted.hostedSessionPending.value());
    EXPECT_EQ(hosted.hostedError.value(), HostedWorkflow::pendingGuidanceText);
    // The launch has already asked for the status, so the test remembers that count and waits for
    // a higher one instead of expecting a fixed number.
    const std::size_t checks = requestsTo("/api/device/status");

    hosted.signInToService(false);
    settle([&] { return !hosted.hostedRestoringSession.value() && requestsTo("/api/device/status") > checks; });
    EXPECT_EQ(requestsTo("/api/device/start"), 0u);
    EXPECT_TRUE(desktop.openedPages.empty()) << "the browser is not opened again";
}

// Passing true drops the pending pairing for a new one, with a new code and a new page. Unlike a
// sign-out, it keeps the remembered clip, so the user still returns to it after approving the
// second pairing.
TEST_F(HostedSignInTest, ReplacingAPendingSignInStartsANewPairingAndKeepsTheRememberedClip) {
    storePendingCredential();
    answerStatus("pending");
    answerSignInStart("/verify?code=2", "NEW-CODE");
    AppState& state = launch();
    // The id is remembered by hand, since no review is open here that the sign-in could take it
    // from.
    state.hosted().hostedSignInReturn().remember("6f1c2a8e-1111-4222-8333-944455556666");

    state.hosted().signInToService(true);
    settle([&] { return state.hosted().hostedPairingCode.value() == "NEW-CODE"; });
    EXPECT_EQ(desktop.openedPages, std::vector<std::string>{origin() + "/verify?code=2"});
    EXPECT_EQ(state.hosted().hostedSignInReturn().rememberedCaptureID(), "6f1c2a8e-1111-4222-8333-944455556666");
}

TEST_F(HostedSignInTest, ReplacingIsRefusedUnlessASignInIsPending) {
    AppState& state = launch();
    // Nothing is stored, so there is no pending sign-in to replace, and true does not fall back to
    // an ordinary sign-in.
    state.hosted().signInToService(true);
    queue.runUntil([] { return false; }, 0.2);
    EXPECT_FALSE(state.hosted().hostedSigningIn.value());
    EXPECT_EQ(requestsTo("/api/device/start"), 0u);
}

TEST_F(HostedSignInTest, ASignInRequestedWhileTheSessionIsCheckedDoesNothing) {
    storeApprovedCredential();
    // The held answer keeps the session check unfinished until release, so the sign-in request is
    // sure to fall inside it.
    auto held = server.hold("GET", "/api/device/status",
                            HttpsFixture::json(200, R"({"status":"approved","expiresAt":"2027-01-26T12:00:00Z"})"));
    // The state is made without waiting for the session check to end, which it cannot do before
    // the answer is released.
    AppState& state = makeState();
    ASSERT_TRUE(held->waitArrived());
    ASSERT_TRUE(state.hosted().hostedRestoringSession.value());
    state.hosted().signInToService(false);
    EXPECT_FALSE(state.hosted().hostedSigningIn.value());
    held->release();
    // Both flags are awaited, so the restored session is complete before the test counts the start
    // requests.
    settle([&] { return state.hosted().hostedSignedIn.value() && !state.hosted().hostedRestoringSession.value(); });
    EXPECT_EQ(requestsTo("/api/device/start"), 0u);
}

TEST_F(HostedSignInTest, ASignInWhileSignedInCountsAsSignedOutUntilTheNewPairingIsApproved) {
    storeApprovedCredential();
    answerStatus("approved");
    answerSignInStart();
    AppState& state = launch();
    ASSERT_TRUE(state.hosted().hostedSignedIn.value());
    // The revision is read before the call because signInToService replaces it at once, which
    // separates answers meant for the old session from those for the new one.
    const Uuid before = state.hosted().hostedSessionRevision;

    state.hosted().signInToService(false);
    // The queue has not run since the call, so the old session is given up by signInToService
    // itself and not by an answer from the service.
    EXPECT_FALSE(state.hosted().hostedSignedIn.value());
    EXPECT_NE(state.hosted().hostedSessionRevision, before);
    settle([&] { return state.hosted().hostedSessionPending.value(); });
    EXPECT_FALSE(state.hosted().hostedSignedIn.value());
}

TEST_F(HostedSignInTest, AnApprovalThatArrivesAfterSigningOutIsIgnored) {
    answerSignInStart();
    server.on("DELETE", "/api/device/session", HttpsFixture::text(204, ""));
    // The approval is held back so that the sign-out can happen while the poll is already under
    // way.
    auto approval = server.hold("GET", "/api/device/status",
                                HttpsFixture::json(200, R"({"status":"approved","expiresAt":"2027-01-26T12:00:00Z"})"));
    HostedWorkflow& hosted = startSignIn();
    queue.advance(5);
    queue.runUntilIdle();
    // Without this wait the sign-out could cancel the poll before it was sent, and no late
    // approval would exist to be ignored.
    ASSERT_TRUE(approval->waitArrived());

    hosted.signOutOfService();
    approval->release();
    settle([&] { return state->message.value() == HostedWorkflow::signedOutMessage; });
    // The signed-out message can appear before the released approval has been handled, so the
    // queue runs a little longer to give a late answer the chance to do harm.
    queue.runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(hosted.hostedSignedIn.value());
    EXPECT_FALSE(hosted.hostedSigningIn.value());
    EXPECT_FALSE(hosted.hostedSessionPending.value());
    EXPECT_EQ(hosted.hostedPairingCode.value(), "");
}

TEST_F(HostedSignInTest, ASignInFromAnOpenReviewKeepsItsDraftAndRemembersItsClip) {
    AppState& state = launch();
    answerSignInStart();
    const SavedCapture clip = listedClip("6f1c2a8e-1111-4222-8333-944455556666");
    auto review = state.makeReview();
    review->setCapture(clip);
    state.review().captureReview = review;

    // The draft, the remembered id and the signing-in flag are checked without running the queue,
    // so all three must be in place when signInToService returns, before the service has answered.
    state.hosted().signInToService(false);
    EXPECT_TRUE(std::filesystem::exists(clip.directory / "review-draft.json"));
    EXPECT_EQ(state.hosted().hostedSignInReturn().rememberedCaptureID(), clip.id());
    EXPECT_TRUE(state.hosted().hostedSigningIn.value());
}

TEST_F(HostedSignInTest, ADraftThatCannotBeKeptStopsTheSignIn) {
    AppState& state = launch();
    answerSignInStart();
    SavedCapture gone;
    // With no folder on disk the draft has nowhere to be written, which makes the save fail.
    gone.directory = captureDirectory("6f1c2a8e-1111-4222-8333-944455556666"); // never made
    auto review = state.makeReview();
    review->setCapture(gone);
    state.review().captureReview = review;

    // The draft is saved before anything else may change. When that fails, the reason appears on
    // the review, where the user's text still is, and neither the sign-in nor the remembered id is
    // set.
    state.hosted().signInToService(false);
    ASSERT_TRUE(review->error().value().has_value());
    EXPECT_TRUE(review->error().value()->starts_with(HostedWorkflow::draftSaveFailurePrefix)) << *review->error().value();
    EXPECT_FALSE(state.hosted().hostedSigningIn.value());
    EXPECT_EQ(state.hosted().hostedSignInReturn().rememberedCaptureID(), std::nullopt);
}

TEST_F(HostedSignInTest, SigningOutForgetsTheSessionHereAndAsksTheServiceToRevokeIt) {
    storeApprovedCredential();
    answerStatus("approved");
    server.on("DELETE", "/api/device/session", HttpsFixture::text(204, ""));
    AppState& state = launch();
    HostedWorkflow& hosted = state.hosted();
    hosted.hostedSignInReturn().remember("6f1c2a8e-1111-4222-8333-944455556666");
    // Reports, jobs and a link are filled in by hand, so the checks after the sign-out can tell
    // what is cleared from what stays.
    hosted.hostedReadyReports = std::set<std::string>{"a"};
    hosted.hostedJobs = std::map<std::string, std::string>{{"a", "Your report is ready."}};
    giveLink(link("a", "3f2b8c1e-5a6d-4e7f-9a0b-1c2d3e4f5a6b", "ready"));

    hosted.signOutOfService();
    // The checks up to the settle call run before the service can have answered: the local session
    // ends first, and the revocation follows.
    EXPECT_FALSE(hosted.hostedSignedIn.value());
    EXPECT_TRUE(hosted.hostedReadyReports.value().empty());
    EXPECT_TRUE(hosted.hostedJobs.value().empty());
    EXPECT_EQ(hosted.hostedLinks.value().size(), 1u) << "the clips keep their reports";
    EXPECT_EQ(hosted.hostedSignInReturn().rememberedCaptureID(), std::nullopt);
    settle([&] { return state.message.value() == HostedWorkflow::signedOutMessage; });
    EXPECT_FALSE(credential->stored);
    EXPECT_EQ(requestsTo("/api/device/session"), 1u);
}

// The local credential is removed even when the service answers 500. The user is told that the
// revocation took effect on this computer only, and the sign-out is not undone.
TEST_F(HostedSignInTest, ARevocationTheServiceDoesNotConfirmIsSaidButTheSignOutStands) {
    storeApprovedCredential();
    answerStatus("approved");
    server.on("DELETE", "/api/device/session", HttpsFixture::text(500, ""));
    AppState& state = launch();
    state.hosted().signOutOfService();
    const std::string revokedLocally = HostedServiceError(HostedServiceError::Kind::revokedLocallyOnly).what();
    settle([&] { return state.hosted().hostedError.value() == revokedLocally; });
    EXPECT_FALSE(state.hosted().hostedSignedIn.value());
    EXPECT_FALSE(credential->stored);
}

// Uses the plain application fixture, with no server answers prepared, so the sign-out must finish
// on the queue's work alone.
class HostedWithoutServiceTest : public AppStateFixture {};

TEST_F(HostedWithoutServiceTest, SigningOutStillSaysSignedOut) {
    AppState& state = makeState();
    state.hosted().signOutOfService();
    queue.runUntilIdle();
    EXPECT_EQ(state.message.value(), HostedWorkflow::signedOutMessage);
}

// The sign-in page is the last address from the service that reaches the desktop.
struct PageCase {
    const char* name;
    const char* address;
    // The address to open, made absolute when the service sent a path, or nullopt when the page is
    // refused.
    std::optional<std::string> expected;
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class VerificationPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(VerificationPage, IsOpenedOnlyOnTheServicesOwnHttpsOrigin) {
    const HostedServiceConfiguration configuration("https://reports.example.com");
    EXPECT_EQ(HostedVerificationPage::checked(configuration, GetParam().address), GetParam().expected);
}

// Comparing the start of the text would not be enough: a longer host name and a user part before
// another host both begin with the configured origin, yet lead elsewhere. Port 443 is the default
// for https, so writing it keeps the same origin, and the address is returned as it was written.
// Scheme, host and port must all agree, and a fragment is refused even on the right origin.
INSTANTIATE_TEST_SUITE_P(
    Table, VerificationPage,
    ::testing::Values(
        PageCase{"a page on the origin", "https://reports.example.com/verify?code=1",
                 "https://reports.example.com/verify?code=1"},
        PageCase{"a path resolved on the origin", "/verify", "https://reports.example.com/verify"},
        PageCase{"the origin with its default port written", "https://reports.example.com:443/verify",
                 "https://reports.example.com:443/verify"},
        PageCase{"another host", "https://evil.example.com/verify", std::nullopt},
        PageCase{"a host that only starts like the origin", "https://reports.example.com.evil.net/verify", std::nullopt},
        PageCase{"plain http on the same host", "http://reports.example.com/verify", std::nullopt},
        PageCase{"another port", "https://reports.example.com:8443/verify", std::nullopt},
        PageCase{"a user before the host", "https://reports.example.com@evil.example.com/verify", std::nullopt},
        PageCase{"a file", "file:///etc/passwd", std::nullopt},
        PageCase{"a custom scheme", "zelvornic://connection/return", std::nullopt},
        PageCase{"a script", "javascript:alert(1)", std::nullopt},
        PageCase{"a fragment", "https://reports.example.com/verify#x", std::nullopt}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

} // namespace
