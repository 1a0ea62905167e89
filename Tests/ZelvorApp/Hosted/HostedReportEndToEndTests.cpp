// A hosted report on real parts: the sign-in kept in a real keyring on a
// private bus, a clip recorded from the test's own Xvfb by the capture engine
// and saved by its exporter, the review's prepared selection, the real client
// over loopback HTTPS to the fake report service, the report-ready
// notification on a fake notification server, its "Copy for agent" answer
// and the share link on the clipboard; then a restart of the state, which
// restores the clip's hosted state from its records. Bounds
// are generous: this runs beside other builds.

#include "Support/DbusSessionFixture.hpp"
#include "Support/XvfbFixture.hpp"
#include "ZelvorApp/X11Recorder.hpp"
#include "ZelvorApp/FakeNotificationServer.hpp"
#include "ZelvorApp/HostedWorkflowFixture.hpp"
#include "ZelvorHosted/KeyringSession.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelvor::testing {
namespace {

constexpr double kPatience = 60;
const std::string kShareToken = "Ab3_-" + std::string(38, 'z');

class HostedReportEndToEnd : public HostedWorkflowFixture {
protected:
    HostedReportEndToEnd() : notificationServer(bus.address(), {"actions", "body"}) {
        KeyringSession::shared();
        useKeyring = true;
        notificationBus = bus.address();
        makeRecorder = x11Recorder(logs, xvfb.displayName());
    }
    ~HostedReportEndToEnd() override {
        stopRecorder();
        // The state goes before the display, the buses and the service it talks to.
        if (state) {
            for (auto& [id, task] : state->hosted().hostedTasks)
                task.cancel();
            queue.runUntil([this] { return allTasksEnded(); }, kPatience);
        }
        state.reset();
        queue.runUntilIdle();
    }

    void stopRecorder() {
        if (state) stopX11Recorder(*state, queue, kPatience);
    }
    // Runs the queue until the condition holds, in short slices, so that
    // answers and signals from other threads are looked for between jobs.
    bool settleLong(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(kPatience));
        while (std::chrono::steady_clock::now() < deadline)
            if (queue.runUntil(done, 0.02)) return true;
        return false;
    }
    std::string jobOf(const std::string& captureID) const {
        const auto& jobs = state->hosted().hostedJobs.value();
        const auto found = jobs.find(captureID);
        return found == jobs.end() ? std::string() : found->second;
    }

    DbusSessionFixture bus;
    test::FakeNotificationServer notificationServer;
    XvfbFixture xvfb;
};

TEST_F(HostedReportEndToEnd, ARecordedClipBecomesAReadyReportWhoseAgentLinkIsCopiedFromItsNotification) {
    // Signing in: the pairing approved in the browser, the sign-in kept in the keyring.
    answerSignInStart();
    answerStatus("approved");
    AppState& app = launch();
    installWindowCallbacks();
    app.hosted().setHostedSignInReturnUIReady(); // as the desktop layer does once launched
    app.reportNotifications().start([this](const ReportNotifications::Action& action) {
        return state->hosted().handleReportNotification(action);
    });
    app.hosted().statusJitter = [] { return 0.5; };
    app.hosted().signInToService(false);
    ASSERT_TRUE(settleLong([&] { return app.hosted().hostedSessionPending.value(); }));
    queue.advance(5);
    ASSERT_TRUE(settleLong([&] { return app.hosted().hostedSignedIn.value(); }));

    // Recording the test's display and saving a clip for a report.
    app.start();
    ASSERT_TRUE(queue.runUntil([&] { return app.canCapture(); }, kPatience))
        << app.recorder().status().value() << " " << app.recorder().lastError().value().value_or("");
    // A few seconds of video, so the review's selection is long enough to prepare.
    const auto recorded = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    settleLong([&] { return std::chrono::steady_clock::now() > recorded; });
    app.capture(true);
    const auto review = app.review().captureReview.value();
    ASSERT_TRUE(review);
    ASSERT_TRUE(settleLong([&] { return !app.recording().capturing.value() && !review->loading().value(); }));
    ASSERT_EQ(review->error().value(), std::nullopt);
    ASSERT_TRUE(review->capture().value());
    const SavedCapture saved = *review->capture().value();
    const std::string captureID = saved.id();
    stopRecorder();
    // The saved clip is in the clip list, as the reload after the save found it.
    ASSERT_TRUE(settleLong([&] { return app.inventory().find(captureID) != nullptr; }));

    // Submitting: created, the page opened, uploaded, followed until ready.
    service.acceptEverything();
    answerReportStatus("ready", "Checkout total is wrong");
    server.on("POST", "/api/reports/" + kReportId + "/share",
              HttpsFixture::json(200, Json{{"url", "/s/" + kShareToken}}.dump()));
    app.submitCaptureReview(*review, CaptureReviewSubmission::openReport);
    ASSERT_TRUE(settleLong([&] { return jobOf(captureID) == "Your report is ready."; })) << jobOf(captureID);
    EXPECT_EQ(desktop.openedReportPages, std::vector<std::string>{server.origin() + "/reports/" + kReportId});
    EXPECT_EQ(service.createBody()["captureId"], captureID);
    EXPECT_EQ(service.uploaded("video").substr(4, 4), "ftyp");
    EXPECT_TRUE(app.hosted().hostedReadyReports.value().contains(captureID));

    // The notification, answered with "Copy for agent".
    ASSERT_TRUE(settleLong([&] { return !notificationServer.shown().empty(); }));
    const auto shown = notificationServer.shown().back();
    EXPECT_EQ(shown.summary, "Report ready");
    EXPECT_EQ(shown.body, "Checkout total is wrong");
    notificationServer.invokeAction(shown.id, "copy-for-agent");
    ASSERT_TRUE(settleLong([&] { return !desktop.copiedTexts.empty(); }));
    EXPECT_EQ(desktop.copiedTexts.back(), server.origin() + "/s/" + kShareToken + "?format=markdown");
    EXPECT_FALSE(app.hosted().hostedReadyReports.value().contains(captureID));

    // A restart: still signed in from the keyring, the clip's records beside it.
    state.reset();
    queue.runUntilIdle();
    AppState& restarted = launch();
    EXPECT_TRUE(restarted.hosted().hostedSignedIn.value());
    const auto link = HostedCaptureLink::load(saved.directory, *restarted.hostedConfiguration());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->status, "ready");
    EXPECT_EQ(link->title, "Checkout total is wrong");
    EXPECT_EQ(HostedFailureReminder(restarted.hostedConfiguration()->baseURL()).kept(saved.directory), std::nullopt);
    EXPECT_EQ(restarted.hosted().latestHostedReportCaptureID().value(), captureID);
    // ...and the clip's hosted state back in the state, from its records.
    ASSERT_TRUE(settleLong([&] { return restarted.inventory().initialInventoryRestored.value(); }));
    const auto& restoredLinks = restarted.hosted().hostedLinks.value();
    ASSERT_TRUE(restoredLinks.contains(captureID));
    EXPECT_EQ(restoredLinks.at(captureID).status, "ready");
    EXPECT_EQ(restarted.hosted().hostedTitles.value().at(captureID), "Checkout total is wrong");
    EXPECT_FALSE(restarted.hosted().hostedFailures.value().contains(captureID));

    server.on("DELETE", "/api/device/session", HttpsFixture::text(204, ""));
    restarted.hosted().signOutOfService();
    settle([&] { return restarted.message.value() == HostedWorkflow::signedOutMessage; });
}

} // namespace
} // namespace zelvor::testing
