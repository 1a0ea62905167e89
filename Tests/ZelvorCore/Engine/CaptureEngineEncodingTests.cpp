// The encode path: frames in flight, encoder failures, keyframe discipline,
// stale outputs and the status reports, on virtual time.
#include "ZelvorCore/CorePrinters.hpp"
#include "ZelvorCore/EngineFixture.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
using Kind = CaptureFailure::Kind;

namespace {

// Drives the engine on a manual clock: a test moves the queue, delivers a screen frame, and then
// reads what reached the encoder, what the status reports said and what a snapshot holds. Clearing
// answersAtOnce holds the encoder's outputs back until the test answers them, and the queue must
// run afterwards before their effect can be read. Configuration, clock and hooks are set before
// startRecording. GoogleTest builds a fresh fixture for each test, so counts and submission
// indexes start from zero.
constexpr double kFrame = 1.0 / 15;

TEST_F(EngineTest, EncodedFramesFillTheRingAndTheStatusReportsThem) {
    startRecording();
    playFrames(3.0);
    EXPECT_EQ(encoder->submissions.size(), 45u);
    const auto& status = lastStatus();
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(status.sourceAvailable);
    EXPECT_FALSE(status.failure);
    // The newest report can be half a second and a frame behind the end: 3.0 - 0.5 - 0.067 is
    // about 2.43, hence the lower bound of 2.4.
    EXPECT_GT(status.seconds, 2.4);
    EXPECT_LE(status.seconds, 3.0 + 1e-9);
    // The same allowance in bytes: 2.4 s at 15 frames per second is 36 frames, counted at 1000
    // bytes each.
    EXPECT_GE(status.bytes, 36 * 1000);
    EXPECT_GT(status.healthySourceSeconds, 2.3);

    // Throttled: about one report every half second, never more.
    EXPECT_LE(statuses.size(), 1u + 7u);

    queue.advance(0.01); // the trigger comes after the last frame
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    const auto clip = snapshot.result();
    ASSERT_EQ(clip.frames.size(), 45u);
    EXPECT_TRUE(clip.frames.front().isKeyframe);
    EXPECT_TRUE(encoder->submissions.front().forceKeyframe);
    // Starts at 1 because each frame is compared with the one before it. The last frame has no
    // successor, so its duration is left unchecked.
    for (std::size_t i = 1; i < clip.frames.size(); ++i) {
        EXPECT_GT(clip.frames[i].timestamp, clip.frames[i - 1].timestamp);
        EXPECT_NEAR(clip.frames[i - 1].duration, kFrame, 1e-6);
    }
}

TEST_F(EngineTest, AtMostThreeFramesAreInFlightAndDroppedFramesAreAGap) {
    encoder->answersAtOnce = false;
    startRecording();
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        queue.advance(kFrame);
        // The conversion to MediaTime and back gives the expected times the same rounding as a
        // media timestamp.
        times.push_back(MediaTime::fromSeconds(queue.now()).seconds());
        completeFrame();
    }
    ASSERT_EQ(encoder->submissions.size(), 3u) << "the fourth and fifth frames are dropped, not queued";
    // Answering is not enough by itself: the queue has to run before the engine sees the outputs
    // and has room for the next frame, which becomes the fourth submission.
    encoder->answerAll();
    queue.runUntilIdle();
    queue.advance(kFrame);
    completeFrame();
    EXPECT_EQ(encoder->submissions.size(), 4u);

    queue.advance(0.01); // the trigger comes after the last frame
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    const auto clip = snapshot.result();
    EXPECT_EQ(clip.frames.size(), 4u);
    ASSERT_EQ(clip.gaps.size(), 1u);
    // One frame period ending at each drop, merged into one gap.
    EXPECT_EQ(clip.gaps[0].reason, "Screen capture dropped a frame.");
    // Gap times count from the first frame in the clip. The drops fall 3 and 4 periods after it
    // and each covers the period before it, so the merged gap runs from 2 to 4 periods, about
    // 0.133 s to 0.267 s.
    EXPECT_NEAR(clip.gaps[0].startSeconds, times[3] - kFrame - times[0], 1e-6);
    EXPECT_NEAR(clip.gaps[0].endSeconds, times[4] - times[0], 1e-6);
}

// Pairs a frame rate with the number of consecutive failures that ends the engine. Both rows of
// the table amount to two seconds of frames: 30 at 15 and 120 at 60.
struct FailureLimitCase {
    int framesPerSecond;
    int limit;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureLimitCase& c, std::ostream* os) { *os << c.limit << " failures at " << c.framesPerSecond << " frames per second"; }

class EncoderFailureLimit : public EngineTest, public ::testing::WithParamInterface<FailureLimitCase> {};

TEST_P(EncoderFailureLimit, EndsTheEngineAtTheLimitAndReportsEveryFailureBefore) {
    const auto c = GetParam();
    configuration.framesPerSecond = c.framesPerSecond;
    encoder->answersAtOnce = false;
    startRecording();
    const ErrorInfo status{kEncoderErrorDomain, -5, "I/O error"};
    const auto dropReport = CaptureFailure::classify(CaptureError::status("Hardware encoder dropped a frame", -5));
    // Every submission fails: the frames' and the health tick's re-submissions alike.
    std::size_t answered = 0;
    // The bound of four times the limit makes an engine that never stops fail at the assertion
    // below instead of looping forever.
    for (int i = 0; i < 4 * c.limit && lastStatus().running; ++i) {
        queue.advance(1.0 / c.framesPerSecond);
        completeFrame();
        // A step may add no submission or several, because health ticks can submit too. `answered`
        // is the index of the first one not yet answered, which is the one that follows the
        // previous drop.
        if (answered < encoder->submissions.size()) {
            EXPECT_TRUE(encoder->submissions[answered].forceKeyframe) << "the first submission after a drop";
        }
        // Answers everything outstanding, so the in-flight limit does not hold back the next frame
        // and each submission counts as one failure.
        for (; answered < encoder->submissions.size(); ++answered) encoder->answer(answered, status);
        queue.runUntilIdle();
    }
    ASSERT_FALSE(lastStatus().running);
    const auto failures = reportedFailures();
    ASSERT_EQ(failures.size(), static_cast<std::size_t>(c.limit));
    // The last entry is left out because it is the terminal failure. With a limit of 30 there are
    // 29 drop reports, and the thirtieth failure is reported as the stopped encoder instead.
    for (std::size_t i = 0; i + 1 < failures.size(); ++i) ASSERT_EQ(failures[i], dropReport) << "failure " << i + 1;
    EXPECT_EQ(failures.back(), CaptureFailure("Zelvornic.Capture", 107, Kind::sourceUnavailable,
                                              "The video encoder stopped returning frames. Rewind will retry."));
    EXPECT_EQ(encoder->submissions.size(), static_cast<std::size_t>(c.limit));
}

INSTANTIATE_TEST_SUITE_P(Table, EncoderFailureLimit,
                         ::testing::Values(FailureLimitCase{15, 30}, FailureLimitCase{60, 120}),
                         [](const auto& info) {
                             // Parameterized test names may hold only letters, digits and
                             // underscores, so the values are joined without spaces, as in
                             // 30FailuresAt15FramesPerSecond.
                             return std::to_string(info.param.limit) + "FailuresAt" +
                                    std::to_string(info.param.framesPerSecond) + "FramesPerSecond";
                         });

TEST_F(EngineTest, AGoodFrameResetsTheFailureCount) {
    encoder->answersAtOnce = false;
    startRecording();
    const ErrorInfo status{kEncoderErrorDomain, -5, "I/O error"};
    // Failures 0 to 19 make a run of 20, frame 20 succeeds, and 21 to 39 make a run of 19. The
    // total of 39 is above the limit of 30, so the test passes only if the good frame resets the
    // count.
    for (int i = 0; i < 40; ++i) {
        queue.advance(kFrame);
        completeFrame();
        const bool good = i == 20;
        encoder->answer(encoder->submissions.size() - 1, good ? std::nullopt : std::optional<ErrorInfo>(status));
        queue.runUntilIdle();
    }
    EXPECT_TRUE(lastStatus().running) << "never 30 failures in a row";
}

TEST_F(EngineTest, AfterADropOnlyAKeyframeReopensTheRing) {
    // The second output is dropped; then the encoder ignores the keyframe
    // request and sends none until `reopen`.
    int outputs = 0;
    // Counts outputs rather than submissions. The first one passes and opens the ring, the second
    // is turned into an error, and later ones pass again.
    outputFailure = [&](const VideoSampleBuffer&) -> std::optional<ErrorInfo> {
        return ++outputs == 2 ? std::optional<ErrorInfo>(ErrorInfo{"Test", -12, "dropped"}) : std::nullopt;
    };
    const double reopen = kStartTime + 0.5;
    // The unnamed argument is ignored, which is how this encoder disregards a keyframe request.
    // Frame 7 lies at 0.467 s and frame 8 at 0.533 s, so frame 8 is the first keyframe after the
    // drop.
    encoder->keyframeRule = [&](std::size_t index, bool) {
        return index == 0 || encoder->submissions[index].presentationTime.seconds() >= reopen;
    };
    startRecording();
    playFrames(1.0);
    ASSERT_GT(encoder->submissions.size(), 3u);
    EXPECT_TRUE(encoder->submissions[2].forceKeyframe) << "the submission after a drop asks for a keyframe";

    queue.advance(0.01); // the trigger comes after the last frame
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    const auto clip = snapshot.result();
    ASSERT_GE(clip.frames.size(), 2u);
    EXPECT_NEAR(clip.frames[0].timestamp, kStartTime + kFrame, 1e-6);
    EXPECT_GE(clip.frames[1].timestamp, reopen) << "nothing between the drop and the next keyframe";
    EXPECT_TRUE(clip.frames[1].isKeyframe);
    EXPECT_GT(clip.frames.size(), 5u) << "non-keyframes are taken again after it";
}

// Only the status code of the hook's error shows up in the report: -12 is kept, while the "Test"
// domain and the "refused" text give way to the usual wording for a dropped frame.
TEST_F(EngineTest, AnOutputTheHookTurnsIntoADropCountsAsAFailure) {
    int calls = 0;
    outputFailure = [&](const VideoSampleBuffer&) -> std::optional<ErrorInfo> {
        return ++calls == 2 ? std::optional<ErrorInfo>(ErrorInfo{"Test", -12, "refused"}) : std::nullopt;
    };
    startRecording();
    playFrames(3 * kFrame);
    EXPECT_EQ(reportedFailures(),
              std::vector<CaptureFailure>{
                  CaptureFailure::classify(CaptureError::status("Hardware encoder dropped a frame", -12))});
    EXPECT_TRUE(encoder->submissions[2].forceKeyframe);
}

TEST_F(EngineTest, OutputsFromBeforeAClearAreIgnored) {
    encoder->answersAtOnce = false;
    startRecording();
    playFrames(2 * kFrame);
    ASSERT_EQ(encoder->submissions.size(), 2u);
    // The queue runs before the answers are given, so the clear has taken effect by the time the
    // two old outputs arrive. Answering first would test ordinary outputs instead.
    engine->clear();
    queue.runUntilIdle();
    encoder->answerAll();
    queue.runUntilIdle();
    EXPECT_EQ(lastStatus().bytes, 0);
    EXPECT_EQ(lastStatus().seconds, 0);

    queue.advance(kFrame);
    completeFrame();
    ASSERT_EQ(encoder->submissions.size(), 3u);
    // The ring is empty after the clear, so the next submission must be a keyframe for anything to
    // be recorded again.
    EXPECT_TRUE(encoder->submissions[2].forceKeyframe);
    encoder->answerAll();
    queue.runUntilIdle();
    queue.advance(0.01); // the trigger comes after the last frame
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    EXPECT_EQ(snapshot.result().frames.size(), 1u);
}

TEST_F(EngineTest, ATimeEqualToTheEncoderHighWaterMovesOneNanosecondLater) {
    startRecording();
    queue.advance(0.1);
    completeFrame();
    // Copied by value, since `submitted` grows later and a reference into it could dangle.
    const MediaTime first = submitted.at(0);
    // The clear keeps the latest image; the next tick re-submits it as a
    // keyframe at its own time, which the encoder has already been given.
    engine->clear();
    queue.runUntilIdle();
    queue.advance(0.25);
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[1].timescale, 1'000'000'000);
    EXPECT_GT(submitted[1].seconds(), first.seconds());
    // The step is one nanosecond, but the difference of two doubles is rounded, so the check
    // allows anything above zero and below two.
    EXPECT_LT(submitted[1].seconds() - first.seconds(), 2e-9);
    EXPECT_TRUE(encoder->submissions[1].forceKeyframe);

    queue.advance(0.01); // the trigger comes after the last frame
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    // The clear discarded the first submission's output, so only the re-submitted image is left.
    EXPECT_EQ(snapshot.result().frames.size(), 1u);
    EXPECT_TRUE(snapshot.result().gaps.empty()) << "a shift below a millisecond is no gap";
}

TEST_F(EngineTest, AnEncoderTimeThatCannotMoveLaterEndsTheEngineWithATimingProblem) {
    // Far along the host clock no later time fits a nanosecond timescale.
    mediaQueue = &shifted;
    // A signed 64-bit count of nanoseconds ends near 9.22e9 seconds. At 9.3e9 the time no longer
    // fits that timescale, so the one-nanosecond step of the previous test is not available.
    shifted.skip(9.3e9);
    startRecording();
    queue.advance(0.1);
    deliver(ScreenFrameStatus::complete, shifted.now());
    ASSERT_EQ(submitted.size(), 1u);
    // The clear keeps the latest image; the next tick re-submits it at the
    // time the encoder already has.
    engine->clear();
    queue.runUntilIdle();
    queue.advance(0.25);
    EXPECT_EQ(submitted.size(), 1u) << "nothing is submitted at a time that is not later";
    EXPECT_FALSE(lastStatus().running);
    EXPECT_EQ(lastStatus().failure, CaptureFailure("Zelvornic.Capture", 107, Kind::sourceUnavailable,
                                                   "Recording hit a timing problem. Rewind will retry."));
    EXPECT_TRUE(encoder->invalidated);
}

TEST_F(EngineTest, AnOlderImageStampedAtTheNewestImagesTimeIsDropped) {
    encoder->answersAtOnce = false;
    // Makes each output a keyframe, so an image missing from the clip was refused for its time and
    // not because the ring was waiting for a keyframe.
    encoder->keyframeRule = [](std::size_t, bool) { return true; };
    startRecording();
    queue.advance(kFrame);
    completeFrame();
    queue.advance(kFrame);
    completeFrame();
    ASSERT_EQ(encoder->submissions.size(), 2u);
    // The first image comes back stamped at the second one's time.
    const auto late = encoder->answerStampedAt(0, encoder->submissions[1].presentationTime);
    queue.runUntilIdle();
    encoder->answer(1);
    queue.runUntilIdle();

    queue.advance(0.01); // the trigger comes after the last frame
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    const auto clip = snapshot.result();
    ASSERT_EQ(clip.frames.size(), 1u);
    // Both images carry the same timestamp, so only the payload buffer can tell which of them was
    // kept.
    EXPECT_NE(clip.frames[0].payload.buffer, late) << "the second image's time shows the second image";
    EXPECT_EQ(clip.frames[0].timestamp, encoder->submissions[1].presentationTime.seconds());
}

TEST_F(EngineTest, TheFirstCompleteFrameRaisesTheAcceptedTimeAndLaterFramesDoNot) {
    encoder->answersAtOnce = false;
    encoder->keyframeRule = [](std::size_t, bool) { return true; };
    startRecording();
    queue.advance(kFrame);
    completeFrame();
    const MediaTime first = encoder->submissions.at(0).presentationTime;
    // One millisecond in the units of this timescale: a timescale of 1'000'000'000 gives 1'000'000
    // units.
    const std::int64_t millisecond = first.timescale / 1000;
    // Nothing stamped before the first image enters the ring.
    encoder->answerStampedAt(0, MediaTime{first.value - millisecond, first.timescale});
    queue.runUntilIdle();
    // A later image leaves the floor where it was: a frame stamped between
    // the two images is still taken.
    queue.advance(kFrame);
    completeFrame();
    // The second image comes about 67 ms after the first, so one millisecond past the first is
    // above the floor but well before the second image.
    const MediaTime between{first.value + millisecond, first.timescale};
    encoder->answerStampedAt(1, between);
    queue.runUntilIdle();

    queue.advance(0.01); // the trigger comes after the last frame
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    const auto clip = snapshot.result();
    // The output stamped a millisecond early was refused and the one stamped between the images
    // was taken, which leaves exactly one frame.
    ASSERT_EQ(clip.frames.size(), 1u);
    EXPECT_EQ(clip.frames[0].timestamp, between.seconds());
}

TEST_F(EngineTest, AfterATerminalFailureOnlyAClearStillReports) {
    encoder->answersAtOnce = false;
    startRecording();
    playFrames(2 * kFrame);
    screenAccess = false;
    queue.advance(1.0); // the next unthrottled access check
    ASSERT_FALSE(lastStatus().running);
    const auto terminal = lastStatus().failure;
    ASSERT_TRUE(terminal);
    EXPECT_EQ(terminal->kind, Kind::permission);
    EXPECT_EQ(terminal->code, -3801);
    EXPECT_TRUE(encoder->invalidated);

    // Access is given back and both frames and time move on, so an unchanged report count shows
    // that the engine does not recover by itself once it has ended.
    const auto reported = statuses.size();
    screenAccess = true;
    playFrames(1.0);
    queue.advance(2.0);
    EXPECT_EQ(statuses.size(), reported) << "samples, outputs and ticks are ignored";

    engine->clear();
    queue.runUntilIdle();
    ASSERT_EQ(statuses.size(), reported + 1);
    // The report after the clear repeats the terminal failure: clearing drops history but neither
    // forgets the failure nor restarts the engine.
    EXPECT_EQ(lastStatus().failure, terminal);
    EXPECT_FALSE(lastStatus().running);
}

} // namespace
