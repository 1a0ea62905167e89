// Invalidate, stop and clear: what each leaves behind and the teardown lines
// it writes.
#include "ZelvorCore/CorePrinters.hpp"
#include "ZelvorCore/EngineFixture.hpp"

#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// Takes the engine down in different states and compares the teardown lines it writes with the
// expected stages, in order. Invalidating ends the media side, stopping repeats that step and then
// stops the source, and clearing only empties the buffer so that recording can start over. One
// operation ID ties the lines of one engine's teardown together, and small helpers read it and
// other fields from the text. The queue runs only when a test lets it, which makes it possible to
// place a call between a sample's arrival and its handling.
constexpr double kFrame = 1.0 / 15;

using Stages = std::vector<std::string>;
// The lines that one invalidation writes. A stop invalidates as well, so after an explicit
// invalidate() this sequence appears twice.
const Stages kMediaStages{"mediaInvalidationStarted", "mediaInvalidated", "encoderInvalidated"};

// Joins the stages of several steps into one flat list, so that an expectation can be written step
// by step.
Stages concat(std::initializer_list<Stages> parts) {
    Stages out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Returns the value after a key, or an empty string if the key is absent. The search includes the
// space in front, so a key cannot match the end of a longer one. For scope the value starts 7
// characters after that space: 5 for the key, 1 for the space and 1 for the equals sign. On the
// last field no space follows, and substr then takes the rest of the line.
std::string field(const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

// Collects the distinct operation IDs. A line without one adds an empty string, so a set of size 1
// also shows that no line differs in this respect.
std::set<std::string> operations(const std::vector<std::string>& lines) {
    std::set<std::string> out;
    for (const auto& line : lines) out.insert(field(line, "operation"));
    return out;
}

PlatformError streamError(ScreenStreamError code) {
    return PlatformError(std::string(kScreenStreamErrorDomain), static_cast<long>(errorCode(code)), "stream");
}

TEST_F(EngineTest, InvalidateThenStopWritesEveryStageUnderOneOperation) {
    startRecording();
    playFrames(0.5);
    engine->invalidate();
    queue.runUntilIdle();
    EXPECT_EQ(platform->stream->calls, (std::vector<std::string>{"addOutput", "startCapture"}))
        << "the stream runs on until stop()";
    EXPECT_EQ(teardownStages(), kMediaStages);

    const auto stopped = stopEngine();
    ASSERT_TRUE(stopped.isSettled());
    EXPECT_FALSE(outcomeOf(stopped));
    EXPECT_EQ(teardownStages(),
              concat({kMediaStages, kMediaStages,
                      {"sourceStopStarted", "sourceStopFinished", "outputDetached", "engineStopFinished"}}));
    EXPECT_EQ(platform->stream->calls,
              (std::vector<std::string>{"addOutput", "startCapture", "stopCapture", "removeOutput"}));

    const auto lines = teardownLines();
    EXPECT_EQ(operations(lines).size(), 1u);
    for (const auto& line : lines) {
        EXPECT_EQ(field(line, "scope"), "engine") << line;
        EXPECT_EQ(field(line, "backend"), "screenCaptureKit") << line;
        // The stream backend has no such state to report and writes -1, while the screen input
        // test below sees real values in these fields.
        EXPECT_EQ(field(line, "source_running"), "-1") << line;
        EXPECT_EQ(field(line, "input_count"), "-1") << line;
        EXPECT_EQ(field(line, "had_engine"), "-1") << line;
        EXPECT_EQ(field(line, "error_domain"), "none") << line;
    }
    // Two invalidations write three lines each, so index 6 is the first line about the source.
    EXPECT_EQ(field(lines[6], "pending_encodes"), "-1") << "source stages count no frames";
}

// Which steps of stopping the stream fail, and the stages that must follow the media stages.
struct StreamStopCase {
    const char* name;
    bool stopFails;
    bool detachFails;
    Stages expected;
};

void PrintTo(const StreamStopCase& c, std::ostream* os) { *os << c.name; }

class StreamStop : public EngineTest, public ::testing::WithParamInterface<StreamStopCase> {};

// The errors are set before the start, then the whole stop runs. An error may show only in the
// line of the step that failed, so every line's error fields are checked.
TEST_P(StreamStop, LogsEachOutcomeAndFinishesAnyway) {
    const auto& c = GetParam();
    if (c.stopFails)
        platform->stream->stopError = std::make_exception_ptr(streamError(ScreenStreamError::connectionInterrupted));
    if (c.detachFails)
        platform->stream->detachError = std::make_exception_ptr(streamError(ScreenStreamError::internalFailure));
    startRecording();
    const auto stopped = stopEngine();
    ASSERT_TRUE(stopped.isSettled());
    EXPECT_FALSE(outcomeOf(stopped)) << "stop() never throws";
    EXPECT_EQ(teardownStages(), concat({kMediaStages, c.expected}));
    const auto lines = teardownLines();
    for (const auto& line : lines) {
        // The first word of a line is a six-character prefix and the event name; this cuts out the
        // name.
        const auto event = line.substr(6, line.find(' ') - 6);
        if (event == "sourceStopFailed") {
            EXPECT_EQ(field(line, "error_domain"), "Zelvornic.ScreenStream") << line;
            EXPECT_EQ(field(line, "error_code"), "-3805") << line;
        } else if (event == "outputDetachFailed") {
            EXPECT_EQ(field(line, "error_code"), "-3811") << line;
        } else {
            EXPECT_EQ(field(line, "error_domain"), "none") << line;
        }
    }
}

// A failed stop does not skip the detaching, and a failed detach does not skip the final line, so
// a teardown reaches its end in each row.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamStop,
    ::testing::Values(StreamStopCase{"clean", false, false,
                                     {"sourceStopStarted", "sourceStopFinished", "outputDetached", "engineStopFinished"}},
                      StreamStopCase{"stopFails", true, false,
                                     {"sourceStopStarted", "sourceStopFailed", "outputDetached", "engineStopFinished"}},
                      StreamStopCase{"bothFail", true, true,
                                     {"sourceStopStarted", "sourceStopFailed", "outputDetachFailed",
                                      "engineStopFinished"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, StopAfterAStartThatFailedBeforeAnySourceWritesTheMediaStagesOnly) {
    // The start fails while choosing the display, so there is no source to stop. The stop still
    // invalidates and writes its final line.
    preferredDisplay = 42;
    ASSERT_TRUE(startEngine());
    stopEngine();
    EXPECT_EQ(teardownStages(), concat({kMediaStages, {"engineStopFinished"}}));
    EXPECT_TRUE(platform->stream->calls.empty());
}

TEST_F(EngineTest, PendingSubmissionsShowInTheInvalidationLines) {
    encoder->answersAtOnce = false;
    startRecording();
    playFrames(2 * kFrame);
    ASSERT_EQ(encoder->pending(), 2u);
    stopEngine();
    const auto lines = teardownLines();
    ASSERT_GE(lines.size(), 3u);
    // The first two lines are written while both frames are still in the encoder; the third
    // follows the encoder's invalidation, after which nothing is pending.
    EXPECT_EQ(field(lines[0], "pending_encodes"), "2");
    EXPECT_EQ(field(lines[1], "pending_encodes"), "2");
    EXPECT_EQ(field(lines[2], "pending_encodes"), "0");
    EXPECT_TRUE(encoder->invalidated);
}

TEST_F(EngineTest, ASampleQueuedBeforeTheInvalidationIsStillTaken) {
    startRecording();
    queue.advance(kFrame);
    platform->stream->deliver(ScreenSample{ScreenFrameStatus::complete, queue.now(), picture()});
    // The queue has not run since the first sample arrived, so that sample is waiting when the
    // engine is invalidated. The one delivered afterwards must be ignored, which leaves a single
    // submission.
    engine->invalidate();
    platform->stream->deliver(ScreenSample{ScreenFrameStatus::complete, queue.now() + 0.01, picture()});
    queue.runUntilIdle();
    EXPECT_EQ(encoder->submissions.size(), 1u);
}

TEST_F(EngineTest, AnInvalidatedEngineIsFinishedForGood) {
    startRecording();
    playFrames(0.5);
    stopEngine();
    const auto reports = statuses.size();
    playFrames(0.5);
    // Three seconds is past the 2 s after which a source counts as stale, so a health timer that
    // was still alive would report here.
    queue.advance(3);
    EXPECT_EQ(statuses.size(), reports);
    EXPECT_EQ(encoder->sessionsMade.size(), 1u);

    engine->clear();
    queue.runUntilIdle();
    ASSERT_EQ(statuses.size(), reports + 1) << "a clear still reports";
    EXPECT_FALSE(lastStatus().running);
    EXPECT_EQ(lastStatus().bytes, 0);
    auto snapshot = takeSnapshot(30);
    ASSERT_TRUE(snapshot.isSettled());
    EXPECT_TRUE(outcomeOf(snapshot));
}

TEST_F(EngineTest, AClearOnAStillScreenCoversItAgainWithAKeyframeOfTheLatestImage) {
    startRecording();
    queue.advance(kFrame);
    completeFrame();
    stayStill(1.5);
    ASSERT_GT(lastStatus().bytes, 0);
    const double cleared = queue.now();
    engine->clear();
    queue.runUntilIdle();
    EXPECT_EQ(lastStatus().bytes, 0);
    EXPECT_EQ(lastStatus().seconds, 0);
    const auto submittedBefore = encoder->submissions.size();
    stayStill(0.5);
    // A still screen delivers no new picture after the clear, so the engine has to submit the
    // latest image again by itself. It does so once, as a forced keyframe, because a clip cannot
    // start without one.
    ASSERT_EQ(encoder->submissions.size(), submittedBefore + 1);
    EXPECT_TRUE(encoder->submissions.back().forceKeyframe);
    EXPECT_GE(submitted.back().seconds(), cleared);
    EXPECT_TRUE(encoder->submissions.back().frame == encoder->submissions.front().frame) << "the latest image";

    queue.advance(0.01);
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    EXPECT_GE(snapshot.result().frames.front().timestamp, cleared) << "nothing from before the clear";
}

TEST_F(EngineTest, AClearOnAChangingScreenStartsOverWithTheNextFrame) {
    startRecording();
    playFrames(1.0);
    const double cleared = queue.now();
    engine->clear();
    queue.runUntilIdle();
    // Also the index of the first submission after the clear, which must be a forced keyframe
    // since the frames it could build on are gone.
    const auto submittedBefore = encoder->submissions.size();
    playFrames(kFrame);
    ASSERT_GT(encoder->submissions.size(), submittedBefore);
    EXPECT_TRUE(encoder->submissions[submittedBefore].forceKeyframe);
    playFrames(0.5);
    queue.advance(0.01);
    auto snapshot = takeSnapshot(60);
    ASSERT_FALSE(outcomeOf(snapshot));
    EXPECT_GT(snapshot.result().frames.front().timestamp, cleared);
}

// The same teardown on the screen input backend, chosen before the test body starts recording.
class ScreenInputStopTest : public EngineTest {
public:
    ScreenInputStopTest() { configuration.backend = CaptureBackend::avFoundation; }
};

TEST_F(ScreenInputStopTest, StopHandsTheSourceItsStagesUnderTheSameOperation) {
    startRecording();
    platform->session->deliverFrame(queue.now());
    queue.runUntilIdle();
    const auto stopped = stopEngine();
    ASSERT_TRUE(stopped.isSettled());
    // This backend has no separate step for detaching the output, so that stage is absent.
    EXPECT_EQ(teardownStages(), concat({kMediaStages, {"sourceStopStarted", "sourceStopFinished", "engineStopFinished"}}));
    const auto lines = teardownLines();
    EXPECT_EQ(operations(lines).size(), 1u);
    EXPECT_EQ(field(lines[0], "backend"), "avFoundation");
    // Index 3 is the start of the source's stop, with the session running and its input attached;
    // index 4 is the end, when it no longer runs and has no outputs.
    EXPECT_EQ(field(lines[3], "source_running"), "1");
    EXPECT_EQ(field(lines[3], "input_count"), "1");
    EXPECT_EQ(field(lines[4], "source_running"), "0");
    EXPECT_EQ(field(lines[4], "output_count"), "0");
    EXPECT_FALSE(platform->session->running);
}

TEST_F(ScreenInputStopTest, InvalidationSilencesTheSessionAtOnce) {
    startRecording();
    engine->invalidate();
    // While the engine is recording, this notification ends it with a failure. After the
    // invalidation it must reach neither the stop handler nor any status.
    platform->session->post(Notification::didStopRunning);
    queue.runUntilIdle();
    EXPECT_TRUE(userStops.empty());
    for (const auto& status : statuses) EXPECT_FALSE(status.failure);
}

} // namespace
