// Report pages, links for coding agents, the service's own pages and the
// report notifications' actions, on the real hosted client over HTTPS; the
// 3-second confirmation on virtual time.

#include "ZelvorApp/HostedSessionFixture.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

using Action = ReportNotifications::Action;

const std::string kClip = "6f1c2a8e-1111-4222-8333-944455556666";
const std::string kReport = "3f2b8c1e-5a6d-4e7f-9a0b-1c2d3e4f5a6b";
const std::string kSharePath = "/api/reports/" + kReport + "/share";
// The five leading characters cover upper and lower case, a digit, an underscore and a hyphen;
// with 38 more the token is 43 characters long.
const std::string kShareToken = "Ab3_-" + std::string(38, 'z');

// Shared ground for the tests below: a signed-in session with one clip and its report link. The
// tests then change the link, the server's answer or the desktop's behaviour and look at what
// reached either side.
class HostedLinksTest : public HostedSessionFixture {
protected:
    // Signed in, with one listed clip whose report has the given status.
    SavedCapture signedInWithReport(const std::string& status = "ready") {
        // The credential and the server's approving answer are in place before launch, so the
        // application starts with both. The clip's link comes last, once the clip itself is
        // listed.
        storeApprovedCredential();
        answerStatus("approved");
        launch();
        installWindowCallbacks();
        const SavedCapture clip = listedClip(kClip);
        giveLink(link(kClip, kReport, status));
        return clip;
    }
    void answerShareLink() {
        // The answer holds a path without a host. The copied link puts the service's origin before
        // it and ?format=markdown after it.
        server.on("POST", kSharePath, HttpsFixture::json(200, Json{{"url", "/s/" + kShareToken}}.dump()));
    }
    HostedWorkflow& hosted() { return state->hosted(); }
    std::string reportPage() const { return origin() + "/reports/" + kReport; }
};

TEST_F(HostedLinksTest, AClipWithoutAReportOpensNothing) {
    launch();
    const SavedCapture clip = listedClip(kClip);
    // Without a link there is no task to wait for, so the call returns nothing instead of a task
    // that fails.
    EXPECT_EQ(hosted().openHostedReport(clip), std::nullopt);
    queue.runUntilIdle();
    EXPECT_TRUE(desktop.openedReportPages.empty());
}

TEST_F(HostedLinksTest, AnOpenedReportPageIsNoLongerAnnouncedAsReady) {
    const SavedCapture clip = signedInWithReport();
    hosted().hostedReadyReports = std::set<std::string>{kClip};
    auto opening = hosted().openHostedReport(clip);
    ASSERT_TRUE(opening);
    queue.runUntilIdle();
    EXPECT_EQ(desktop.openedReportPages, std::vector<std::string>{reportPage()});
    EXPECT_TRUE(hosted().hostedReadyReports.value().empty());
    EXPECT_NO_THROW(opening->result());
}

TEST_F(HostedLinksTest, ABrowserThatCannotOpenTheReportSaysSoAndKeepsItReady) {
    const SavedCapture clip = signedInWithReport();
    hosted().hostedReadyReports = std::set<std::string>{kClip};
    desktop.reportPagesOpen = false;
    auto opening = hosted().openHostedReport(clip);
    queue.runUntilIdle();
    // The same failure shows up twice: as text in hostedError and as an exception when the task's
    // result is asked for. The clip stays among the ready ones because its page did not open.
    EXPECT_EQ(hosted().hostedError.value(), std::string(ReportBrowserError().what()));
    EXPECT_EQ(hosted().hostedReadyReports.value(), std::set<std::string>{kClip});
    EXPECT_THROW(opening->result(), ReportBrowserError);
}

TEST_F(HostedLinksTest, ABrowserFailureAfterASessionResetIsDropped) {
    const SavedCapture clip = signedInWithReport();
    desktop.reportPagesOpen = false;
    auto opening = hosted().openHostedReport(clip);
    // The reset falls between the start of the opening and the run of the queue. A failure
    // belonging to the session before it must not become an error of the new one, so the task ends
    // without throwing, unlike in the test above.
    hosted().resetHostedAccountSession();
    queue.runUntilIdle();
    EXPECT_EQ(hosted().hostedError.value(), std::nullopt);
    EXPECT_NO_THROW(opening->result());
}

TEST_F(HostedLinksTest, ASubmittedReviewOpensItsClipsReportAndShowsABrowserFailureAsItsError) {
    const SavedCapture clip = signedInWithReport("generating");
    auto review = state->makeReview();
    review->setCapture(clip);
    review->setProgressWasReopened(true);
    // The review holds another address, /reports/other, yet the page opened is the one of the
    // clip's link. A report that is still generating can be opened just like a ready one.
    ASSERT_TRUE(review->retainSubmittedProgress(origin() + "/reports/other"));
    hosted().openSubmittedCaptureReview(review);
    queue.runUntilIdle();
    EXPECT_EQ(desktop.openedReportPages, std::vector<std::string>{reportPage()}) << "always the clip's own link";

    desktop.reportPagesOpen = false;
    hosted().openSubmittedCaptureReview(review);
    queue.runUntilIdle();
    EXPECT_EQ(review->error().value(), std::string(ReportBrowserError().what()));
}

TEST_F(HostedLinksTest, ACopiedAgentLinkIsOnTheClipboardAndConfirmedForThreeSeconds) {
    const SavedCapture clip = signedInWithReport();
    answerShareLink();
    // A ready mark and an old error are set first, so that the checks below can tell that a
    // successful copy clears both.
    hosted().hostedReadyReports = std::set<std::string>{kClip};
    hosted().hostedError = std::string("an older error");
    hosted().copyHostedReportForAgent(clip, true);
    settle([&] { return !hosted().hostedAgentCopyTask; });

    EXPECT_EQ(desktop.copiedTexts, std::vector<std::string>{origin() + "/s/" + kShareToken + "?format=markdown"});
    EXPECT_EQ(hosted().hostedJobs.value().at(kClip), HostedWorkflow::linkCopiedText);
    EXPECT_EQ(hosted().hostedError.value(), std::nullopt);
    EXPECT_TRUE(hosted().hostedReadyReports.value().empty());
    // The second argument of the copy asks for the settings to be shown when it fails; here it
    // succeeds, so no window call is made.
    EXPECT_TRUE(windowCalls.empty());
    EXPECT_TRUE(hosted().hostedLinkCopied.value());
    // After 2.9 seconds the confirmation is still up, and 0.1 more brings the total to 3, where it
    // goes.
    queue.advance(2.9);
    EXPECT_TRUE(hosted().hostedLinkCopied.value());
    queue.advance(0.1);
    EXPECT_FALSE(hosted().hostedLinkCopied.value());
}

TEST_F(HostedLinksTest, TheConfirmationLastsThreeSecondsFromTheLastCopy) {
    signedInWithReport();
    hosted().acknowledgeHostedLinkCopy();
    // The second copy comes at 2 seconds, so the first confirmation alone would end at 3. The
    // check at 2 + 2.9 = 4.9 still finds it shown, and it ends at 5, three seconds after the
    // second copy.
    queue.advance(2);
    hosted().acknowledgeHostedLinkCopy();
    queue.advance(2.9);
    EXPECT_TRUE(hosted().hostedLinkCopied.value());
    queue.advance(0.1);
    EXPECT_FALSE(hosted().hostedLinkCopied.value());
}

TEST_F(HostedLinksTest, ASecondCopyWhileTheFirstRunsIsRefusedAndTheFirstCompletes) {
    const SavedCapture clip = signedInWithReport();
    auto held = server.hold("POST", kSharePath, HttpsFixture::json(200, Json{{"url", "/s/" + kShareToken}}.dump()));
    hosted().copyHostedReportForAgent(clip, false);
    queue.runUntilIdle();
    // Waits until the first request has reached the server, which holds its answer back, so the
    // second copy is sure to meet a running one.
    ASSERT_TRUE(held->waitArrived());
    hosted().copyHostedReportForAgent(clip, false);
    EXPECT_EQ(hosted().hostedError.value(), HostedWorkflow::copyBusyText);
    held->release();
    settle([&] { return !hosted().hostedAgentCopyTask; });
    EXPECT_EQ(desktop.copiedTexts.size(), 1u);
    EXPECT_EQ(requestsTo(kSharePath), 1u);
}

struct CopyFailureCase {
    const char* name;
    int httpStatus;
    const char* expected;
    // A 401 ends the session, while a 500 or 503 leaves it standing, as those say nothing about
    // the credential.
    bool staysSignedIn;
};

void PrintTo(const CopyFailureCase& c, std::ostream* out) { *out << c.name; }

// HostedLinksTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HostedLinkCopyFailure : public HostedLinksTest, public ::testing::WithParamInterface<CopyFailureCase> {};

TEST_P(HostedLinkCopyFailure, SaysWhatToDoAndShowsSettings) {
    const SavedCapture clip = signedInWithReport();
    server.on("POST", kSharePath, HttpsFixture::text(GetParam().httpStatus, ""));
    hosted().copyHostedReportForAgent(clip, true);
    settle([&] { return !hosted().hostedAgentCopyTask; });
    EXPECT_EQ(hosted().hostedError.value(), GetParam().expected);
    EXPECT_EQ(hosted().hostedSignedIn.value(), GetParam().staysSignedIn);
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openPreferences"});
    EXPECT_TRUE(desktop.copiedTexts.empty());
    EXPECT_FALSE(hosted().hostedLinkCopied.value());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostedLinkCopyFailure,
    ::testing::Values(
        CopyFailureCase{"a sign-in the service no longer accepts", 401, HostedWorkflow::copySignInText, false},
        CopyFailureCase{"a service error", 500, HostedWorkflow::copyFailedText, true},
        CopyFailureCase{"a service that is down", 503, HostedWorkflow::copyFailedText, true}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

struct CopyRefusalCase {
    const char* name;
    std::function<void(HostedWorkflow&)> arrange;
    const char* status; // of the clip's link; null: no link
    const char* expected;
};

void PrintTo(const CopyRefusalCase& c, std::ostream* out) { *out << c.name; }

class HostedLinkCopyRefusal : public HostedLinksTest, public ::testing::WithParamInterface<CopyRefusalCase> {};

TEST_P(HostedLinkCopyRefusal, SendsNoRequestAndShowsSettingsOnlyWhenAsked) {
    const SavedCapture clip = signedInWithReport();
    // signedInWithReport has already given a ready link. It is replaced by one with the case's
    // status, or the links are emptied when that status is null.
    if (GetParam().status)
        giveLink(link(kClip, kReport, GetParam().status));
    else
        hosted().hostedLinks = std::map<std::string, HostedCaptureLink>();
    GetParam().arrange(hosted());

    // The same refused copy is made twice. The first does not ask for the settings and leaves
    // windowCalls empty, so the single entry found afterwards belongs to the second.
    hosted().copyHostedReportForAgent(clip, false);
    EXPECT_EQ(hosted().hostedError.value(), GetParam().expected);
    EXPECT_TRUE(windowCalls.empty()) << "not revealed";
    hosted().copyHostedReportForAgent(clip, true);
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openPreferences"});
    // The condition is never true, so the queue is run for the full 0.2 and a request sent by
    // mistake would have time to show up in the count.
    queue.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(requestsTo(kSharePath), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostedLinkCopyRefusal,
    ::testing::Values(
        CopyRefusalCase{"signed out", [](HostedWorkflow& h) { h.hostedSignedIn = false; }, "ready",
                        HostedWorkflow::copySignInText},
        CopyRefusalCase{"waiting for approval",
                        [](HostedWorkflow& h) {
                            // Pending comes on top of being signed out, and it decides the
                            // message: signed out alone would give copySignInText.
                            h.hostedSignedIn = false;
                            h.hostedSessionPending = true;
                        },
                        "ready", HostedWorkflow::copyPendingText},
        CopyRefusalCase{"a report still being written", [](HostedWorkflow&) {}, "generating",
                        HostedWorkflow::copyNotReadyText},
        CopyRefusalCase{"a status that only looks ready", [](HostedWorkflow&) {}, "Ready",
                        HostedWorkflow::copyNotReadyText},
        CopyRefusalCase{"a clip without a report", [](HostedWorkflow&) {}, nullptr, HostedWorkflow::copyNotReadyText}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

TEST_F(HostedLinksTest, TheReportsPageClearsTheReadyReportsOnlyWhenItOpened) {
    signedInWithReport();
    hosted().hostedReadyReports = std::set<std::string>{kClip};
    desktop.pagesOpen = false;
    hosted().openHostedLibrary();
    // A failed opening leaves the ready mark; the next one, which succeeds, clears it. The failed
    // attempt is recorded as well, hence /reports twice in openedPages.
    EXPECT_EQ(hosted().hostedReadyReports.value(), std::set<std::string>{kClip});
    desktop.pagesOpen = true;
    hosted().openHostedLibrary();
    EXPECT_TRUE(hosted().hostedReadyReports.value().empty());
    hosted().openHostedAccount(std::nullopt);
    EXPECT_EQ(desktop.openedPages,
              (std::vector<std::string>{origin() + "/reports", origin() + "/reports", origin() + "/account"}));
}

// Built on the plain application fixture instead of HostedSessionFixture, so no service is set up
// and the page calls have no address to open.
class HostedPagesWithoutServiceTest : public AppStateFixture {};

TEST_F(HostedPagesWithoutServiceTest, OpenNothing) {
    AppState& state = makeState();
    state.hosted().openHostedLibrary();
    state.hosted().openHostedAccount(std::nullopt);
    EXPECT_TRUE(desktop.openedPages.empty());
}

// --- notification actions ---

struct NotificationCase {
    const char* name;
    // Changes an application that is otherwise ready for the action. It takes the whole state as
    // well because some cases alter the inventory.
    std::function<void(HostedWorkflow&, AppState&)> arrange;
    Action::Kind kind;
    // False means the action has to wait and must be offered again; true means it is done with,
    // even when the answer is an error.
    bool handled;
    std::optional<std::string> error;
    // What reached the desktop: "report page", "share request", "preferences", or nothing.
    std::vector<std::string> effects;
};

void PrintTo(const NotificationCase& c, std::ostream* out) { *out << c.name; }

class HostedNotificationAction : public HostedLinksTest, public ::testing::WithParamInterface<NotificationCase> {};

TEST_P(HostedNotificationAction, IsCarriedOutWaitsOrIsAnswered) {
    signedInWithReport();
    answerShareLink();
    hosted().hostedSignInReturnUIReady = true;
    GetParam().arrange(hosted(), *state);

    EXPECT_EQ(hosted().handleReportNotification({GetParam().kind, kClip}), GetParam().handled);
    // Settling covers a copy that is under way, and the idle run covers a report page still to be
    // opened; looking at the effects earlier could miss them.
    settle([&] { return !hosted().hostedAgentCopyTask; });
    queue.runUntilIdle();
    // Collected in a fixed order, report page, share request, preferences, because the lists are
    // compared element by element.
    std::vector<std::string> effects;
    if (!desktop.openedReportPages.empty()) effects.push_back("report page");
    if (requestsTo(kSharePath) > 0) effects.push_back("share request");
    for (const auto& call : windowCalls)
        if (call == "openPreferences") effects.push_back("preferences");
    EXPECT_EQ(effects, GetParam().effects);
    EXPECT_EQ(hosted().hostedError.value(), GetParam().error);
}

const auto kNothing = [](HostedWorkflow&, AppState&) {};

// A waiting case has handled false, no error and no effect. A copy waits while the session is
// checked or a sign-in runs, but an open goes ahead: with hostedRestoringSession set it still
// opens the page. Cases that cannot succeed are answered with true, a text and the preferences.
INSTANTIATE_TEST_SUITE_P(
    Table, HostedNotificationAction,
    ::testing::Values(
        NotificationCase{"open before the first inventory load waits",
                         [](HostedWorkflow&, AppState& s) { s.inventory().initialInventoryRestored = false; },
                         Action::Kind::open, false, std::nullopt, {}},
        NotificationCase{"copy before windows can be shown waits",
                         [](HostedWorkflow& h, AppState&) { h.hostedSignInReturnUIReady = false; }, Action::Kind::copy,
                         false, std::nullopt, {}},
        NotificationCase{"copy while the sign-in is checked waits",
                         [](HostedWorkflow& h, AppState&) { h.hostedRestoringSession = true; }, Action::Kind::copy,
                         false, std::nullopt, {}},
        NotificationCase{"copy while a browser sign-in runs waits",
                         [](HostedWorkflow& h, AppState&) { h.hostedSigningIn = true; }, Action::Kind::copy, false,
                         std::nullopt, {}},
        NotificationCase{"open while the sign-in is checked opens the report",
                         [](HostedWorkflow& h, AppState&) { h.hostedRestoringSession = true; }, Action::Kind::open,
                         true, std::nullopt, {"report page"}},
        NotificationCase{"open opens the report", kNothing, Action::Kind::open, true, std::nullopt, {"report page"}},
        NotificationCase{"copy while signed in copies the link", kNothing, Action::Kind::copy, true, std::nullopt,
                         {"share request"}},
        NotificationCase{"a clip that is gone is answered",
                         [](HostedWorkflow&, AppState& s) { s.inventory().captures = std::vector<SavedCapture>(); },
                         Action::Kind::open, true, HostedWorkflow::clipGoneText, {"preferences"}},
        NotificationCase{"a clip without a report is answered",
                         [](HostedWorkflow& h, AppState&) { h.hostedLinks = std::map<std::string, HostedCaptureLink>(); },
                         Action::Kind::copy, true, HostedWorkflow::clipGoneText, {"preferences"}},
        NotificationCase{"copy while offline says to reconnect",
                         [](HostedWorkflow& h, AppState&) {
                             // With both fields set the answer is copyOfflineText; hostedSignedIn
                             // being false on its own gives copySignInText.
                             h.hostedSignedIn = false;
                             h.hostedSessionOffline = true;
                         },
                         Action::Kind::copy, true, HostedWorkflow::copyOfflineText, {"preferences"}},
        NotificationCase{"copy while waiting for approval says to finish connecting",
                         [](HostedWorkflow& h, AppState&) {
                             h.hostedSignedIn = false;
                             h.hostedSessionPending = true;
                         },
                         Action::Kind::copy, true, HostedWorkflow::copyPendingText, {"preferences"}},
        NotificationCase{"copy while signed out says to sign in",
                         [](HostedWorkflow& h, AppState&) { h.hostedSignedIn = false; }, Action::Kind::copy, true,
                         HostedWorkflow::copySignInText, {"preferences"}}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

TEST_F(HostedLinksTest, ACopyAnsweredWhileSignedOutIsShownOnTheClipToo) {
    signedInWithReport();
    hosted().hostedSignInReturnUIReady = true;
    hosted().hostedSignedIn = false;
    hosted().hostedSessionOffline = true;
    EXPECT_TRUE(hosted().handleReportNotification({Action::Kind::copy, kClip}));
    // Besides hostedError, the text is stored under the clip's own id, where a successful copy
    // puts linkCopiedText.
    EXPECT_EQ(hosted().hostedJobs.value().at(kClip), HostedWorkflow::copyOfflineText);
}

TEST_F(HostedLinksTest, APendingActionIsKeptUntilTheApplicationIsReadyThenCarriedOut) {
    signedInWithReport();
    answerShareLink();
    ReportNotifications& notifications = state->reportNotifications();
    // The handler's answer decides what becomes of an action: false keeps it as the pending one,
    // true drops it.
    notifications.start([this](const Action& action) { return hosted().handleReportNotification(action); });

    notifications.receive({Action::Kind::copy, kClip});
    EXPECT_EQ(notifications.pendingAction(), (Action{Action::Kind::copy, kClip})) << "windows cannot be shown yet";
    notifications.retryPendingAction();
    EXPECT_TRUE(notifications.pendingAction());

    hosted().hostedSignInReturnUIReady = true;
    notifications.retryPendingAction();
    EXPECT_FALSE(notifications.pendingAction());
    settle([&] { return !desktop.copiedTexts.empty(); });
    EXPECT_EQ(desktop.copiedTexts, std::vector<std::string>{origin() + "/s/" + kShareToken + "?format=markdown"});
}

TEST_F(HostedLinksTest, APendingActionIsRetriedWhenTheSessionCheckFinishes) {
    signedInWithReport();
    answerShareLink();
    hosted().hostedSignInReturnUIReady = true;
    ReportNotifications& notifications = state->reportNotifications();
    notifications.start([this](const Action& action) { return hosted().handleReportNotification(action); });

    hosted().verifyHostedSession(true);
    // The check must be under way before the action arrives, otherwise the copy would be carried
    // out at once and the test would prove nothing about waiting.
    ASSERT_TRUE(hosted().hostedRestoringSession.value());
    notifications.receive({Action::Kind::copy, kClip});
    EXPECT_TRUE(notifications.pendingAction());
    // No retry is called here: the copy can only happen if the end of the session check offers the
    // pending action again.
    settle([&] { return !desktop.copiedTexts.empty(); });
    EXPECT_FALSE(notifications.pendingAction());
}

TEST_F(HostedLinksTest, TheLatestReportClipIsTheRememberedOneWhileItHasALink) {
    const SavedCapture clip = signedInWithReport();
    EXPECT_EQ(hosted().latestHostedReportCapture(), clip);
    // The links are emptied while the clip stays listed, so the missing link alone makes the
    // result empty.
    hosted().hostedLinks = std::map<std::string, HostedCaptureLink>();
    EXPECT_EQ(hosted().latestHostedReportCapture(), std::nullopt);
}

} // namespace
