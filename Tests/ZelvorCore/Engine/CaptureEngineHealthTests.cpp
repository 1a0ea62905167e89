// Screen intake and source health on virtual time: stale and unavailable
// sources, a stalled encoder, idle checkpoints, stream stops, and the screen
// input backend's interruptions and silences.
#include "ZelvorCore/CorePrinters.hpp"
#include "ZelvorCore/EngineFixture.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
using Kind = CaptureFailure::Kind;

namespace {

// Feeds the engine good, idle, missing and unusable screen samples on virtual time and checks
// which problems are merely reported and which end recording. The first group uses the fixture's
// stream; the tests built on ScreenInputEngineTest switch the backend and feed a session instead.
// A recoverable problem is reported once per episode, empties the recorded media and needs a
// complete frame, submitted as a keyframe, to start again. A terminal one leaves the last status
// not running and carrying the failure. Time limits are noticed by a periodic tick, so tests probe
// just before and just after each limit.
constexpr double kFrame = 1.0 / 15;

// The domain and the code are those of a real stream error, and the tests choose only the code.
// The failure kind they expect follows from that code, not from the fixed text.
ErrorInfo streamError(ScreenStreamError code) {
    return ErrorInfo{std::string(kScreenStreamErrorDomain), static_cast<long>(errorCode(code)), "stream stopped"};
}

TEST_F(EngineTest, AStaleSourceIsReportedOnceAndItsMediaDropped) {
    startRecording();
    playFrames(1.0);
    ASSERT_GT(lastStatus().bytes, 0);
    // The limit is noticed by a tick and not at the instant it passes. At 2.1 s nothing is
    // reported yet; at 2.35 s a tick must have seen it.
    queue.advance(2.1);
    EXPECT_TRUE(reportedFailures().empty()) << "current for 2 s after the last frame";
    queue.advance(0.25);
    EXPECT_EQ(reportedFailures(),
              std::vector<CaptureFailure>{CaptureFailure("Zelvornic.Capture", 104, Kind::sourceUnavailable,
                                                         "The screen is not delivering current frames.")});
    EXPECT_EQ(lastStatus().bytes, 0);
    EXPECT_FALSE(lastStatus().sourceAvailable);
    EXPECT_TRUE(lastStatus().running) << "reported, not terminal";
    // Three more silent seconds would exceed the limit again, but they belong to the same episode
    // and must not add a second report.
    queue.advance(3.0);
    EXPECT_EQ(reportedFailures().size(), 1u);

    // The next frame ends the episode and starts over with a keyframe.
    const auto submittedBefore = encoder->submissions.size();
    completeFrame();
    ASSERT_EQ(encoder->submissions.size(), submittedBefore + 1);
    EXPECT_TRUE(encoder->submissions.back().forceKeyframe);
}

TEST_F(EngineTest, AnEncoderThatAnswersNothingEndsTheEngineAfterFiveSeconds) {
    encoder->answersAtOnce = false;
    startRecording();
    queue.advance(kFrame);
    completeFrame();
    // The time passes as a still but available screen. Plain silence would meet the 2 s stale
    // limit long before the encoder's five seconds were up.
    stayStill(5.0);
    EXPECT_TRUE(lastStatus().running);
    // Leaves room for the tick that notices the limit: 5.0 s still passes and 5.3 s does not.
    stayStill(0.3);
    EXPECT_FALSE(lastStatus().running);
    EXPECT_EQ(lastStatus().failure,
              CaptureFailure("Zelvornic.Capture", 107, Kind::sourceUnavailable,
                             "The video encoder stopped returning frames. Rewind will retry."));
    EXPECT_EQ(encoder->submissions.size(), 1u) << "no checkpoint while the first frame is still pending";
}

TEST_F(EngineTest, AStillScreenGetsAKeyframeCheckpointEverySecond) {
    startRecording();
    queue.advance(kFrame);
    completeFrame();
    const double first = submitted.at(0).seconds();
    stayStill(3.6);
    // The first frame and three checkpoints. Steps are at least one second long, so a fourth
    // checkpoint could not come before 4.0 s, and only 3.6 s have passed.
    ASSERT_EQ(submitted.size(), 4u);
    double previous = first;
    for (std::size_t i = 1; i < submitted.size(); ++i) {
        EXPECT_TRUE(encoder->submissions[i].forceKeyframe) << "a checkpoint is always a keyframe";
        const double step = submitted[i].seconds() - previous;
        EXPECT_GE(step, 1.0 - 1e-6);
        // A checkpoint falls due after one second but waits for a tick, so the step may grow by
        // 0.25 s and a frame period, to about 1.32 s.
        EXPECT_LT(step, 1.0 + 0.25 + kFrame);
        previous = submitted[i].seconds();
    }
    // Between checkpoints the last frame is stretched over the still screen.
    const auto& status = lastStatus();
    EXPECT_TRUE(status.sourceAvailable);
    EXPECT_GT(status.seconds, 3.0);
    EXPECT_GT(status.healthySourceSeconds, 3.0) << "an idle, available source stays healthy";
}

TEST_F(EngineTest, WhileTheScreenChangesNoCheckpointIsSubmitted) {
    startRecording();
    playFrames(3.0);
    ASSERT_EQ(submitted.size(), 45u);
    // Only the very first submission is forced. Changing frames arrive far more often than once a
    // second, so no checkpoint falls due.
    ASSERT_EQ(encoder->forcedKeyframes(), std::vector<std::size_t>{0});
}

TEST_F(EngineTest, ACheckpointWaitsForTheEncoderWhileAKeyframeIsAwaited) {
    encoder->answersAtOnce = false;
    startRecording();
    queue.advance(kFrame);
    completeFrame();
    // Longer than the one-second checkpoint interval, so a checkpoint would have been submitted
    // here if the first keyframe were not still pending.
    stayStill(1.5);
    EXPECT_EQ(encoder->submissions.size(), 1u);
    encoder->answerAll();
    queue.runUntilIdle();
    // The checkpoint is overdue by now and goes out soon after the answer. The one after it needs
    // another full second, so 0.9 s leaves room for exactly one.
    stayStill(0.9);
    EXPECT_EQ(encoder->submissions.size(), 2u) << "then checkpoints follow as usual";
}

// Pairs a frame status that carries no image with the failure code the engine is expected to
// report for it.
struct UnavailableStatusCase {
    ScreenFrameStatus status;
    std::int64_t code;
};

// The result also becomes part of a test name, so it must contain only letters and digits.
// Anything other than blank or suspended is named Stopped.
const char* statusName(ScreenFrameStatus status) {
    return status == ScreenFrameStatus::blank ? "Blank" : status == ScreenFrameStatus::suspended ? "Suspended" : "Stopped";
}

void PrintTo(const UnavailableStatusCase& c, std::ostream* os) { *os << statusName(c.status) << " reported as " << c.code; }

class UnavailableFrameStatus : public EngineTest, public ::testing::WithParamInterface<UnavailableStatusCase> {};

TEST_P(UnavailableFrameStatus, IsReportedOnceAndForgetsTheImage) {
    const auto c = GetParam();
    startRecording();
    playFrames(1.0);
    queue.advance(kFrame);
    deliver(c.status);
    queue.advance(kFrame);
    // The same status a second time, still within the episode, which must not produce a second
    // report.
    deliver(c.status);
    EXPECT_EQ(reportedCodes(), std::vector<std::int64_t>{c.code});
    EXPECT_EQ(reportedFailures()[0].message, "The screen capture source is temporarily unavailable.");
    EXPECT_EQ(lastStatus().bytes, 0);

    // An idle sample cannot restart the history (nor is it reported again
    // within the episode); a complete one does, with a keyframe.
    const auto submittedBefore = encoder->submissions.size();
    queue.advance(kFrame);
    idleFrame();
    EXPECT_EQ(encoder->submissions.size(), submittedBefore);
    EXPECT_EQ(reportedCodes(), std::vector<std::int64_t>{c.code});
    queue.advance(kFrame);
    completeFrame();
    ASSERT_EQ(encoder->submissions.size(), submittedBefore + 1);
    EXPECT_TRUE(encoder->submissions.back().forceKeyframe);
    // Half a second is enough for the throttled status to be due again. It also keeps the new run
    // near 0.5 s, whereas a run that still counted the first second would be well above the 0.7 s
    // bound.
    queue.advance(0.5);
    completeFrame();
    EXPECT_LT(lastStatus().healthySourceSeconds, 0.7) << "a fresh healthy run";
    EXPECT_GT(lastStatus().bytes, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, UnavailableFrameStatus,
                         ::testing::Values(UnavailableStatusCase{ScreenFrameStatus::blank, 101},
                                           UnavailableStatusCase{ScreenFrameStatus::suspended, 102},
                                           UnavailableStatusCase{ScreenFrameStatus::stopped, 103}),
                         [](const auto& info) {
                             // The std::string in the middle is needed because two C strings
                             // cannot be added. A resulting name is BlankReportedAs101.
                             return statusName(info.param.status) + std::string("ReportedAs") + std::to_string(info.param.code);
                         });

TEST_F(EngineTest, AnUnusableSampleIsReported) {
    startRecording();
    playFrames(0.5);
    queue.advance(kFrame);
    // The status says complete but the image is null, so the engine cannot rely on the status
    // alone. The sample goes straight to the stream, and the queue must then be run by hand.
    platform->stream->deliver(ScreenSample{ScreenFrameStatus::complete, queue.now(), nullptr});
    queue.runUntilIdle();
    EXPECT_EQ(reportedCodes(), std::vector<std::int64_t>{106});
    EXPECT_EQ(reportedFailures()[0].message, "The screen did not deliver a usable current image.");
    EXPECT_EQ(lastStatus().bytes, 0);
}

TEST_F(EngineTest, AnUnavailableDisplayIsReportedOnceAndRecordingResumesAfterwards) {
    startRecording();
    playFrames(1.0);
    sourceAvailable = false;
    // Frames keep arriving for the whole two seconds, so the report comes from the display being
    // unavailable and not from a stale source.
    playFrames(2.0);
    EXPECT_EQ(reportedCodes(), std::vector<std::int64_t>{105});
    EXPECT_EQ(reportedFailures()[0].message, "The selected screen is unavailable.");
    EXPECT_EQ(lastStatus().bytes, 0);
    EXPECT_TRUE(lastStatus().running);

    sourceAvailable = true;
    playFrames(2.0);
    EXPECT_GT(lastStatus().bytes, 0);
    EXPECT_EQ(reportedCodes().size(), 1u);
}

TEST_F(EngineTest, ScreenAccessIsAskedAtMostOncePerSecond) {
    startRecording();
    playFrames(3.0);
    // The 45 frames delivered in three seconds lead to three or four checks, so access is not
    // asked for each frame.
    EXPECT_GE(accessChecks, 3);
    EXPECT_LE(accessChecks, 4);
}

TEST_F(EngineTest, LostScreenAccessEndsTheEngine) {
    startRecording();
    playFrames(0.5);
    screenAccess = false;
    // Access is checked at most once a second, so the loss may go unnoticed for a while. A full
    // second of frames gives the next check time to happen.
    playFrames(1.0);
    EXPECT_FALSE(lastStatus().running);
    EXPECT_EQ(lastStatus().failure, CaptureFailure("Zelvornic.ScreenStream", -3801, Kind::permission,
                                                   "The screen cannot be captured: the X display is not reachable."));
    EXPECT_TRUE(userStops.empty());
}

TEST_F(EngineTest, AnImageOfTheWrongSizeEndsTheEngine) {
    startRecording();
    platform->stream->deliver(
        ScreenSample{ScreenFrameStatus::complete, queue.now(), VideoFrame::allocate(kWidth / 2, kHeight / 2)});
    queue.runUntilIdle();
    EXPECT_FALSE(lastStatus().running);
    EXPECT_EQ(lastStatus().failure, CaptureFailure("ZelvorCore.CaptureError", 0, Kind::other,
                                                   "Screen capture returned an unexpected video format."));
}

TEST_F(EngineTest, AUserStopReportedTwiceCallsTheHandlerOnce) {
    startRecording();
    playFrames(0.5);
    platform->stream->reportStop(streamError(ScreenStreamError::userStopped));
    // Reported again before the queue runs, so the second stop is already on its way when the
    // first one is handled.
    platform->stream->reportStop(streamError(ScreenStreamError::userStopped));
    queue.runUntilIdle();
    ASSERT_EQ(userStops.size(), 1u);
    EXPECT_EQ(userStops[0].kind, Kind::userStopped);
    EXPECT_FALSE(lastStatus().running);
    EXPECT_EQ(lastStatus().failure, userStops[0]);
}

TEST_F(EngineTest, AStreamThatEndsByItselfEndsTheEngineWithoutAUserStop) {
    startRecording();
    playFrames(0.5);
    platform->stream->reportStop(streamError(ScreenStreamError::connectionInterrupted));
    queue.runUntilIdle();
    // An interrupted connection ends the engine just as a user stop does, but the handler for user
    // stops must stay silent and the failure is classed as transient.
    EXPECT_TRUE(userStops.empty());
    EXPECT_FALSE(lastStatus().running);
    EXPECT_EQ(lastStatus().failure->kind, Kind::transient);
    EXPECT_EQ(lastStatus().bytes, 0);
}

// The screen input backend.
class ScreenInputEngineTest : public EngineTest {
public:
    // Set in the constructor so that the backend is already chosen when the test body calls
    // startRecording.
    ScreenInputEngineTest() { configuration.backend = CaptureBackend::avFoundation; }

    // Takes the timestamp from the caller instead of the queue, so that a test on the shifted
    // clock can stamp frames with that clock.
    void inputFrame(double time) {
        platform->session->deliverFrame(time);
        queue.runUntilIdle();
    }
    void inputFrames(double seconds, double interval = kFrame) {
        // The small margin absorbs the rounding from repeated addition, which could otherwise let
        // one frame too many through. With it, 5 * kFrame gives five frames.
        for (double t = 0; t + 1e-9 < seconds; t += interval) {
            queue.advance(interval);
            inputFrame(queue.now());
        }
    }
};

// The two pauses lie on either side of the interruption limit: frames 0.4 s apart still count as
// continuous and frames 0.7 s apart do not.
struct InterruptionCase {
    double pause;
    bool interrupted;
};

void PrintTo(const InterruptionCase& c, std::ostream* os) { *os << c.pause << " s apart" << (c.interrupted ? ", interrupted" : ", continuous"); }

class InputInterruption : public ScreenInputEngineTest, public ::testing::WithParamInterface<InterruptionCase> {};

TEST_P(InputInterruption, FramesFarApartRecordAGapAndAKeyframe) {
    const auto c = GetParam();
    startRecording();
    inputFrames(5 * kFrame);
    // The time of the fifth frame, since inputFrames moves the clock before each delivery and not
    // after the last.
    const double before = MediaTime::fromSeconds(queue.now()).seconds();
    queue.advance(c.pause);
    const double after = MediaTime::fromSeconds(queue.now()).seconds();
    inputFrame(queue.now());
    ASSERT_EQ(encoder->submissions.size(), 6u);
    // Five frames came before the pause, so index 5 is the one that ends it. It is forced to a
    // keyframe only if the pause counts as an interruption.
    EXPECT_EQ(encoder->submissions[5].forceKeyframe, c.interrupted);

    queue.advance(0.01); // the trigger comes after the last frame
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    const auto clip = snapshot.result();
    if (!c.interrupted) {
        EXPECT_TRUE(clip.gaps.empty());
        return;
    }
    ASSERT_EQ(clip.gaps.size(), 1u);
    const double first = clip.frames.front().timestamp;
    EXPECT_EQ(clip.gaps[0].reason, "Capture was interrupted.");
    // The last frame still covers its own period, so the gap starts one period after it. A pause
    // of 0.7 s therefore leaves a gap of about 0.633 s.
    EXPECT_NEAR(clip.gaps[0].startSeconds, before + kFrame - first, 1e-6);
    EXPECT_NEAR(clip.gaps[0].endSeconds, after - first, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Table, InputInterruption,
                         ::testing::Values(InterruptionCase{0.7, true}, InterruptionCase{0.4, false}),
                         [](const auto& info) {
                             // Milliseconds keep the decimal point out of the test name, as in
                             // InterruptedAfter700Milliseconds.
                             return (info.param.interrupted ? "InterruptedAfter" : "ContinuousAfter") +
                                    std::to_string(static_cast<int>(info.param.pause * 1000)) + "Milliseconds";
                         });

TEST_F(ScreenInputEngineTest, AnInputThatDeliversNothingEndsTheEngineAfterTwoSeconds) {
    startRecording();
    // The limit for the first frame is two seconds and must be exceeded, so the engine is still
    // running at exactly 2.0 s and has ended one tick later.
    queue.advance(2.0);
    EXPECT_TRUE(lastStatus().running);
    queue.advance(0.25);
    EXPECT_FALSE(lastStatus().running);
    EXPECT_EQ(lastStatus().failure, CaptureFailure("ZelvorCore.CaptureError", 0, Kind::other,
                                                   "Screen capture did not deliver current frames."));
}

TEST_F(ScreenInputEngineTest, AfterAClearTheFirstFrameIsAwaitedAgain) {
    startRecording();
    inputFrames(1.0);
    engine->clear();
    queue.runUntilIdle();
    // The wait is measured from the clear, not from the start. The second of frames delivered
    // before it does not count as having a first frame.
    const double cleared = queue.now();
    queue.advanceTo(cleared + 2.0);
    EXPECT_TRUE(lastStatus().running);
    queue.advance(0.25);
    EXPECT_FALSE(lastStatus().running);
    EXPECT_EQ(lastStatus().failure->message, "Screen capture did not deliver current frames.");
}

TEST_F(ScreenInputEngineTest, ASilentInputIsReportedOnceAndStartsANewHistory) {
    startRecording();
    inputFrames(1.0);
    ASSERT_GT(lastStatus().bytes, 0);
    // Silence after frames have arrived is recoverable: it is reported and the engine keeps
    // running. Only an input that has yet to deliver its first frame ends it.
    queue.advance(2.5);
    EXPECT_EQ(reportedFailures(),
              std::vector<CaptureFailure>{CaptureFailure("Zelvornic.Capture", 1, Kind::sourceUnavailable,
                                                         "The screen is not delivering current frames.")});
    EXPECT_EQ(lastStatus().bytes, 0);
    EXPECT_TRUE(lastStatus().running);
    queue.advance(2.0);
    EXPECT_EQ(reportedFailures().size(), 1u);

    const auto submittedBefore = encoder->submissions.size();
    inputFrames(1.0);
    EXPECT_GT(encoder->submissions.size(), submittedBefore);
    // The old submission count is the index of the first submission after the silence, which opens
    // the new history.
    EXPECT_TRUE(encoder->submissions[submittedBefore].forceKeyframe);
    EXPECT_GT(lastStatus().bytes, 0);
}

TEST_F(ScreenInputEngineTest, LostScreenAccessEndsTheEngineAndIsRecordedInTheGate) {
    startRecording();
    inputFrames(0.5);
    screenAccess = false;
    // Slightly more than a second, so that the once-a-second access check is sure to fall within
    // it.
    inputFrames(1.2);
    EXPECT_FALSE(lastStatus().running);
    ASSERT_TRUE(lastStatus().failure);
    // This backend reports lost access under its own code, where the stream backend uses -3801.
    // The permission kind is the same for both.
    EXPECT_EQ(lastStatus().failure->code, -11836);
    EXPECT_EQ(lastStatus().failure->kind, Kind::permission);
    // The session's stop that follows is the consequence, not a new failure.
    platform->session->post(Notification::didStopRunning);
    queue.runUntilIdle();
    EXPECT_TRUE(userStops.empty());
}

TEST_F(ScreenInputEngineTest, AStoppedSessionIsAUserStopReportedOnce) {
    startRecording();
    inputFrames(0.5);
    platform->session->post(Notification::didStopRunning);
    platform->session->post(Notification::wasInterrupted);
    queue.runUntilIdle();
    ASSERT_EQ(userStops.size(), 1u);
    // The session gives no error with its stop, so the kind differs from the stream's userStopped,
    // yet the same handler is called. The interruption posted next must not call it again.
    EXPECT_EQ(userStops[0].kind, Kind::unclassifiedStop);
    EXPECT_FALSE(lastStatus().running);
}

TEST_F(ScreenInputEngineTest, AFrameMoreThanFiveSecondsAfterTheLastStartsANewHealthyRun) {
    mediaQueue = &shifted;
    startRecording();
    // Stands in for inputFrames because the frames need stamps from the shifted clock, while the
    // queue still has to advance for ticks to run.
    const auto playInput = [&](double seconds) {
        for (double t = 0; t + 1e-9 < seconds; t += kFrame) {
            queue.advance(kFrame);
            inputFrame(shifted.now());
        }
    };
    playInput(3.0);
    EXPECT_GT(lastStatus().healthySourceSeconds, 2.4);
    // The queue was busy for six seconds: no tick ran to notice the silence,
    // and the next frame is the first thing the engine sees.
    shifted.skip(6);
    inputFrame(shifted.now());
    playInput(1.0);
    EXPECT_TRUE(reportedFailures().empty()) << "no tick saw the silence";
    EXPECT_LE(lastStatus().healthySourceSeconds, 1.0 + 1e-6) << "the run before the break does not count";
    // The last report may be half a second old, so after one second of new frames the run may read
    // as little as about 0.43 s.
    EXPECT_GT(lastStatus().healthySourceSeconds, 0.4);
}

TEST_F(ScreenInputEngineTest, ADroppedFrameIsAGap) {
    startRecording();
    inputFrames(0.5);
    // No time passes between the last frame and the drop, so both have the same time. The eight
    // frames span seven periods, which puts the end of the gap about 0.467 s after the first
    // frame.
    const double dropped = queue.now();
    platform->session->deliverDrop();
    queue.runUntilIdle();
    inputFrames(0.5);
    queue.advance(0.01); // the trigger comes after the last frame
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    const auto clip = snapshot.result();
    ASSERT_EQ(clip.gaps.size(), 1u);
    EXPECT_EQ(clip.gaps[0].reason, "Screen capture dropped a frame.");
    EXPECT_NEAR(clip.gaps[0].endSeconds, dropped - clip.frames.front().timestamp, 1e-6);
}

} // namespace
