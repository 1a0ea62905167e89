/*
 * Checks what retrying a clip does, which depends on what is already known about its report. A
 * running task blocks the retry, a ready or queued report is followed again, a failed or
 * half-uploaded one is submitted again, and a clip without a report goes back to review. The tests
 * set that state up through the link's status, run the queue until the clip is idle, and then
 * count the requests that reached the fake service. The last test covers the timed acknowledgement
 * of a saved clip.
 */
#include "ZelvorApp/HostedWorkflowFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelvor::testing {
namespace {

using ::testing::ElementsAre;

class HostedRetry : public HostedWorkflowFixture {
protected:
    void giveLinkWith(const std::string& status) { giveLink(link(id(), kReportId, status)); }
    bool reviewOpened() const { return state->review().captureReview.value() != nullptr; }
};

TEST_F(HostedRetry, WhileTheClipHasATaskTheAttentionActionDoesNothing) {
    makeSignedInState();
    // Holding the answer to the create request keeps the first submission running while both
    // retries are made.
    const auto held = server.hold("POST", "/api/reports", HttpsFixture::json(503, "{}"));
    start();
    // A copy of the task handle, compared after the retries to show that the entry was not
    // replaced.
    const Task<> running = hosted().hostedTasks.at(id());
    hosted().retryHostedAttention(clip());
    hosted().retryHostedReport(clip());
    EXPECT_EQ(hosted().hostedTasks.at(id()), running);
    EXPECT_FALSE(reviewOpened());
    held->release();
    runUntilClipIdle();
    // Counted only once the clip is idle, so a second submission queued behind the first would
    // show up.
    EXPECT_EQ(server.requestsTo("/api/reports").size(), 1u);
}

// "ready" ends the following at once, hence a single status request, and no new report is created.
TEST_F(HostedRetry, AReadyReportIsFollowedAgainWithOneRequest) {
    makeSignedInState();
    giveLinkWith("ready");
    answerReportStatus("ready");
    hosted().retryHostedAttention(clip());
    runUntilClipIdle();
    EXPECT_EQ(statusRequests(), 1u);
    EXPECT_EQ(job(), "Your report is ready.");
    EXPECT_TRUE(hosted().hostedReadyReports.value().contains(id()));
    EXPECT_TRUE(server.requestsTo("/api/reports").empty());
}

TEST_F(HostedRetry, AReportBeingWrittenIsFollowedAgain) {
    makeSignedInState();
    giveLinkWith("queued");
    answerReportStatus("ready");
    hosted().retryHostedAttention(clip());
    runUntilClipIdle();
    EXPECT_EQ(job(), "Your report is ready.");
    EXPECT_TRUE(server.requestsTo("/api/reports").empty());
}

// Without a link there is nothing to follow or resubmit, so the user gets the review window and no
// task starts.
TEST_F(HostedRetry, AClipThatNeverGotAReportIsReviewedAgain) {
    makeSignedInState();
    installWindowCallbacks();
    hosted().retryHostedAttention(clip());
    queue.runUntilIdle();
    ASSERT_TRUE(reviewOpened());
    EXPECT_EQ(state->review().captureReview.value()->capture().value()->id(), id());
    EXPECT_THAT(windowCalls, ElementsAre("openCaptureReview"));
    EXPECT_FALSE(clipHasTask());
}

// HostedRetry already brings the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class AnUnfinishedReport : public HostedRetry, public ::testing::WithParamInterface<const char*> {};

TEST_P(AnUnfinishedReport, IsSubmittedAgainWithoutOpeningTheBrowser) {
    makeSignedInState();
    giveLinkWith(GetParam());
    service.acceptEverything();
    answerReportStatus("ready");
    hosted().retryHostedAttention(clip());
    // Checked before the queue runs: the retry itself must register the task, or a second click
    // could start another.
    EXPECT_TRUE(clipHasTask());
    runUntilClipIdle();
    EXPECT_EQ(server.requestsTo("/api/reports").size(), 1u);
    EXPECT_TRUE(desktop.openedReportPages.empty());
    EXPECT_FALSE(reviewOpened());
    EXPECT_EQ(job(), "Your report is ready.");
}

INSTANTIATE_TEST_SUITE_P(HostedRetry, AnUnfinishedReport, ::testing::Values("failed", "uploading"),
                         [](const auto& info) { return std::string(info.param); });

// The second save at 2 seconds restarts the wait. At 4.9 the mark is still up, though the first
// save is more than 3 seconds old, and at 5.0 it goes.
TEST_F(HostedRetry, TheClipSavedAcknowledgementLastsThreeSecondsFromTheLastSave) {
    makeSignedInState();
    hosted().acknowledgeHostedCapture();
    EXPECT_TRUE(hosted().hostedCaptureAcknowledged.value());
    queue.advance(2);
    hosted().acknowledgeHostedCapture();
    queue.advance(2.9);
    EXPECT_TRUE(hosted().hostedCaptureAcknowledged.value());
    queue.advance(0.1);
    EXPECT_FALSE(hosted().hostedCaptureAcknowledged.value());
}

} // namespace
} // namespace zelvor::testing
