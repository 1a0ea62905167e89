/*
 * Drives AVScreenSource against a scripted fake session and checks the calls it makes, how start
 * and stop settle, the failures handed to the engine and the teardown log lines. Session work
 * waits in sessionQueue, while frames, drops and failures wait in media, so a test can look at the
 * state between posting and running. The fixture shares the fake's state and the stop gate with
 * the source; through them a test scripts the session, posts notifications and reads the terminal
 * failure. Deliveries show up in the fixture's vectors only after media has been run.
 */
#include "ZelvorCore/Engine/AVScreenSource.hpp"
#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorCore/FakeScreenInputSession.hpp"
#include "ZelvorPlatform/Async/Cancellation.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace zelvor;
using Kind = CaptureFailure::Kind;
using Notification = ScreenInputSession::Notification;
using zelvor::testing::FakeSession;
using zelvor::testing::FakeSessionState;

namespace {

// A queue the test runs by hand: nothing happens until it says so.
class ManualJobs {
public:
    ExecutorRef queue() { return queue_.ref(); }
    // Runs jobs until none is left, including those the jobs post.
    void runAll() { queue_.runUntilIdle(); }
    // Jobs posted but not yet run; shows that a delivery was queued instead of handled on the
    // spot.
    std::size_t pending() { return queue_.pendingCount(); }

private:
    ManualQueue queue_;
};

// The outcome of a settled task: null on success.
std::exception_ptr outcomeOf(const Task<>& task) {
    // result() rethrows what the task failed with. Catching everything keeps the exception's own
    // type, which CaptureFailure::classify needs later. Call this on a settled task only.
    try {
        task.result();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// errorCode turns the enumerator into the number the tables spell out: deviceNotConnected becomes
// -11814, so a failure built from this error can be compared with a literal one.
ErrorInfo inputError(ScreenInputError code) {
    return {std::string(kScreenInputErrorDomain), static_cast<long>(errorCode(code)), "The display went away."};
}

// What a stop or an interruption is expected to become when it is reported. The start table and
// the notification table both compare against it, message included.
const CaptureFailure kSessionStopped("Zelvornic.AVFoundation", 1, Kind::unclassifiedStop,
                                     "Screen capture stopped. Resume explicitly when ready.");

// The handlers hold a plain pointer to the fixture, so a source made here must not call them after
// the test has ended.
class AVScreenSourceTest : public ::testing::Test {
protected:
    // Can be called after the session or the gate has been scripted: the source gets the same
    // shared objects the test has already changed.
    std::shared_ptr<AVScreenSource> makeSource() {
        AVScreenSource::Parameters parameters;
        parameters.displayID = 7;
        parameters.width = 1920;
        parameters.height = 1246;
        parameters.fps = 15;
        parameters.mediaQueue = media.queue();
        parameters.stopGate = gate;
        parameters.handlers.onSample = [this](std::shared_ptr<const VideoFrame> frame) {
            sampleTimes.push_back(frame->presentationTime);
        };
        parameters.handlers.onFailure = [this](const CaptureFailure& failure) { failures.push_back(failure); };
        parameters.handlers.onDrop = [this] { ++drops; };
        // The source owns the FakeSession, but that object works on the shared state. The test can
        // therefore still read calls and post notifications when the source has been destroyed.
        return AVScreenSource::create(std::move(parameters),
                                      {std::make_unique<FakeSession>(session), sessionQueue.queue()});
    }

    // Starts the source and runs its session queue; the start's outcome.
    std::exception_ptr start(AVScreenSource& source) {
        // start() only queues its work, so the task cannot settle until the session queue is run.
        // Null means success, which is why callers write ASSERT_FALSE for a start that should
        // work.
        const auto started = source.start();
        sessionQueue.runAll();
        EXPECT_TRUE(started.isSettled());
        // An unsettled task also gives null here and would look like a success; the expectation
        // above makes the test fail in that case.
        return started.isSettled() ? outcomeOf(started) : nullptr;
    }

    // Writes to logSink under "recorder-teardown", the same name the tests pass to messages() to
    // read the lines back.
    CaptureTeardownLog teardownLog() {
        return CaptureTeardownLog::begin(CaptureBackend::avFoundation, CaptureTeardownScope::engine,
                                         Logger(logSink, "recorder-teardown"));
    }

    // For tests that only need the teardown done. Those that check the state between the request
    // and the teardown call source.stop() themselves.
    void stop(AVScreenSource& source) {
        const auto stopped = source.stop(teardownLog());
        sessionQueue.runAll();
        EXPECT_TRUE(stopped.isSettled());
    }

    // Leaves out the first calls, usually the ones the start made, so that a teardown can be
    // compared on its own. The index must not exceed the number of calls recorded.
    std::vector<std::string> callsSince(std::size_t from) const {
        return {session->calls.begin() + static_cast<std::ptrdiff_t>(from), session->calls.end()};
    }

    ManualJobs sessionQueue;
    ManualJobs media;
    std::shared_ptr<FakeSessionState> session = std::make_shared<FakeSessionState>();
    std::shared_ptr<AVSourceStopGate> gate = std::make_shared<AVSourceStopGate>();
    std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
    std::vector<double> sampleTimes;
    std::vector<CaptureFailure> failures;
    int drops = 0;
};

} // namespace

TEST_F(AVScreenSourceTest, StartConfiguresTheSessionAndRunsIt) {
    auto source = makeSource();
    const auto started = source->start();
    EXPECT_TRUE(session->calls.empty()) << "configuration runs on the session queue only";

    sessionQueue.runAll();
    // The order is part of the check. The observer comes first, so a notification raised while
    // startRunning is at work already has a listener; the start failure table relies on that.
    EXPECT_EQ(session->calls, (std::vector<std::string>{"addObserver", "addScreenInput", "addVideoOutput",
                                                        "setSampleDelegate", "startRunning"}));
    ASSERT_TRUE(session->input);
    EXPECT_EQ(session->input->displayID, 7u);
    EXPECT_EQ(session->input->framesPerSecond, 15);
    EXPECT_TRUE(session->input->capturesCursor);
    EXPECT_FALSE(session->input->capturesMouseClicks);
    ASSERT_TRUE(session->output);
    EXPECT_EQ(session->output->width, 1920);
    EXPECT_EQ(session->output->height, 1246);
    EXPECT_TRUE(session->output->alwaysDiscardsLateFrames);
    EXPECT_TRUE(session->running);
    ASSERT_TRUE(started.isSettled());
    EXPECT_FALSE(outcomeOf(started));
}

TEST_F(AVScreenSourceTest, FramesAndDropsReachTheEngineOnItsQueue) {
    auto source = makeSource();
    ASSERT_FALSE(start(*source));
    session->deliverFrame(10.0);
    session->deliverDrop();
    session->deliverFrame(10.5);
    EXPECT_TRUE(sampleTimes.empty());
    // Two frames and one drop make three waiting jobs. Nothing has reached the handlers yet, and
    // running the queue then gives the times 10.0 and 10.5 and a drop count of 1.
    EXPECT_EQ(media.pending(), 3u);

    media.runAll();
    EXPECT_EQ(sampleTimes, (std::vector<double>{10.0, 10.5}));
    EXPECT_EQ(drops, 1);
}

struct StartFailureCase {
    const char* name;
    // Applied to the fake's state before the source is made, so the whole start sees it.
    std::function<void(FakeSessionState&)> script;
    CaptureFailure expected; // the start's error as the engine classifies it
    bool reportedToEngine;   // the failure also reached the failure handler
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class AVScreenSourceStartFailure : public AVScreenSourceTest, public ::testing::WithParamInterface<StartFailureCase> {};

// A failed start can surface in two places, the start's own task and the failure handler. Each row
// says what the first must hold and whether the second hears of it too.
TEST_P(AVScreenSourceStartFailure, FailsTheStart) {
    const auto& c = GetParam();
    c.script(*session);
    auto source = makeSource();
    const auto outcome = start(*source);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(CaptureFailure::classify(outcome), c.expected);

    // Failure reports wait on this queue. Without running it, the rows that expect no report would
    // pass even if one had been posted.
    media.runAll();
    if (c.reportedToEngine)
        EXPECT_EQ(failures, std::vector<CaptureFailure>{c.expected});
    else
        EXPECT_TRUE(failures.empty());
}

// In the first three rows the session refuses a step, so the error comes out of the start task
// alone. In the last two a notification arrives during the start, and the same failure goes both
// to the task and to the handler.
INSTANTIATE_TEST_SUITE_P(
    Table, AVScreenSourceStartFailure,
    ::testing::Values(
        StartFailureCase{"noInput", [](FakeSessionState& s) { s.acceptsInput = false; },
                         CaptureFailure("Zelvornic.ScreenInput", -11814, Kind::sourceUnavailable,
                                        "The display to record is not available."),
                         false},
        StartFailureCase{
            "noOutput", [](FakeSessionState& s) { s.acceptsOutput = false; },
            CaptureFailure("ZelvorCore.CaptureError", 0, Kind::other, "Screen capture output is unavailable."), false},
        StartFailureCase{"notRunning", [](FakeSessionState& s) { s.runsWhenStarted = false; },
                         CaptureFailure("ZelvorCore.CaptureError", 0, Kind::other, "Screen capture could not start."),
                         false},
        StartFailureCase{
            "runtimeErrorWhileStarting",
            [](FakeSessionState& s) {
                // The fake still accepts its input and output here, so it is the notification that
                // makes the start fail.
                s.postedWhileStarting = {
                    {Notification::runtimeError, inputError(ScreenInputError::deviceNotConnected)}};
            },
            CaptureFailure("Zelvornic.ScreenInput", -11814, Kind::sourceUnavailable, "The display went away."), true},
        StartFailureCase{"stoppedWhileStarting",
                         [](FakeSessionState& s) {
                             // A stop carries no error of its own, so the start fails with the
                             // general stop failure.
                             s.postedWhileStarting = {{Notification::didStopRunning, {}}};
                         },
                         kSessionStopped, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Both jobs are queued before either runs. The stop request already counts when the start's job
// gets its turn, so that job gives up before it touches the session.
TEST_F(AVScreenSourceTest, AStopBeforeTheStartWorkRanCancelsTheStart) {
    auto source = makeSource();
    const auto started = source->start();
    const auto stopped = source->stop(teardownLog());
    sessionQueue.runAll();

    ASSERT_TRUE(started.isSettled());
    // A start overtaken by a stop ends as a cancellation, not as a capture failure, so callers can
    // tell the two apart.
    EXPECT_THROW(started.result(), CancellationError);
    EXPECT_TRUE(stopped.isSettled());
    // Untouched by the start; the teardown still runs its steps.
    EXPECT_EQ(session->calls, (std::vector<std::string>{"stopRunning", "removeAllInputs", "removeAllOutputs"}));
}

struct RunningNotificationCase {
    const char* name;
    Notification notification;
    // Empty for the rows in which the notification arrives without an error.
    std::optional<ErrorInfo> error;
    CaptureFailure expected;
};

void PrintTo(const RunningNotificationCase& c, std::ostream* os) { *os << c.name; }

class AVScreenSourceNotification : public AVScreenSourceTest,
                                   public ::testing::WithParamInterface<RunningNotificationCase> {};

// Posts to a session that is already running. The failure handed to the engine and the one kept by
// the gate must be the same.
TEST_P(AVScreenSourceNotification, ReachesTheEngineClassified) {
    const auto& c = GetParam();
    auto source = makeSource();
    ASSERT_FALSE(start(*source));
    session->post(c.notification, c.error);
    EXPECT_TRUE(failures.empty()) << "failures are handed over on the engine's queue";
    media.runAll();
    EXPECT_EQ(failures, std::vector<CaptureFailure>{c.expected});
    EXPECT_EQ(gate->terminalFailure(), c.expected);
}

// Recognised codes keep the message that came with the error. Others keep their domain and code
// but get the general text: POSIX error 5 stays 5, yet "Input/output error" is replaced. A runtime
// error without any details falls back to the ZelvorCore.CaptureError domain with code 0.
INSTANTIATE_TEST_SUITE_P(
    Table, AVScreenSourceNotification,
    ::testing::Values(
        RunningNotificationCase{
            "lostDisplay", Notification::runtimeError, inputError(ScreenInputError::deviceWasDisconnected),
            CaptureFailure("Zelvornic.ScreenInput", -11808, Kind::sourceUnavailable, "The display went away.")},
        RunningNotificationCase{"accessRevoked", Notification::runtimeError,
                                ErrorInfo{"Zelvornic.ScreenInput", -11836, "No access."},
                                CaptureFailure("Zelvornic.ScreenInput", -11836, Kind::permission, "No access.")},
        RunningNotificationCase{"foreignError", Notification::runtimeError,
                                ErrorInfo{"POSIXErrorDomain", 5, "Input/output error"},
                                CaptureFailure("POSIXErrorDomain", 5, Kind::unclassifiedStop,
                                               "Screen capture stopped. Resume explicitly when ready.")},
        RunningNotificationCase{"noError", Notification::runtimeError, std::nullopt,
                                CaptureFailure("ZelvorCore.CaptureError", 0, Kind::unclassifiedStop,
                                               "Screen capture stopped. Resume explicitly when ready.")},
        RunningNotificationCase{"stopped", Notification::didStopRunning, std::nullopt, kSessionStopped},
        RunningNotificationCase{"interrupted", Notification::wasInterrupted, std::nullopt, kSessionStopped}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop that comes after an unavailable source counts as its consequence. If it were reported
// too, the engine would get a second failure, one that ends the recording intent although the
// first does not.
TEST_F(AVScreenSourceTest, TheStopThatFollowsALostDisplayIsNotReportedAgain) {
    auto source = makeSource();
    ASSERT_FALSE(start(*source));
    session->post(Notification::runtimeError, inputError(ScreenInputError::deviceWasDisconnected));
    session->post(Notification::didStopRunning);
    media.runAll();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind, Kind::sourceUnavailable);
    EXPECT_FALSE(failures[0].endsRecordingIntent());
}

TEST_F(AVScreenSourceTest, NothingIsReportedOnceTheStopBegan) {
    auto source = makeSource();
    ASSERT_FALSE(start(*source));
    // stop() marks the gate right away, on the calling thread, while the teardown still waits in
    // the session queue. Whatever the session posts in between is already ignored.
    const auto stopped = source->stop(teardownLog());
    // The teardown has not run yet; the gate already answers.
    session->post(Notification::runtimeError, inputError(ScreenInputError::deviceWasDisconnected));
    session->post(Notification::wasInterrupted);
    sessionQueue.runAll(); // the session's own did-stop-running comes here
    media.runAll();
    EXPECT_TRUE(stopped.isSettled());
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(gate->terminalFailure());
}

// The denial reaches the gate directly, not through a notification. Recording it calls no handler,
// so failures stays empty, and the stop that follows neither gets reported nor replaces it.
TEST_F(AVScreenSourceTest, ARecordedPermissionDenialSilencesTheStopItCauses) {
    auto source = makeSource();
    ASSERT_FALSE(start(*source));
    const CaptureFailure denied("Zelvornic.ScreenInput", -11836, Kind::permission, "No access.");
    gate->recordPermissionDenied(denied);
    session->post(Notification::didStopRunning);
    media.runAll();
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(gate->terminalFailure(), denied);
}

// The start asks the gate as well as the session: a denial that is already recorded becomes the
// start's own error, even though the fake would have run.
TEST_F(AVScreenSourceTest, APermissionDenialRecordedBeforeTheStartFailsIt) {
    const CaptureFailure denied("Zelvornic.ScreenInput", -11836, Kind::permission, "No access.");
    gate->recordPermissionDenied(denied);
    auto source = makeSource();
    const auto outcome = start(*source);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(CaptureFailure::classify(outcome), denied);
}

TEST_F(AVScreenSourceTest, StopTearsDownInOrderAndLogsTwoStages) {
    auto source = makeSource();
    ASSERT_FALSE(start(*source));
    // Taken after the start, so that callsSince(before) holds nothing but the teardown.
    const std::size_t before = session->calls.size();
    const auto log = teardownLog();
    const auto stopped = source->stop(log);
    EXPECT_TRUE(gate->isStopping());
    EXPECT_EQ(session->calls.size(), before) << "the teardown runs on the session queue";
    sessionQueue.runAll();

    EXPECT_TRUE(stopped.isSettled());
    // Observer and delegate are detached before the session is stopped, so what it emits on its
    // way down finds no listener.
    EXPECT_EQ(callsSince(before), (std::vector<std::string>{"removeObserver", "clearSampleDelegate", "stopRunning",
                                                            "removeAllInputs", "removeAllOutputs"}));
    const auto lines = logSink->messages("recorder-teardown");
    ASSERT_EQ(lines.size(), 2u);
    const std::string prefix = " scope=engine operation=" + log.operation.string() + " backend=avFoundation ";
    // rfind with position 0 can match only at the start of the line, so a result of 0 means that
    // the line begins with this text.
    EXPECT_EQ(lines[0].rfind("event=sourceStopStarted" + prefix, 0), 0u) << lines[0];
    // The counts are read before the teardown touches the session: running, one input, one output.
    // The second line is written afterwards and shows zeros for all three.
    EXPECT_NE(lines[0].find(" had_engine=-1 pending_encodes=-1 source_running=1 input_count=1 output_count=1 "
                            "error_domain=none error_code=0"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("event=sourceStopFinished" + prefix, 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" had_engine=-1 pending_encodes=-1 source_running=0 input_count=0 output_count=0 "
                            "error_domain=none error_code=0"),
              std::string::npos)
        << lines[1];

    // Frames the session still had in hand go nowhere.
    session->deliverFrame(20.0);
    media.runAll();
    EXPECT_TRUE(sampleTimes.empty());
}

// The output is refused after the observer and the input were added, so these two stay in place
// until the stop. No delegate was set, and the teardown therefore skips clearSampleDelegate.
TEST_F(AVScreenSourceTest, AFailedStartIsTornDownFromWhereItStopped) {
    session->acceptsOutput = false;
    auto source = makeSource();
    ASSERT_TRUE(start(*source));
    const std::size_t before = session->calls.size();
    stop(*source);
    EXPECT_EQ(callsSince(before),
              (std::vector<std::string>{"removeObserver", "stopRunning", "removeAllInputs", "removeAllOutputs"}));
    const auto lines = logSink->messages("recorder-teardown");
    ASSERT_EQ(lines.size(), 2u);
    // One input and no output show how far the start had come.
    EXPECT_NE(lines[0].find("source_running=0 input_count=1 output_count=0"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("source_running=0 input_count=0 output_count=0"), std::string::npos) << lines[1];
}

// Passing no log is allowed and must not keep the teardown from running.
TEST_F(AVScreenSourceTest, AStopWithoutALogStartsAnEngineTeardownOfItsOwn) {
    auto source = makeSource();
    ASSERT_FALSE(start(*source));
    const auto stopped = source->stop(std::nullopt);
    sessionQueue.runAll();
    EXPECT_TRUE(stopped.isSettled());
    EXPECT_FALSE(session->running);
}

// The source is destroyed without a stop while the session state lives on. A late notification
// must then reach neither the handler nor the gate.
TEST_F(AVScreenSourceTest, NotificationsAfterTheSourceIsGoneDoNothing) {
    {
        auto source = makeSource();
        ASSERT_FALSE(start(*source));
    }
    session->post(Notification::runtimeError, inputError(ScreenInputError::deviceWasDisconnected));
    media.runAll();
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(gate->terminalFailure());
}
