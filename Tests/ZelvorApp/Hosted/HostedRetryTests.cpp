#include "ZelvorApp/HostedWorkflowFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelvor::testing {
namespace {

using ::testing::ElementsAre;

class HostedRetry : public HostedWorkflowFixture {
protected:
    void giveLink(const std::string& status) {
        auto links = hosted().hostedLinks.value();
        links[id()] = HostedCaptureLink{id(), kReportId, server.origin(), server.origin() + "/reports/" + kReportId,
                                        status, std::nullopt};
        hosted().hostedLinks = std::move(links);
    }
    void watchReviews() {
        hosted().reviewCapture = [this](const SavedCapture& reviewed) { reviews.push_back(reviewed.id()); };
    }
    std::vector<std::string> reviews;
};

TEST_F(HostedRetry, WhileTheClipHasATaskTheAttentionActionDoesNothing) {
    makeSignedInState();
    watchReviews();
    const auto held = server.hold("POST", "/api/reports", HttpsFixture::json(503, "{}"));
    start();
    const Task<> running = hosted().hostedTasks.at(id());
    hosted().retryHostedAttention(clip());
    hosted().retryHostedReport(clip());
    EXPECT_EQ(hosted().hostedTasks.at(id()), running);
    EXPECT_TRUE(reviews.empty());
    held->release();
    runUntilClipIdle();
    EXPECT_EQ(server.requestsTo("/api/reports").size(), 1u);
}

TEST_F(HostedRetry, AReadyReportIsFollowedAgainWithOneRequest) {
    makeSignedInState();
    giveLink("ready");
    answerStatus("ready");
    hosted().retryHostedAttention(clip());
    runUntilClipIdle();
    EXPECT_EQ(statusRequests(), 1u);
    EXPECT_EQ(job(), "Your report is ready.");
    EXPECT_TRUE(hosted().hostedReadyReports.value().contains(id()));
    EXPECT_TRUE(server.requestsTo("/api/reports").empty());
}

TEST_F(HostedRetry, AReportBeingWrittenIsFollowedAgain) {
    makeSignedInState();
    giveLink("queued");
    answerStatus("ready");
    hosted().retryHostedAttention(clip());
    runUntilClipIdle();
    EXPECT_EQ(job(), "Your report is ready.");
    EXPECT_TRUE(server.requestsTo("/api/reports").empty());
}

TEST_F(HostedRetry, AClipThatNeverGotAReportIsReviewedAgain) {
    makeSignedInState();
    watchReviews();
    hosted().retryHostedAttention(clip());
    EXPECT_THAT(reviews, ElementsAre(id()));
    EXPECT_FALSE(clipHasTask());
}

class AnUnfinishedReport : public HostedRetry, public ::testing::WithParamInterface<const char*> {};

TEST_P(AnUnfinishedReport, IsSubmittedAgainWithoutOpeningTheBrowser) {
    makeSignedInState();
    watchReviews();
    giveLink(GetParam());
    service.acceptEverything();
    answerStatus("ready");
    hosted().retryHostedAttention(clip());
    EXPECT_TRUE(clipHasTask());
    runUntilClipIdle();
    EXPECT_EQ(server.requestsTo("/api/reports").size(), 1u);
    EXPECT_TRUE(desktop.openedPages.empty());
    EXPECT_TRUE(reviews.empty());
    EXPECT_EQ(job(), "Your report is ready.");
}

INSTANTIATE_TEST_SUITE_P(HostedRetry, AnUnfinishedReport, ::testing::Values("failed", "uploading"),
                         [](const auto& info) { return std::string(info.param); });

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
