/*
 * Runs startHostedReport for a recorded clip against a scripted HTTPS service and checks what the
 * clip shows, what stays in its directory, which telemetry event is queued and which callback ran.
 * A test first launches the state, then scripts or holds the service's answers, and only then
 * starts the submission. The usual end is runUntilClipIdle(), which waits for the clip's entry to
 * leave hostedTasks, so a held answer has to be released before it. Across success, failure, reset
 * and cancellation, a submission makes one callback in total: either created or failure.
 */
#include "ZelvorApp/HostedWorkflowFixture.hpp"

#include "ZelvorHosted/Submission/HostedSubmission.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

namespace zelvor::testing {
namespace {

using ::testing::ElementsAre;
using Kind = HostedServiceError::Kind;
using Stage = HostedCaptureFailure::Stage;

// Joins name and outcome with a dot, so that one comparison covers both. The queue must not be
// empty, because back() on an empty one is undefined; callers assert that first.
std::string lastEvent(AppState& state) {
    const auto& record = state.reliability().queued().back();
    return record.name + "." + record.outcome;
}

// Expected both when the session is reset before the report exists and when the task itself is
// cancelled.
const std::string kStopped =
    "Report submission stopped. Your recording is saved on this computer. Try again when you\u2019re signed in.";

// Inside this namespace the name now means the fixture and hides the application's class, which is
// why the tests further down write zelvor::HostedSubmission for its progress texts.
class HostedSubmission : public HostedWorkflowFixture {};

TEST_F(HostedSubmission, WithoutAServiceOnlyTheFailureCallbackRunsWithTheNotConfiguredSentence) {
    // The fixture's constructor has filled this with the test server's origin, so it is cleared
    // before launch() makes the state.
    bundle.serviceURL.clear();
    launch();
    start();
    EXPECT_THAT(outcomes.failures, ElementsAre(sentence(Kind::notConfigured)));
    EXPECT_TRUE(hosted().hostedJobs.value().empty());
    EXPECT_TRUE(hosted().hostedTasks.empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HostedSubmission, SignedOutTheClipAsksForASignInAndNoTaskStarts) {
    launch();
    // Set in advance to show that a start refused for want of a sign-in leaves the general error
    // alone, unlike an accepted start, which clears it.
    hosted().hostedError = "An older problem.";
    start();
    EXPECT_EQ(job(), "Saved on this computer. Sign in to write a report.");
    EXPECT_THAT(outcomes.failures, ElementsAre(sentence(Kind::signInRequired)));
    EXPECT_FALSE(clipHasTask());
    EXPECT_EQ(hosted().hostedError.value(), "An older problem.");
}

TEST_F(HostedSubmission, ASecondStartWhileTheFirstRunsIsRefusedAndLeavesTheFirstAlone) {
    AppState& state = makeSignedInState();
    // Holding the create request keeps the first submission running while the second one is tried.
    // The 500 takes effect only after release().
    const auto held = server.hold("POST", "/api/reports", HttpsFixture::json(500, "{}"));
    start();
    // A copy of the task handle. It equals the map's entry only as long as the second start has
    // not put another task there.
    const Task<> first = hosted().hostedTasks.at(id());
    const auto jobs = hosted().hostedJobs.value();
    // The prefix tells the second caller's failure from one reported to the first caller, as both
    // go into the same list.
    state.hosted().startHostedReport(clip(), false, {}, [this](const std::string& message) {
        outcomes.failures.push_back("second: " + message);
    });
    // Checked before the release, since the 500 then ends the first submission, whose own failure
    // would join this list.
    EXPECT_THAT(outcomes.failures,
                ElementsAre("second: This report is already being prepared. Choose Open report to see its progress."));
    EXPECT_EQ(hosted().hostedTasks.at(id()), first);
    EXPECT_EQ(hosted().hostedJobs.value(), jobs);
    EXPECT_TRUE(hosted().hostedUploads.value().contains(id()));
    held->release();
    runUntilClipIdle();
}

TEST_F(HostedSubmission, StartingClearsTheErrorAndTheMarkButKeepsTheReminderUntilAnUploadSucceeds) {
    makeSignedInState();
    // Leaves two traces of an earlier failure: the mark in hostedFailures and the
    // hosted-failure.json file. The start treats them differently.
    hosted().recordHostedFailure(clip(), Stage::upload);
    hosted().hostedError = "An older problem.";
    const auto held = server.hold("POST", "/api/reports", HttpsFixture::json(503, "{}"));
    start();
    EXPECT_EQ(hosted().hostedError.value(), std::nullopt);
    EXPECT_FALSE(marked());
    EXPECT_EQ(job(), "Preparing your saved video\u2026");
    // The mark is gone but the file is still there, so the reminder on disk outlasts an attempt
    // that has not yet succeeded.
    EXPECT_TRUE(std::filesystem::exists(file("hosted-failure.json")));
    held->release();
    runUntilClipIdle();
    // The 503 brings the mark back, and the reminder names the upload stage.
    EXPECT_TRUE(marked());
    EXPECT_EQ(reminder()->stage, Stage::upload);
}

TEST_F(HostedSubmission, TheReportPageOpensBeforeTheUploadAndTheReportIsFollowedToReady) {
    AppState& state = makeSignedInState();
    // The note is taken from this file in the capture directory, so it has to exist before the
    // submission starts.
    writeFile(file("intent.txt"), "The total is wrong.");
    service.acceptEverything();
    answerReportStatus("ready", "Total is wrong at checkout");
    std::vector<std::string> sentWhenOpened;
    std::vector<std::string> openedWhenCreated;
    // Requests logged so far belong to the launch. The callback cuts this many off the front,
    // which leaves only those of this submission.
    const std::size_t sentBefore = service.sent().size();
    // Called directly and not through start(), because the callback has to record the requests and
    // opened pages at the very moment it runs.
    hosted().startHostedReport(clip(), true, [&] {
        ++outcomes.created;
        sentWhenOpened = service.sent();
        sentWhenOpened.erase(sentWhenOpened.begin(), sentWhenOpened.begin() + static_cast<long>(sentBefore));
        openedWhenCreated = desktop.openedReportPages;
    });
    runUntilClipIdle();

    EXPECT_EQ(outcomes.created, 1);
    // The page was already open when the created callback ran.
    EXPECT_THAT(openedWhenCreated, ElementsAre(server.origin() + "/reports/" + kReportId));
    // Only the create request had gone out by then, so no file upload had begun when the page
    // opened.
    EXPECT_THAT(sentWhenOpened, ElementsAre("POST /api/reports"));
    EXPECT_EQ(service.createBody()["intent"], "The total is wrong.");
    EXPECT_EQ(job(), "Your report is ready.");
    EXPECT_EQ(hosted().hostedLinks.value().at(id()).status, "ready");
    EXPECT_EQ(hosted().hostedTitles.value().at(id()), "Total is wrong at checkout");
    EXPECT_TRUE(hosted().hostedReadyReports.value().contains(id()));
    EXPECT_EQ(hosted().latestHostedReportCaptureID().value(), id());
    EXPECT_EQ(defaults.string("latestHostedReportCaptureID"), id());
    EXPECT_TRUE(hosted().hostedUploads.value().empty());
    EXPECT_FALSE(marked());
    // Loads the link again from the capture directory, to show that the final status was saved
    // there and not just kept in memory.
    EXPECT_EQ(HostedCaptureLink::load(capture.directory, *state.hostedConfiguration())->status, "ready");
    ASSERT_FALSE(state.reliability().queued().empty());
    EXPECT_EQ(lastEvent(state), "report_upload.complete");
}

TEST_F(HostedSubmission, ASuccessfulUploadRemovesAnOldReminder) {
    makeSignedInState();
    // A reminder from an earlier attempt that failed at the status stage. The new attempt goes
    // through, and neither file nor mark may remain.
    hosted().recordHostedFailure(clip(), Stage::status);
    service.acceptEverything();
    answerReportStatus("ready");
    start();
    runUntilClipIdle();
    EXPECT_FALSE(std::filesystem::exists(file("hosted-failure.json")));
    EXPECT_FALSE(marked());
}

TEST_F(HostedSubmission, AClipWithoutANoteSendsTheEmptyNote) {
    makeSignedInState();
    service.acceptEverything();
    answerReportStatus("ready");
    start();
    runUntilClipIdle();
    // The intent is still sent when there is no note, as an empty string.
    EXPECT_EQ(service.createBody()["intent"], "");
}

TEST_F(HostedSubmission, ABrowserThatCannotOpenIsReportedOnceAndTheReportStillUploads) {
    makeSignedInState();
    desktop.reportPagesOpen = false;
    service.acceptEverything();
    answerReportStatus("ready");
    start(true);
    runUntilClipIdle();
    const std::string browser =
        "Your report is being prepared, but the browser could not open. Choose Open report to try again.";
    // The failure callback takes the place of the created one here, so the caller still hears
    // once, although the report exists and goes on.
    EXPECT_EQ(outcomes.created, 0);
    EXPECT_THAT(outcomes.failures, ElementsAre(browser));
    // The browser problem stays in hostedError while the job text moves on to the ready report;
    // neither overwrites the other.
    EXPECT_EQ(hosted().hostedError.value(), browser);
    EXPECT_EQ(job(), "Your report is ready.");
    EXPECT_EQ(service.uploaded("video").empty(), false);
}

// A failure at each stage: what the clip shows, its mark, and the one callback.
struct StageFailure {
    const char* what;
    // Run after the sign-in and before start(), so it can replace the answers for this submission
    // alone.
    std::function<void(FakeReportService&, HttpsFixture&)> script;
    // Its what() is the exact sentence expected on the clip, and its kind decides whether the
    // state should still be signed in.
    HostedServiceError error;
    Stage stage;
    bool createdFirst; // the report existed before the failure
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const StageFailure& failure, std::ostream* out) { *out << failure.what; }

class AFailedStage : public HostedWorkflowFixture, public ::testing::WithParamInterface<StageFailure> {};

TEST_P(AFailedStage, ShowsItsSentenceMarksTheClipAndTellsTheCallerAtMostOnce) {
    AppState& state = makeSignedInState();
    GetParam().script(service, server);
    start();
    runUntilClipIdle();

    const std::string message = GetParam().error.what();
    EXPECT_EQ(job(), message);
    EXPECT_TRUE(marked());
    // An assertion that ends the test, because the next line dereferences the optional.
    ASSERT_TRUE(reminder().has_value());
    EXPECT_EQ(reminder()->stage, GetParam().stage);
    EXPECT_EQ(outcomes.count(), 1);
    // Once the report exists, the created callback has used up the single call, and a later
    // failure shows only in the job text, the mark and the reminder. With uploads answering 500,
    // created is 1 and failures stays empty.
    if (GetParam().createdFirst)
        EXPECT_EQ(outcomes.created, 1);
    else
        EXPECT_THAT(outcomes.failures, ElementsAre(message));
    EXPECT_TRUE(hosted().hostedUploads.value().empty());
    // A 401 also ends the sign-in; the other failures leave it in place.
    const bool signInRejected = GetParam().error.kind() == Kind::signInRequired;
    EXPECT_EQ(hosted().hostedSignedIn.value(), !signInRejected);
    // Telemetry of a rejected sign-in is dropped with the sign-in.
    if (GetParam().stage == Stage::upload && !signInRejected) {
        ASSERT_FALSE(state.reliability().queued().empty());
        EXPECT_EQ(lastEvent(state), "report_upload.failed");
    }
}

// The last lambda makes each case's text part of its test name, so the texts must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    HostedSubmission, AFailedStage,
    ::testing::Values(
        StageFailure{"TheServiceCannotCreateTheReport",
                     [](FakeReportService&, HttpsFixture& server) {
                         server.on("POST", "/api/reports", HttpsFixture::json(503, "{}"));
                     },
                     HostedServiceError::rejected(503), Stage::upload, false},
        StageFailure{"TheServiceRejectsTheSignIn",
                     [](FakeReportService&, HttpsFixture& server) {
                         // A 401 is expected as signInRequired with its own sentence, not as a
                         // rejected status like the 503 above.
                         server.on("POST", "/api/reports", HttpsFixture::json(401, "{}"));
                     },
                     HostedServiceError(Kind::signInRequired), Stage::upload, false},
        StageFailure{"AnUploadFailsAfterTheReportWasCreated",
                     [](FakeReportService& service, HttpsFixture&) {
                         // The create answer asks for three files, so the report exists before the
                         // first upload fails.
                         service.answerCreate("uploading", {"video", "firstFrame", "finalFrame"});
                         service.answerUploads(500);
                     },
                     HostedServiceError(Kind::uploadFailed), Stage::upload, true},
        StageFailure{"TheStatusCannotBeFetched",
                     [](FakeReportService& service, HttpsFixture& server) {
                         service.acceptEverything();
                         // Everything up to the completed upload succeeds and only the status
                         // request fails, hence the status stage with the report already created.
                         server.on("GET", "/api/reports/" + kReportId, HttpsFixture::json(503, "{}"));
                     },
                     HostedServiceError::rejected(503), Stage::status, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(HostedSubmission, AReportTheServiceCouldNotFinishIsMarkedWithTheReportStage) {
    makeSignedInState();
    service.acceptEverything();
    // The status request itself succeeds and carries the bad news in its body. That gives the
    // report stage, whereas a failed request gives the status stage.
    answerReportStatus("failed");
    start();
    runUntilClipIdle();
    EXPECT_EQ(job(), "Your video is safe. The report could not be finished.");
    EXPECT_EQ(reminder()->stage, Stage::report);
    EXPECT_EQ(outcomes.created, 1);
    EXPECT_TRUE(outcomes.failures.empty());
}

TEST_F(HostedSubmission, ASessionResetBeforeTheReportExistsStopsItWithOneCallbackAndWritesNothingMore) {
    AppState& state = makeSignedInState();
    const auto held = server.hold("POST", "/api/reports", HttpsFixture::json(500, "{}"));
    start();
    // Waits until the create request has reached the service, so that the reset strikes in the
    // middle of it and not before it is sent.
    runUntilArrived(*held);
    const auto jobs = hosted().hostedJobs.value();
    resetSession();
    // Counted after the reset, so that whatever the reset does to the queue is left out and only
    // events of the old task would show.
    const auto eventsAtReset = state.reliability().queued().size();
    hosted().hostedTasks[id()] = Task<>(); // a new session's entry the old task must not touch
    held->release();
    // The clip's entry cannot serve as the signal here, since the reset emptied the map and the
    // test put its own entry in. The callback is awaited instead, and the queue is then drained so
    // that a late write would show.
    runUntil([&] { return outcomes.count() > 0; });
    queue.runUntilIdle();

    EXPECT_THAT(outcomes.failures, ElementsAre(kStopped));
    EXPECT_EQ(outcomes.created, 0);
    EXPECT_EQ(hosted().hostedJobs.value(), jobs);
    EXPECT_FALSE(marked());
    EXPECT_FALSE(std::filesystem::exists(file("hosted-failure.json")));
    EXPECT_TRUE(hosted().hostedTasks.contains(id()));
    EXPECT_EQ(state.reliability().queued().size(), eventsAtReset);
    // Takes the placeholder out again; the fixture's destructor cancels and waits for whatever is
    // still in this map.
    hosted().hostedTasks.clear();
}

TEST_F(HostedSubmission, ASessionResetDuringTheUploadOfACreatedReportRunsNoFurtherCallback) {
    makeSignedInState();
    service.answerCreate("uploading", {"video", "firstFrame", "finalFrame"});
    // Holds the first file's upload, a point where the report exists and the created callback has
    // run.
    const auto held = server.hold("PUT", "/put/video", HttpsFixture::text(201, ""));
    service.answerComplete("generating");
    start();
    runUntilArrived(*held);
    EXPECT_EQ(outcomes.created, 1);
    // Copied before the reset, which clears the map; the copy is what the test can still wait on.
    const Task<> task = hosted().hostedTasks.at(id());
    resetSession();
    held->release();
    runUntil([&] { return task.isSettled(); });
    queue.runUntilIdle();

    EXPECT_EQ(outcomes.count(), 1);
    // The text stays as it was at the reset: the old task no longer updates the clip.
    EXPECT_EQ(job(), "Uploading your saved video\u2026");
    EXPECT_FALSE(marked());
    // Although the held upload is answered with 201, the cancelled task does not go on to complete
    // the report.
    EXPECT_EQ(server.requestsTo(kCompletePath).size(), 0u);
}

TEST_F(HostedSubmission, CancellingTheTaskRecordsTheCancellationAndTellsTheCallerItStopped) {
    AppState& state = makeSignedInState();
    const auto held = server.hold("POST", "/api/reports", HttpsFixture::json(500, "{}"));
    start();
    runUntilArrived(*held);
    // Cancels the task alone and leaves the session revision as it is. Unlike after
    // resetSession(), the submission still tidies up its own entries and queues an event.
    hosted().hostedTasks.at(id()).cancel();
    held->release();
    runUntilClipIdle();

    EXPECT_THAT(outcomes.failures, ElementsAre(kStopped));
    // A cancellation is not a failure, so the clip gets no mark.
    EXPECT_FALSE(marked());
    EXPECT_TRUE(hosted().hostedUploads.value().empty());
    ASSERT_FALSE(state.reliability().queued().empty());
    EXPECT_EQ(lastEvent(state), "report_upload.cancelled");
}

// The client's progress texts handed over late, as a slow relay would: the
// last one arrives only after the submission has ended.
class LateProgress : public HostedWorkflowFixture {
protected:
    // Wraps the submission hook: the real client still does the work but gets a progress handler
    // that drops its texts, while the state's own handler is kept for the test to call. Needs a
    // launched state and must come before start().
    void relayLastProgressLate() {
        hosted().submitCapture = [this](HostedServiceClient& client, std::filesystem::path directory,
                                        std::string note, HostedServiceClient::CreatedHandler onCreated,
                                        HostedServiceClient::ProgressHandler onProgress) {
            lateProgress = onProgress;
            return client.submitCapture(std::move(directory), std::move(note), std::move(onCreated),
                                        [](const std::string&) {});
        };
    }
    // Empty until a submission has gone through the hook, so a test calls it only after start()
    // has got that far.
    HostedServiceClient::ProgressHandler lateProgress;
};

TEST_F(LateProgress, NeverHidesTheFailureOfItsSubmission) {
    makeSignedInState();
    relayLastProgressLate();
    server.on("POST", "/api/reports", HttpsFixture::json(503, "{}"));
    start();
    runUntilClipIdle();
    // The submission has already ended with the 503. The queue is run afterwards so that an update
    // posted by the handler takes effect before the check.
    lateProgress(std::string(zelvor::HostedSubmission::uploadingProgress));
    queue.runUntilIdle();
    EXPECT_EQ(job(), HostedServiceError::rejected(503).what());
}

TEST_F(LateProgress, NeverHidesTheReadyReport) {
    makeSignedInState();
    relayLastProgressLate();
    service.acceptEverything();
    answerReportStatus("ready");
    start();
    // Waits for the text and not for the task to end, so the late progress comes as soon as the
    // ready report is shown.
    runUntil([&] { return job() == "Your report is ready."; });
    lateProgress(std::string(zelvor::HostedSubmission::writingProgress));
    queue.runUntilIdle();
    EXPECT_EQ(job(), "Your report is ready.");
}

TEST_F(LateProgress, IsShownWhileItsUploadRuns) {
    makeSignedInState();
    relayLastProgressLate();
    const auto held = server.hold("POST", "/api/reports", HttpsFixture::json(503, "{}"));
    start();
    runUntilArrived(*held);
    // The counterpart to the two tests above: while the create request is held the submission is
    // still running, so its progress must get through. The client's own texts are dropped, so the
    // one shown can only come from this call.
    lateProgress(std::string(zelvor::HostedSubmission::uploadingProgress));
    queue.runUntilIdle();
    EXPECT_EQ(job(), "Uploading your saved video\u2026");
    held->release();
    runUntilClipIdle();
}

} // namespace
} // namespace zelvor::testing
