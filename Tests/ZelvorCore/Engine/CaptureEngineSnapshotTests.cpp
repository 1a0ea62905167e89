// The engine's snapshot: which frames, where it ends, the gaps it carries and
// why it refuses.
#include "ZelvorCore/CorePrinters.hpp"
#include "ZelvorCore/EngineFixture.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
using Kind = CaptureFailure::Kind;

namespace {

// Runs the engine on a queue whose clock moves only when a test advances it, so timestamps and
// deadlines can be worked out in advance. A test starts recording, plays pictures through a
// scripted encoder, moves the clock to the moment of the save and takes a snapshot. It checks the
// task's outcome first, because only a task without an error has a clip to read. The later tests
// repeat the main cases with the screen input backend, whose frames arrive through a session
// instead of a stream. Frames are spaced by this constant, one fifteenth of a second.
constexpr double kFrame = 1.0 / 15;

// Turns a snapshot's outcome into one string, so that a single comparison covers the exception
// type, the code and the text. The prefix matters: the same sentence can arrive as a CaptureError
// or as a CaptureFailure with a code, and the tests tell them apart. The std::exception handler
// comes last because handlers are tried in order and it would also take derived types.
std::string refusal(const Task<CaptureSnapshot>& snapshot) {
    const auto error = outcomeOf(snapshot);
    if (!error) return "no refusal";
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError& e) {
        return "CaptureError: " + e.localizedDescription();
    } catch (const CaptureFailure& e) {
        return "CaptureFailure " + std::to_string(e.code) + ": " + e.message;
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

// Sends a time through MediaTime and back, so that an expected value carries the same rounding as
// a frame's timestamp. The exact comparison with a frame time further down depends on it.
double quantized(double seconds) { return MediaTime::fromSeconds(seconds).seconds(); }

TEST_F(EngineTest, BeforeAnyKeyframeTheSnapshotIsWarmingUp) {
    // No frame is ever a keyframe, not even a forced one. The first refusal comes with nothing
    // played, the second after a second of frames that cannot start a clip, and both read as
    // warming up.
    encoder->keyframeRule = [](std::size_t, bool) { return false; };
    startRecording();
    auto empty = takeSnapshot(30);
    EXPECT_EQ(refusal(empty),
              "CaptureError: The replay buffer is warming up. Wait for a few seconds and try again.");
    playFrames(1.0);
    auto still = takeSnapshot(30);
    EXPECT_EQ(refusal(still),
              "CaptureError: The replay buffer is warming up. Wait for a few seconds and try again.");
}

TEST_F(EngineTest, AnIntervalWithoutAKeyframeHasNoDecodableFrames) {
    // Only the very first frame is a keyframe. The save comes about 3.01 s into the recording and
    // asks for 1 s, so the interval opens near 2.01 s, long after that keyframe. A keyframe does
    // exist, which is why the refusal differs from warming up.
    encoder->keyframeRule = [](std::size_t index, bool) { return index == 0; };
    startRecording();
    playFrames(3.0);
    queue.advance(0.01);
    auto snapshot = takeSnapshot(1.0);
    EXPECT_EQ(refusal(snapshot), "CaptureError: No decodable frames are available in the requested interval.");
}

TEST_F(EngineTest, TheClipStartsAtTheFirstKeyframeOfTheRequestedInterval) {
    startRecording();
    playFrames(4.0);
    // Puts the trigger just after the last frame, so that the strict comparison with the trigger
    // below can hold.
    queue.advance(0.01);
    const double trigger = queue.now();
    auto snapshot = takeSnapshot(2.0);
    ASSERT_FALSE(outcomeOf(snapshot));
    const auto clip = snapshot.result();
    EXPECT_TRUE(clip.frames.front().isKeyframe);
    EXPECT_GE(clip.frames.front().timestamp, trigger - 2.0);
    // With the trigger near 4.01 s the interval opens near 2.01 s. One keyframe a second means the
    // first usable one comes before 3.01 s, so the clip may be up to a second shorter than
    // requested but never starts early.
    EXPECT_LT(clip.frames.front().timestamp, trigger - 2.0 + 1.0) << "keyframes come every second";
    EXPECT_LT(clip.frames.back().timestamp, trigger);
    EXPECT_EQ(clip.source, (CaptureSource{"display", kDisplay, kWidth, kHeight}));
    EXPECT_EQ(clip.diagnostics.environment.osVersion, "6.1.0");
    EXPECT_TRUE(clip.gaps.empty());
}

TEST_F(EngineTest, ATriggerAfterTheLastFrameEndsTheClipAtThatFrame) {
    startRecording();
    playFrames(1.0);
    const double lastFrame = quantized(queue.now());
    queue.advance(0.5); // still current: a changing source is stale only after 2 s
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    const auto clip = snapshot.result();
    // The last frame counts as shown for one frame period. The clip therefore ends 1/15 s after
    // it, and of the 0.5 s up to the trigger about 0.433 s stays uncovered.
    EXPECT_NEAR(clip.end, lastFrame + kFrame, 1e-6);
    EXPECT_NEAR(clip.endedBeforeTrigger, 0.5 - kFrame, 1e-6);
}

TEST_F(EngineTest, OnAStillScreenTheClipCoversTheImageUpToTheTrigger) {
    startRecording();
    queue.advance(kFrame);
    completeFrame();
    // 2.3 s is longer than the 2.0 s checkpoint interval that the start tests accept, so at least
    // one checkpoint joins the first image.
    stayStill(2.3);
    queue.advance(0.1);
    const double trigger = queue.now();
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    const auto clip = snapshot.result();
    // Unlike the changing screen above, a screen reported as idle is known to be unchanged, so the
    // clip runs to the trigger and not just one frame period past its last frame.
    EXPECT_NEAR(clip.end, trigger, 1e-9);
    EXPECT_NEAR(clip.endedBeforeTrigger, 0, 1e-9);
    EXPECT_GE(clip.frames.size(), 2u) << "the image and its checkpoints";
    for (const auto& f : clip.frames) EXPECT_TRUE(f.isKeyframe);
}

TEST_F(EngineTest, AGapThatBeganBeforeTheClipStartsAtZeroAndOneBeforeItIsLeftOut) {
    startRecording();
    playFrames(kFrame); // F0, a keyframe
    // F1 is dropped by the encoder: a gap long before the clip.
    encoder->answersAtOnce = false;
    playFrames(kFrame);
    encoder->answer(1, ErrorInfo{kEncoderErrorDomain, -5, "dropped"});
    queue.runUntilIdle();
    encoder->answersAtOnce = true;
    playFrames(1.0);
    // X goes in flight, then Y; X comes back dropped a little after Y's
    // time, so its gap began before Y. Y is a keyframe and starts the clip.
    encoder->answersAtOnce = false;
    // The index that the next submission, X, will get; Y follows at x + 1.
    const std::size_t x = encoder->submissions.size();
    // X is a keyframe only if the engine forces it, while Y always is one. The lambda copies x
    // because the encoder keeps the rule.
    encoder->keyframeRule = [x](std::size_t index, bool forced) { return forced || index == x + 1; };
    playFrames(kFrame);
    playFrames(kFrame);
    const double y = quantized(queue.now());
    // Both frames must have reached the encoder, since the answers below address them by index.
    ASSERT_EQ(encoder->submissions.size(), x + 2);
    queue.advance(0.03);
    encoder->answer(x, ErrorInfo{kEncoderErrorDomain, -5, "dropped"});
    encoder->answer(x + 1);
    queue.runUntilIdle();
    const double dropped = queue.now();

    // The trigger is now 0.04 s after Y. Asking for 0.05 s puts the start 0.01 s before Y, while X
    // lies a whole frame period, 0.067 s, before Y and so outside.
    queue.advance(0.01);
    auto snapshot = takeSnapshot(0.05); // the requested start lies between X and Y
    ASSERT_FALSE(outcomeOf(snapshot)) << refusal(snapshot);
    const auto clip = snapshot.result();
    ASSERT_EQ(clip.frames.size(), 1u);
    EXPECT_DOUBLE_EQ(clip.frames[0].timestamp, y);
    ASSERT_EQ(clip.gaps.size(), 1u) << "the early gap is left out";
    EXPECT_EQ(clip.gaps[0].reason, "The hardware encoder dropped a frame.");
    EXPECT_EQ(clip.gaps[0].startSeconds, 0);
    // Times in a gap count from the clip's first frame. The gap began before Y, so its start is
    // cut to 0, and it ends when the drop was answered, about 0.03 s after Y.
    EXPECT_NEAR(clip.gaps[0].endSeconds, dropped - y, 1e-6);
}

TEST_F(EngineTest, AGapPastTheClipEndIsCutAtTheEnd) {
    startRecording();
    queue.advance(kFrame);
    completeFrame();
    // The first checkpoint of the still screen cannot be encoded: its gap
    // reaches one frame period past the checkpoint, beyond what the clip
    // covers when the snapshot comes right after it.
    encoder->refuses = [](std::size_t index) { return index == 1; };
    const std::size_t submittedBefore = encoder->submissions.size();
    // Steps of 0.01 s, well below a frame period, stop the clock close to the moment the
    // checkpoint is submitted. The refused submission is counted too, which is what ends the loop.
    while (encoder->submissions.size() == submittedBefore) {
        queue.advance(0.01);
        idleFrame();
    }
    const double checkpoint = submitted.back().seconds();
    queue.advance(0.02);
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot)) << refusal(snapshot);
    const auto clip = snapshot.result();
    // These two bounds make sure the case is the intended one: the clip ends inside the gap, after
    // the checkpoint but before the gap's own end 0.067 s later.
    ASSERT_LT(clip.end, checkpoint + kFrame);
    ASSERT_GT(clip.end, checkpoint);
    ASSERT_EQ(clip.gaps.size(), 1u);
    EXPECT_EQ(clip.gaps[0].reason, "Video encoding failed.");
    const double first = clip.frames.front().timestamp;
    EXPECT_NEAR(clip.gaps[0].startSeconds, checkpoint - first, 1e-6);
    EXPECT_DOUBLE_EQ(clip.gaps[0].endSeconds, clip.end - first);
    // The refused checkpoint is reported once as a failure, yet the snapshot still succeeds with
    // the image recorded before it.
    EXPECT_EQ(reportedFailures(),
              std::vector<CaptureFailure>{CaptureFailure::classify(CaptureError::status("Video encoding", -12))});
}

TEST_F(EngineTest, ASnapshotOfAnUnavailableDisplayDiscardsTheBufferedVideo) {
    startRecording();
    playFrames(1.0);
    sourceAvailable = false;
    auto snapshot = takeSnapshot(30);
    EXPECT_EQ(refusal(snapshot), "CaptureFailure 1: The screen is not delivering current frames.");
    // The refusal also empties the ring, so old video cannot be saved later as if it were current.
    // The status handler receives its own failure, code 105, while the caller sees code 1.
    EXPECT_EQ(lastStatus().bytes, 0);
    EXPECT_EQ(reportedCodes(), std::vector<std::int64_t>{105});
}

TEST_F(EngineTest, ASnapshotAfterLostAccessCarriesTheTerminalFailure) {
    startRecording();
    playFrames(1.0);
    screenAccess = false;
    auto snapshot = takeSnapshot(30);
    const auto error = outcomeOf(snapshot);
    ASSERT_TRUE(error);
    const auto failure = CaptureFailure::classify(error);
    EXPECT_EQ(failure.kind, Kind::permission);
    EXPECT_EQ(failure.code, -3801);
    // Lost access ends the engine, whereas an unavailable display only costs the buffered video.
    EXPECT_FALSE(lastStatus().running);
}

TEST_F(EngineTest, TheSnapshotFlushesTheEncoderFirst) {
    encoder->answersAtOnce = false;
    startRecording();
    playFrames(5 * kFrame);
    queue.advance(0.01);
    auto snapshot = takeSnapshot(30);
    ASSERT_FALSE(outcomeOf(snapshot)) << refusal(snapshot);
    // Nothing has been answered before the save, so the ring is still empty and the flush has to
    // bring the frames in. Of the five frame periods played, three frames were in the encoder.
    EXPECT_EQ(snapshot.result().frames.size(), 3u) << "the three frames in flight";
}

TEST_F(EngineTest, ASaveWhoseEncoderNeverFlushesFailsAtItsDeadlineAndRecordingGoesOn) {
    startRecording();
    playFrames(1.0);
    encoder->flushHangs = true;
    const double asked = queue.now();
    auto hung = takeSnapshot(30);
    EXPECT_FALSE(hung.isSettled());

    // The queue is not held: frames keep entering the ring and a later save
    // whose flush comes back is answered while the first one still waits.
    const auto submittedBefore = encoder->submissions.size();
    playFrames(1.0);
    EXPECT_GT(encoder->submissions.size(), submittedBefore);
    // Only flushes asked for from here on come back; the first one stays held, as the unsettled
    // task below shows.
    encoder->flushHangs = false;
    queue.advance(0.01);
    auto later = takeSnapshot(30);
    ASSERT_TRUE(later.isSettled());
    ASSERT_FALSE(outcomeOf(later)) << refusal(later);
    EXPECT_FALSE(hung.isSettled());

    const double deadline = asked + CaptureEngine::kSnapshotFlushSeconds;
    // The condition looks one step ahead, so the clock never reaches the deadline inside the loop.
    // Playing frames on the way keeps the source from going stale, which would put a failure in
    // the status.
    while (queue.now() + kFrame < deadline) {
        queue.advance(kFrame);
        completeFrame();
    }
    EXPECT_FALSE(hung.isSettled());
    queue.advanceTo(deadline + 1e-3);
    ASSERT_TRUE(hung.isSettled());
    EXPECT_EQ(refusal(hung), "CaptureError: The video encoder did not finish the latest frames in time. Try saving again.");
    EXPECT_TRUE(lastStatus().running);
    // A missed deadline fails that one save and leaves no failure on the engine.
    EXPECT_FALSE(lastStatus().failure);

    // The flush that comes back after its deadline answers nothing twice.
    for (auto& answered : encoder->heldFlushes) answered();
    queue.runUntilIdle();
    EXPECT_EQ(refusal(hung), "CaptureError: The video encoder did not finish the latest frames in time. Try saving again.");
}

TEST_F(EngineTest, AStopDuringAHungFlushFinishesAtOnce) {
    startRecording();
    playFrames(1.0);
    encoder->flushHangs = true;
    auto hung = takeSnapshot(30);
    ASSERT_FALSE(hung.isSettled());
    auto stopped = stopEngine();
    ASSERT_TRUE(stopped.isSettled()) << "the stop does not queue behind the flush";
    EXPECT_FALSE(outcomeOf(stopped));
    EXPECT_TRUE(encoder->invalidated);
    // No time has passed since the save, so this lands on its deadline. By then the save must have
    // ended with an error, although the encoder is gone and its flush never came back.
    queue.advance(CaptureEngine::kSnapshotFlushSeconds);
    ASSERT_TRUE(hung.isSettled());
    EXPECT_TRUE(outcomeOf(hung));
}

// Runs the engine on the screen input backend. The constructor sets it, so it is in place before a
// test body starts recording.
class ScreenInputSnapshotTest : public EngineTest {
public:
    ScreenInputSnapshotTest() { configuration.backend = CaptureBackend::avFoundation; }
    // Plays frames through the session one period apart and lets the queue finish after each, so
    // no two frames are handled together.
    void inputFrames(double seconds) {
        // The small margin absorbs the rounding error that builds up in t. For 2.0 s it gives
        // exactly 30 frames; without it a sum just below 2.0 could add another.
        for (double t = 0; t + 1e-9 < seconds; t += kFrame) {
            queue.advance(kFrame);
            platform->session->deliverFrame(queue.now());
            queue.runUntilIdle();
        }
    }
};

TEST_F(ScreenInputSnapshotTest, TakesTheRecentFrames) {
    startRecording();
    inputFrames(2.0);
    queue.advance(0.01);
    auto snapshot = takeSnapshot(30);
    ASSERT_FALSE(outcomeOf(snapshot)) << refusal(snapshot);
    // The request is longer than the recording, so all 30 frames played are in the clip.
    EXPECT_EQ(snapshot.result().frames.size(), 30u);
}

TEST_F(ScreenInputSnapshotTest, AnInputThatIsNotDeliveringIsRefused) {
    startRecording();
    inputFrames(1.0);
    queue.advance(2.1); // silent, and not yet noticed by a tick
    auto snapshot = takeSnapshot(30);
    // The snapshot finds the silence itself. The stream backend gives the same sentence as
    // CaptureFailure 1, but here it is a CaptureError.
    EXPECT_EQ(refusal(snapshot), "CaptureError: The screen is not delivering current frames.");
}

TEST_F(ScreenInputSnapshotTest, AnEngineThatEndedRefusesWithItsFailure) {
    startRecording();
    inputFrames(1.0);
    platform->session->post(Notification::didStopRunning);
    queue.runUntilIdle();
    auto snapshot = takeSnapshot(30);
    // The session stopping by itself ends the engine with a failure, and later snapshots repeat
    // that failure.
    EXPECT_EQ(refusal(snapshot), "CaptureFailure 1: Screen capture stopped. Resume explicitly when ready.");
}

TEST_F(ScreenInputSnapshotTest, AnEngineThatIsNotRecordingSaysSo) {
    startRecording();
    inputFrames(1.0);
    stopEngine();
    auto snapshot = takeSnapshot(30);
    // A requested stop leaves no failure to repeat, so the snapshot gets the general answer with
    // code 0.
    EXPECT_EQ(refusal(snapshot), "CaptureFailure 0: Rewind is not recording.");
}

} // namespace
