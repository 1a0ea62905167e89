/*
 * Follows a hosted report's status from request to request in virtual time and checks what is left
 * in memory and in the clip's folder. A test prepares the server's answer, hands a clip and its
 * link to watchHostedReport, and moves the queue from one timer to the next. The link's status is
 * what the first answer is compared with, so it decides whether that answer counts as a change.
 * Later tests cover the reminder a failed request leaves behind, including when it cannot be
 * written or cleared.
 */
#include "ZelvorApp/HostedWorkflowFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

namespace zelvor::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;
using Kind = HostedServiceError::Kind;
using Stage = HostedCaptureFailure::Stage;

class HostedStatusFollowing : public HostedWorkflowFixture {
protected:
    // The waits are read from the queue's timers: the telemetry's own sends
    // stay out of them.
    HostedStatusFollowing() { defaults.set(AppState::shareReliabilityDataKey, false); }

    // The links share one report id, so a single prepared answer serves whichever clip is
    // followed.
    HostedCaptureLink linkFor(const std::string& captureID, const std::string& status) const {
        return link(captureID, kReportId, status);
    }
    // Follows the clip to the end of its task: the waits between the status
    // requests, each as the virtual time it slept.
    std::vector<double> followToTheEnd() {
        std::vector<double> waits;
        // The limit keeps a clip that is followed forever from hanging the test. The longest run
        // here needs 18 waits.
        for (int step = 0; step < 200; ++step) {
            // Stops when the task has ended or when the next timer lies in the future. A timer due
            // now is still work to run and must not be recorded as a wait of zero.
            runUntil([&] {
                const auto next = queue.nextDeadline();
                return !clipHasTask() || (next && *next > queue.now());
            });
            if (!clipHasTask()) break;
            const double next = *queue.nextDeadline();
            waits.push_back(next - queue.now());
            // The clock jumps exactly to the timer, so the recorded waits add up to the virtual
            // time that has passed.
            queue.advanceTo(next);
        }
        return waits;
    }
};

TEST_F(HostedStatusFollowing, AStatusThatStaysGeneratingIsAskedForLessOftenUntil480SecondsHavePassed) {
    makeSignedInState();
    answerReportStatus("generating");
    const double started = queue.now();
    // The link already says generating, so even the first answer counts as unchanged and the first
    // wait is 6 seconds, not 3.
    hosted().watchHostedReport(clip(), linkFor(id(), "generating"));
    runUntil([&] { return job() == "Writing your report\u2026"; });
    const std::vector<double> waits = followToTheEnd();

    // The delay doubles with each unchanged answer and stops growing at 30: 6, 12 and 24 make 42
    // seconds, fourteen waits of 30 bring it to 462, and 18 remain of the 480.
    std::vector<double> expected{6, 12, 24};
    expected.insert(expected.end(), 14, 30.0);
    expected.push_back(18); // cut to the time left
    EXPECT_THAT(waits, ElementsAreArray(expected));
    EXPECT_EQ(queue.now() - started, 480);
    // One request goes out at the start and one after each of the first 17 waits. The last wait
    // ends at the deadline, where no further request is allowed.
    EXPECT_EQ(statusRequests(), 18u);
    EXPECT_EQ(job(), "Your video is uploaded. Open the report to check its progress.");
    EXPECT_FALSE(marked());
    EXPECT_FALSE(clipHasTask());
    EXPECT_EQ(hosted().hostedLinks.value().count(id()), 0u); // never changed, never written
    EXPECT_FALSE(std::filesystem::exists(file("hosted.json")));
}

TEST_F(HostedStatusFollowing, WhileHiddenTheRequestsAreAtLeast12SecondsApart) {
    makeSignedInState();
    hosted().applicationHidden = true;
    answerReportStatus("generating");
    hosted().watchHostedReport(clip(), linkFor(id(), "generating"));
    // An empty optional compares less than any number, so this keeps running while no timer is
    // set.
    runUntil([&] { return queue.nextDeadline() > queue.now(); });
    // In the foreground the same first unchanged answer gives a wait of 6 seconds; being hidden
    // raises it to 12.
    EXPECT_EQ(*queue.nextDeadline() - queue.now(), 12);
}

TEST_F(HostedStatusFollowing, AChangedStatusIsWrittenAndStartsTheDelaysAgainUntilTheReportIsReady) {
    AppState& state = makeSignedInState();
    // A failure is recorded first, so the test can show that a report that becomes ready clears
    // both the mark and the reminder file.
    hosted().recordHostedFailure(clip(), Stage::status);
    answerReportStatus("generating");
    hosted().watchHostedReport(clip(), linkFor(id(), "queued"));
    runUntil([&] { return queue.nextDeadline() > queue.now(); });
    // The change from queued to generating resets the count of unchanged answers, which gives the
    // shortest delay of 3 seconds.
    EXPECT_EQ(*queue.nextDeadline() - queue.now(), 3);
    EXPECT_EQ(HostedCaptureLink::load(capture.directory, *state.hostedConfiguration())->status, "generating");
    EXPECT_EQ(hosted().hostedLinks.value().at(id()).status, "generating");

    // The answer is replaced while the task sleeps, so the request after this one wait finds the
    // report ready. The spaces around the title are trimmed before it is kept.
    answerReportStatus("ready", "  Totals are wrong  ");
    const std::vector<double> waits = followToTheEnd();
    EXPECT_THAT(waits, ElementsAre(3));
    EXPECT_EQ(job(), "Your report is ready.");
    EXPECT_EQ(hosted().hostedTitles.value().at(id()), "Totals are wrong");
    EXPECT_THAT(hosted().hostedReadyReports.value(), ElementsAre(id()));
    EXPECT_FALSE(marked());
    EXPECT_FALSE(std::filesystem::exists(file("hosted-failure.json")));
    const auto written = HostedCaptureLink::load(capture.directory, *state.hostedConfiguration());
    EXPECT_EQ(written->status, "ready");
    EXPECT_EQ(written->title, "Totals are wrong");
}

TEST_F(HostedStatusFollowing, AnEmptyTitleLaterNeverRemovesAKnownOne) {
    makeSignedInState();
    answerReportStatus("generating", "Checkout total");
    hosted().watchHostedReport(clip(), linkFor(id(), "generating"));
    runUntil([&] { return queue.nextDeadline() > queue.now(); });
    EXPECT_EQ(hosted().hostedTitles.value().at(id()), "Checkout total");
    // The ready answer carries an empty title, and the one from the earlier answer must survive in
    // both the title list and the link.
    answerReportStatus("ready", "");
    followToTheEnd();
    EXPECT_EQ(hosted().hostedTitles.value().at(id()), "Checkout total");
    EXPECT_EQ(hosted().hostedLinks.value().at(id()).title, "Checkout total");
}

TEST_F(HostedStatusFollowing, CancellingDuringASleepEndsAtOnceWithNoFurtherText) {
    makeSignedInState();
    answerReportStatus("generating");
    hosted().watchHostedReport(clip(), linkFor(id(), "generating"));
    runUntil([&] { return queue.nextDeadline() > queue.now(); });
    // The test keeps its own copy of the task, because the entry in hostedTasks is gone once the
    // task ends.
    const Task<> task = hosted().hostedTasks.at(id());
    task.cancel();
    // No virtual time is advanced, so the sleep must end through the cancellation and not through
    // its timer. Cancelling is not a failure, so the clip stays unmarked.
    queue.runUntilIdle();
    EXPECT_TRUE(task.isSettled());
    EXPECT_EQ(job(), "Writing your report\u2026");
    EXPECT_EQ(statusRequests(), 1u);
    EXPECT_FALSE(clipHasTask());
    EXPECT_FALSE(marked());
}

struct WatchFailure {
    const char* what;
    int httpStatus;
    // A 503 leaves the session alone, while a 401 also signs the user out. The text and the
    // reminder are the same for both.
    bool staysSignedIn;
};

void PrintTo(const WatchFailure& failure, std::ostream* out) { *out << failure.what; }

// The base class is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class AFailedStatusRequest : public HostedStatusFollowing, public ::testing::WithParamInterface<WatchFailure> {};

TEST_P(AFailedStatusRequest, AsksTheUserToOpenTheReportAndLeavesAStatusReminder) {
    makeSignedInState();
    server.on("GET", "/api/reports/" + kReportId, HttpsFixture::json(GetParam().httpStatus, "{}"));
    hosted().watchHostedReport(clip(), linkFor(id(), "queued"));
    runUntilClipIdle();
    EXPECT_EQ(job(), "Open the report to check its progress. Your video is saved.");
    EXPECT_TRUE(marked());
    EXPECT_EQ(reminder()->stage, Stage::status);
    EXPECT_EQ(hosted().hostedSignedIn.value(), GetParam().staysSignedIn);
}

INSTANTIATE_TEST_SUITE_P(HostedStatusFollowing, AFailedStatusRequest,
                         ::testing::Values(WatchFailure{"TheServiceIsUnavailable", 503, true},
                                           WatchFailure{"TheSignInIsRejected", 401, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(HostedStatusFollowing, AReadyReportIsAnnouncedOnlyWhenThisRunCreatedIt) {
    makeSignedInState();
    answerReportStatus("ready");
    hosted().watchHostedReport(clip(), linkFor(id(), "generating"));
    runUntilClipIdle();
    EXPECT_TRUE(hosted().hostedReadyReports.value().contains(id()));
    // This report was only followed, not created in this run, so no notification is expected for
    // it although it is marked as ready.
    EXPECT_TRUE(hosted().reportNotifications().expectedReports().empty());
    EXPECT_EQ(statusRequests(), 1u);
}

TEST_F(HostedStatusFollowing, UnfinishedReportsAreFollowedOnceEachAndOnlyWhileQueuedOrGenerating) {
    makeSignedInState();
    answerReportStatus("generating");
    std::map<std::string, SavedCapture> clips;
    for (const char* status : {"queued", "generating", "ready", "failed", "uploading", ""}) {
        SavedCapture listed = listedClip(Uuid::random().lowercaseString());
        // The empty status stands for a clip without a link, which gives the watcher nothing to
        // follow.
        if (*status) giveLink(linkFor(listed.id(), status));
        clips[status] = listed;
    }
    hosted().watchUnfinishedHostedReports();
    // The task is kept from before the second call, so the comparison at the end would fail if
    // that call had replaced it with a new one.
    const Task<> queuedTask = hosted().hostedTasks.at(clips["queued"].id());
    hosted().watchUnfinishedHostedReports();

    std::vector<std::string> followed;
    for (const auto& [captureID, task] : hosted().hostedTasks)
        followed.push_back(captureID);
    EXPECT_THAT(followed, UnorderedElementsAre(clips["queued"].id(), clips["generating"].id()));
    EXPECT_EQ(hosted().hostedTasks.at(clips["queued"].id()), queuedTask);
}

TEST_F(HostedStatusFollowing, AReminderIsNotWrittenWithoutAServiceButTheClipIsStillMarked) {
    // The address is cleared before launch, so the state starts without a hosted configuration.
    bundle.serviceURL.clear();
    launch();
    hosted().recordHostedFailure(clip(), Stage::upload);
    EXPECT_TRUE(marked());
    EXPECT_FALSE(std::filesystem::exists(file("hosted-failure.json")));
}

TEST_F(HostedStatusFollowing, AReminderThatCannotBeWrittenIsReportedAndTheMarkStays) {
    makeSignedInState();
    SavedCapture gone = clip();
    // The folder does not exist, so the file cannot be written. The mark is kept under the
    // folder's name, which is the clip's id.
    gone.directory = captureRoot / "missing-folder";
    hosted().recordHostedFailure(gone, Stage::report);
    EXPECT_TRUE(hosted().hostedFailures.value().contains("missing-folder"));
    EXPECT_EQ(hosted().hostedError.value(), "Your video is saved, but this report's retry reminder could not be saved.");
}

TEST_F(HostedStatusFollowing, AnOldReminderThatCannotBeClearedIsReportedAndTheMarkStays) {
    makeSignedInState();
    hosted().recordHostedFailure(clip(), Stage::status);
    // The reminder file is replaced by a directory with something inside, because a plain remove
    // would succeed on a file or an empty directory.
    std::filesystem::remove(file("hosted-failure.json"));
    std::filesystem::create_directory(file("hosted-failure.json"));
    writeFile(file("hosted-failure.json") / "inside", "x");
    answerReportStatus("ready");
    hosted().watchHostedReport(clip(), linkFor(id(), "generating"));
    runUntilClipIdle();
    EXPECT_EQ(job(), "Your report is ready.");
    EXPECT_TRUE(marked());
    EXPECT_EQ(hosted().hostedError.value(), "Your report continued, but its old retry reminder could not be cleared.");
}

TEST_F(HostedStatusFollowing, AReminderSurvivesARestartOfTheState) {
    makeSignedInState();
    hosted().recordHostedFailure(clip(), Stage::report);
    state.reset();
    // The queue is drained after the first state is gone, so none of its leftover work runs into
    // the second one.
    queue.runUntilIdle();
    makeSignedInState();
    // A new reminder object reads the clip's folder, so the stage can only come from what was
    // written to disk.
    EXPECT_EQ(HostedFailureReminder(state->hostedConfiguration()->baseURL()).kept(capture.directory), Stage::report);
}

} // namespace
} // namespace zelvor::testing
