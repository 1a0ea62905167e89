/*
 * Drives a CaptureController through ControllerHarness, whose scripted engines do nothing until a
 * test tells them to. A test calls start, pause, selectDisplay, clear or shutdown, hands the
 * engine's next status in through report(), and drains h.main before it looks at the outcome,
 * because reports take effect on that queue. The outcome is read from the controller's published
 * values, from the engines' own flags and journal, and from the lifecycle and teardown lines in
 * the log sink. holdStart and holdStop stretch an engine's start or stop, so that the states in
 * between can be checked.
 */
#include "ZelvorCore/ControllerTestSupport.hpp"
#include "ZelvorCore/CorePrinters.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
using Text = CaptureController::StatusText;

namespace {

TEST(CaptureController, StartsPausedWithNothingBuffered) {
    ControllerHarness h;
    const auto& c = *h.controller;
    EXPECT_EQ(c.phase().value(), CapturePhase::paused);
    EXPECT_EQ(c.status().value(), "Rewind paused");
    EXPECT_FALSE(c.isRecording().value());
    EXPECT_FALSE(c.desiredRecording().value());
    EXPECT_EQ(c.bufferedSeconds().value(), 0);
    EXPECT_EQ(c.bufferedBytes().value(), 0);
    EXPECT_FALSE(c.lastError().value());
    EXPECT_FALSE(c.selectedDisplayID().value());
    // Engines are made on demand: building the controller asks for none.
    EXPECT_EQ(h.engines.count(), 0u);
    EXPECT_TRUE(h.lifecycleLines().empty());
}

// The start task settles once the engine has started, not once frames arrive. The phase therefore
// stays at starting after the task is done, and the first report with a source moves it on.
TEST(CaptureController, StartLaunchesOneEngineThatRecordsFromItsFirstReport) {
    ControllerHarness h;
    std::vector<CapturePhase> phases;
    // Subscribing delivers the current value at once, which is why the expected list further down
    // begins with paused.
    const Subscription watching = h.controller->phase().subscribe([&](CapturePhase p) { phases.push_back(p); });

    Task<> started = h.start();
    ASSERT_TRUE(started.isSettled());
    EXPECT_NO_THROW(started.result());
    ASSERT_EQ(h.engines.count(), 1u);
    // Nothing has been selected yet, so the engine is given no preference and its own report
    // decides the display.
    EXPECT_FALSE(h.engines.last().preferredDisplayID);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::starting);
    EXPECT_EQ(h.controller->status().value(), "Preparing rewind\u2026");
    EXPECT_TRUE(h.controller->isStarting());
    EXPECT_EQ(h.intentChanges, std::vector<bool>{true});

    h.engines.last().report(runningStatus(42.7));
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::recording);
    EXPECT_TRUE(h.controller->isRecording().value());
    EXPECT_EQ(h.controller->status().value(), "Rewind running \u00b7 42s available");
    EXPECT_DOUBLE_EQ(h.controller->bufferedSeconds().value(), 42.7);
    // runningStatus(42.7) brings 42700 bytes along, that is 1000 for each buffered second.
    EXPECT_EQ(h.controller->bufferedBytes().value(), 42700);
    // The first report of a display source picks the display.
    EXPECT_EQ(h.controller->selectedDisplayID().value(), std::optional<std::uint32_t>(1));

    h.engines.last().report(runningStatus(43.2));
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->status().value(), "Rewind running \u00b7 43s available");

    // Both reports assign the phase, and a repeated value is published again, hence recording
    // twice.
    EXPECT_EQ(phases, (std::vector<CapturePhase>{CapturePhase::paused, CapturePhase::starting,
                                                 CapturePhase::recording, CapturePhase::recording}));
    // The second report adds no line: first_frame is written on entering the recording phase, not
    // for each report.
    EXPECT_EQ(h.lifecycleEvents(), (std::vector<std::string>{"explicit_resume/explicit_resume",
                                                             "start_requested/attempt",
                                                             "first_frame/source_available"}));
}

TEST(CaptureController, StartWhileStartingOrRecordingDoesNothing) {
    ControllerHarness h;
    // Keeps the first start pending, so the second call arrives in the middle of it.
    h.engines.defaultScript.holdStart = true;
    h.start();
    const auto linesWhileStarting = h.lifecycleLines().size();
    h.start();
    // One engine and an unchanged line count show that the second call returned without dropping
    // the attempt under way.
    EXPECT_EQ(h.engines.count(), 1u);
    EXPECT_EQ(h.lifecycleLines().size(), linesWhileStarting);

    h.engines.last().releaseStart();
    h.engines.last().report(runningStatus(5));
    h.main.runUntilIdle();
    const auto linesWhileRecording = h.lifecycleLines().size();
    h.start();
    EXPECT_EQ(h.engines.count(), 1u);
    EXPECT_EQ(h.lifecycleLines().size(), linesWhileRecording);
    // Three calls to start, but one change of intent: the repeated calls do not announce it again.
    EXPECT_EQ(h.intentChanges, std::vector<bool>{true});
}

// Fractions are cut, not rounded, so the text never promises more than is buffered: 59.999 gives
// 59s. Negative input is held at zero, so -3 gives 0s rather than -3s. Minutes are not split off,
// so 60 stays 60s.
TEST(CaptureController, StatusTextTruncatesBufferedSecondsTowardZero) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "Rewind running \u00b7 0s available"},     {0.99, "Rewind running \u00b7 0s available"},
        {59.999, "Rewind running \u00b7 59s available"}, {60, "Rewind running \u00b7 60s available"},
        {-3, "Rewind running \u00b7 0s available"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::running(c.seconds), c.text) << c.seconds;
}

// Recording needs a report that is running and also has a source. Each report here lacks one of
// the two, and without a failure there is no ground to suspend either, so the phase stays at
// starting.
TEST(CaptureController, ReportsThatAreNotRunningOrWithoutSourceChangeNothingWithoutFailure) {
    ControllerHarness h;
    h.start();
    CaptureEngineStatus idle = runningStatus(3);
    idle.sourceAvailable = false;
    h.engines.last().report(idle);
    CaptureEngineStatus notRunning = runningStatus(4);
    notRunning.running = false;
    h.engines.last().report(notRunning);
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::starting);
    // The counters still follow the report.
    EXPECT_DOUBLE_EQ(h.controller->bufferedSeconds().value(), 4);
}

// A missing source counts as a suspension once a failure comes with it; compare the test above,
// where the same report without a failure leaves the phase alone.
TEST(CaptureController, RunningReportWithFailureAndNoSourceWaitsForTheScreenThenRecordsAgain) {
    ControllerHarness h;
    h.startRecording();
    CaptureEngineStatus stale = runningStatus(12);
    stale.sourceAvailable = false;
    stale.failure = failureOf(CaptureFailure::Kind::sourceUnavailable, "The screen is not delivering current frames.");
    h.engines.last().report(stale);
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::suspended);
    EXPECT_EQ(h.controller->status().value(), "Rewind waiting for the screen");
    EXPECT_EQ(h.controller->lastError().value(), "The screen is not delivering current frames.");
    // The engine must survive the suspension, since its own next report is what ends it.
    EXPECT_FALSE(h.engines.last().invalidated);

    h.engines.last().report(runningStatus(13));
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::recording);
    EXPECT_FALSE(h.controller->lastError().value());
    EXPECT_FALSE(h.controller->lastFailure().value());
    // Back from another phase: a new first frame.
    const auto events = h.lifecycleEvents();
    // One from startRecording and one from the return out of suspended.
    EXPECT_EQ(std::count(events.begin(), events.end(), "first_frame/source_available"), 2);
}

// With the source still available a failure is a notice, not an interruption: the message is shown
// while the phase goes on to recording.
TEST(CaptureController, RunningReportWithAvailableSourceAndFailureRecordsAndShowsTheMessage) {
    ControllerHarness h;
    h.start();
    CaptureEngineStatus report = runningStatus(8);
    report.failure = failureOf(CaptureFailure::Kind::transient, "Encoding is catching up.");
    h.engines.last().report(report);
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::recording);
    EXPECT_EQ(h.controller->lastError().value(), "Encoding is catching up.");
    EXPECT_EQ(h.controller->lastFailure().value(), report.failure);
}

TEST(CaptureController, PauseEndsTheIntentAndReturnsOnceTheEngineHasStopped) {
    ControllerHarness h;
    // Holds the engine's stop open, so the moment between the request and the finished stop can be
    // examined.
    h.engines.defaultScript.holdStop = true;
    h.startRecording();
    Task<> paused = h.pause();
    // What the user sees changes at once, while the engine is still stopping; the task alone waits
    // for the stop.
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::paused);
    EXPECT_EQ(h.controller->status().value(), "Rewind paused");
    EXPECT_FALSE(h.controller->desiredRecording().value());
    EXPECT_FALSE(h.controller->isRecording().value());
    EXPECT_EQ(h.controller->bufferedSeconds().value(), 0);
    EXPECT_EQ(h.intentChanges, (std::vector<bool>{true, false}));
    // Invalidated already, though its stop has not finished.
    EXPECT_TRUE(h.engines.last().invalidated);
    EXPECT_FALSE(paused.isSettled());

    h.engines.last().releaseStop();
    h.main.runUntilIdle();
    EXPECT_TRUE(paused.isSettled());
    EXPECT_TRUE(h.engines.last().stopped);
    const auto events = h.lifecycleEvents();
    // Only the last two lines are compared, as startRecording has written its own before them.
    EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
              (std::vector<std::string>{"pause_requested/explicit_pause", "paused/explicit_pause"}));
}

TEST(CaptureController, PauseDuringAStartWaitsForTheHalfStartedEngineToStop) {
    ControllerHarness h;
    // This start is never released by the test. The pause has to bring the pending start to an end
    // itself, or neither task would settle.
    h.engines.defaultScript.holdStart = true;
    Task<> started = h.start();
    Task<> paused = h.pause();
    h.main.runUntilIdle();
    ASSERT_TRUE(paused.isSettled());
    EXPECT_TRUE(h.engines.last().stopped);
    // The superseded attempt ends without an error for its caller.
    ASSERT_TRUE(started.isSettled());
    EXPECT_NO_THROW(started.result());
    // The order matters: the engine is invalidated before its stop is requested, and the pause
    // waits until it has stopped.
    EXPECT_EQ(h.journal, (Journal{"make 1", "start 1", "invalidate 1", "stop 1", "stopped 1"}));
}

TEST(CaptureController, ClearDropsTheBufferAndMarksTheStatusWhileRecording) {
    ControllerHarness h;
    h.startRecording(30);
    h.controller->clear();
    // The engine holds the recorded data, so the clear has to reach it as well as the controller's
    // counters.
    EXPECT_EQ(h.engines.last().clears, 1);
    EXPECT_EQ(h.controller->bufferedSeconds().value(), 0);
    EXPECT_EQ(h.controller->bufferedBytes().value(), 0);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::recording);
    EXPECT_EQ(h.controller->status().value(), "Rewind running \u00b7 buffer cleared");
    h.engines.last().report(runningStatus(1));
    h.main.runUntilIdle();
    // The cleared mark lasts until the next report, which builds the status text anew.
    EXPECT_EQ(h.controller->status().value(), "Rewind running \u00b7 1s available");
}

TEST(CaptureController, ClearWhileNotRecordingOnlyZeroesTheCounters) {
    ControllerHarness h;
    h.start();
    // A running report without a source sets the counter to 2 but leaves the phase at starting,
    // which gives clear() something to zero outside recording.
    h.engines.last().report([] {
        CaptureEngineStatus warming = runningStatus(2);
        warming.sourceAvailable = false;
        return warming;
    }());
    h.main.runUntilIdle();
    ASSERT_EQ(h.controller->bufferedSeconds().value(), 2);
    h.controller->clear();
    EXPECT_EQ(h.controller->bufferedSeconds().value(), 0);
    // The cleared mark belongs to the recording phase; here the text for starting has to stay.
    EXPECT_EQ(h.controller->status().value(), "Preparing rewind\u2026");
}

TEST(CaptureController, SelectDisplayIgnoresZeroTheSameDisplayAndWindowRecording) {
    ControllerHarness h;
    h.startRecording();
    ASSERT_EQ(h.controller->selectedDisplayID().value(), std::optional<std::uint32_t>(1));
    // Zero is not accepted as a display, and 1 was already picked by the first report. A restart
    // for either would show up as a second engine.
    h.selectDisplay(0);
    h.selectDisplay(1);
    EXPECT_EQ(h.engines.count(), 1u);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::recording);

    ControllerHarness::Options windowed;
    // With a window configured the display choice does not apply, so even a valid number leaves
    // the selection empty.
    windowed.configuration.windowID = 77;
    ControllerHarness w(windowed);
    w.selectDisplay(5);
    EXPECT_FALSE(w.controller->selectedDisplayID().value());
}

TEST(CaptureController, SelectDisplayWhilePausedRecordsItAndStaysPaused) {
    ControllerHarness h;
    h.selectDisplay(9);
    EXPECT_EQ(h.controller->selectedDisplayID().value(), std::optional<std::uint32_t>(9));
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::paused);
    EXPECT_EQ(h.controller->status().value(), "Rewind paused");
    EXPECT_EQ(h.engines.count(), 0u);
    h.start();
    // The choice made while paused is kept and handed to the next engine as its preference.
    EXPECT_EQ(h.engines.last().preferredDisplayID, std::optional<std::uint32_t>(9));
}

TEST(CaptureController, SelectDisplayWhileRecordingRestartsOnTheNewDisplay) {
    ControllerHarness h;
    h.startRecording();
    Task<> selected = h.selectDisplay(4);
    // Engines are counted from 1, as in the journal, so this is the one that was recording before
    // the switch.
    EXPECT_TRUE(h.engines.at(1).stopped);
    ASSERT_EQ(h.engines.count(), 2u);
    EXPECT_EQ(h.engines.last().preferredDisplayID, std::optional<std::uint32_t>(4));
    EXPECT_TRUE(selected.isSettled());
    // The task settles with the new engine started; recording waits for that engine's first
    // report.
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::starting);
}

TEST(CaptureController, ShutdownRunsOnceKeepsTheIntentAndRefusesLaterStarts) {
    ControllerHarness h;
    h.startRecording();
    h.controller->shutdown();
    // The second call must find the work done; the single shutdown/quit line below checks it.
    h.controller->shutdown();
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::paused);
    EXPECT_EQ(h.controller->status().value(), "Rewind stopped");
    // Unlike a pause, a shutdown leaves the wish to record in place, and no false is announced
    // through intentChanges.
    EXPECT_TRUE(h.controller->desiredRecording().value());
    EXPECT_TRUE(h.engines.last().stopped);
    EXPECT_TRUE(h.controller->lastTeardown().isSettled());

    h.start();
    EXPECT_EQ(h.engines.count(), 1u);
    const auto events = h.lifecycleEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "shutdown/quit"), 1);
    // Still the last line after the refused start, so that call wrote nothing to the lifecycle
    // log.
    EXPECT_EQ(events.back(), "shutdown/quit");
    EXPECT_EQ(h.intentChanges, std::vector<bool>{true});
}

TEST(CaptureController, ShutdownStopsAndDropsTheMonitor) {
    ControllerHarness::Options options;
    options.platformMonitoring = true;
    ControllerHarness h(options);
    // The monitor has registered its handler by the time the controller is built, before any
    // start.
    ASSERT_TRUE(h.platform->handler);
    h.startRecording();
    h.controller->shutdown();
    // Checked before the queue is drained: the monitor is removed within shutdown() itself, so no
    // later platform event can reach the controller.
    EXPECT_EQ(h.platform->removals, 1);
    EXPECT_TRUE(h.platform->destroyed);
    h.main.runUntilIdle();
    EXPECT_EQ(h.lifecycleEvents().back(), "shutdown/quit");
}

TEST(CaptureController, HoldsTheActivityExactlyWhileRecordingWithPlatformMonitoring) {
    ControllerHarness::Options options;
    options.platformMonitoring = true;
    ControllerHarness h(options);
    h.start();
    // Starting is not enough; the activity is taken with the report that begins recording and
    // given up as soon as pause is called.
    EXPECT_FALSE(h.controller->holdsActivity());
    h.engines.last().report(runningStatus(3));
    h.main.runUntilIdle();
    EXPECT_TRUE(h.controller->holdsActivity());
    h.pause();
    EXPECT_FALSE(h.controller->holdsActivity());

    // Without platform monitoring no activity is held, even while recording.
    ControllerHarness plain;
    plain.startRecording();
    EXPECT_FALSE(plain.controller->holdsActivity());
}

TEST(CaptureController, EveryAssignmentIsPublishedEvenWhenTheValueRepeats) {
    ControllerHarness h;
    h.startRecording(5);
    std::vector<double> seconds;
    const Subscription watching =
        h.controller->bufferedSeconds().subscribe([&](double value) { seconds.push_back(value); });
    h.engines.last().report(runningStatus(5));
    h.engines.last().report(runningStatus(5));
    h.main.runUntilIdle();
    // One value from subscribing and one for each report. Subscribers must not count on a call
    // meaning that the value differs.
    EXPECT_EQ(seconds, (std::vector<double>{5, 5, 5}));
}

TEST(CaptureController, TeardownWithoutAnEngineLogsEveryControllerStageButTheStop) {
    ControllerHarness h;
    // Pausing a controller that never started still runs the whole teardown sequence;
    // sourceStopRequested alone is left out, as there is no engine to stop.
    h.pause();
    const auto lines = h.teardownLines();
    std::vector<std::string> stages;
    for (const auto& line : lines) stages.push_back(lineField(line, "event"));
    EXPECT_EQ(stages, (std::vector<std::string>{"cleanupRequested", "waitingForStart", "startSettled",
                                                "waitingForPreviousCleanup", "cleanupFinished"}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lineField(lines[0], "had_engine"), "0");
    // Starts below zero so that a first line at 0 ms passes; later lines may repeat a time but not
    // go back.
    double elapsed = -1;
    for (const auto& line : lines) {
        // The shared operation value is what ties the lines of one teardown together in the log.
        EXPECT_EQ(lineField(line, "operation"), lineField(lines[0], "operation"));
        EXPECT_EQ(lineField(line, "scope"), "controller");
        EXPECT_EQ(lineField(line, "pending_encodes"), "-1");
        EXPECT_EQ(lineField(line, "error_domain"), "none");
        const double now = std::stod(lineField(line, "elapsed_ms"));
        EXPECT_GE(now, elapsed);
        elapsed = now;
    }
    // Whether there was an engine is stated on the first line alone; the later ones carry -1 in
    // its place.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lineField(lines[i], "had_engine"), "-1");
}

TEST(CaptureController, TeardownOfAnEngineRequestsItsStop) {
    ControllerHarness h;
    h.startRecording();
    h.sink->clear();
    h.pause();
    std::vector<std::string> stages;
    for (const auto& line : h.teardownLines()) stages.push_back(lineField(line, "event"));
    // The stop is requested only after the start has settled and the previous cleanup is over, so
    // two teardowns do not overlap.
    EXPECT_EQ(stages, (std::vector<std::string>{"cleanupRequested", "waitingForStart", "startSettled",
                                                "waitingForPreviousCleanup", "sourceStopRequested",
                                                "cleanupFinished"}));
    EXPECT_EQ(lineField(h.teardownLines()[0], "had_engine"), "1");
}

TEST(CaptureController, LifecycleLinesCarryGenerationAttemptDisplayAndBackend) {
    ControllerHarness h;
    h.startRecording();
    const auto lines = h.lifecycleLines();
    ASSERT_EQ(lines.size(), 3u);
    // explicit_resume is written after the old engine was dropped, with the
    // generation the attempt then launched under.
    EXPECT_EQ(lineField(lines[0], "generation"), lineField(lines[1], "generation"));
    EXPECT_EQ(lineField(lines[0], "generation").size(), 36u);
    // Zero stands for no display yet; the first report then picks display 1, which the first_frame
    // line already carries.
    EXPECT_EQ(lineField(lines[0], "source_display_id"), "0");
    EXPECT_EQ(lineField(lines[2], "source_display_id"), "1");
    EXPECT_EQ(lineField(lines[2], "capture_backend"), "screenCaptureKit");
    EXPECT_EQ(lineField(lines[2], "error_domain"), "other");
    EXPECT_EQ(lineField(lines[2], "delay_seconds"), "0.000000");
    EXPECT_EQ(lineField(lines[2], "attempt"), "0");
}

TEST(CaptureController, DestroyingTheControllerStillTearsTheEngineDown) {
    ControllerHarness h;
    h.startRecording();
    // Taken before the reset: the harness keeps its engines, so the reference outlives the
    // controller.
    FakeEngine& engine = h.engines.last();
    h.controller.reset();
    // The teardown finishes on the main queue after the controller is gone, so it must not reach
    // back into it.
    h.main.runUntilIdle();
    EXPECT_TRUE(engine.invalidated);
    EXPECT_TRUE(engine.stopped);
    // A report that arrives afterwards finds nothing to update.
    engine.report(runningStatus(1));
    h.main.runUntilIdle();
}

TEST(CaptureController, DefaultCapturesRootFollowsXdgDataHome) {
    const char* savedXdg = std::getenv("XDG_DATA_HOME");
    // Copied before the first setenv, which may invalidate the pointer from getenv. Afterwards the
    // pointer is only tested for null.
    const std::string xdg = savedXdg ? savedXdg : "";
    const char* savedHome = std::getenv("HOME");
    const std::string home = savedHome ? savedHome : "";

    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "/data/here", 1);
    EXPECT_EQ(CaptureController::defaultCapturesRoot(), "/data/here/Zelvornic/Captures");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and the path falls
    // back to HOME.
    EXPECT_EQ(CaptureController::defaultCapturesRoot(), "/home/someone/.local/share/Zelvornic/Captures");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(CaptureController::defaultCapturesRoot(), "/home/someone/.local/share/Zelvornic/Captures");

    // If the variable was not set before, the unsetenv above has already put that state back. The
    // checks are EXPECT and not ASSERT, so a mismatch still reaches these lines.
    if (savedXdg) ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    if (savedHome) ::setenv("HOME", home.c_str(), 1);
}

} // namespace
