// The recording controller with its real lifecycle monitor: platform events
// injected through a scripted platform on virtual time, and once on the Linux
// platform itself, with a private X server and a logind stand-in on a private
// bus.
#include "ZelvorCore/ControllerTestSupport.hpp"
#include "ZelvorCore/CorePrinters.hpp"

#include "Support/DbusSessionFixture.hpp"
#include "Support/FakeLogindService.hpp"
#include "Support/XvfbFixture.hpp"

#include "ZelvorCore/Recording/LinuxLifecyclePlatform.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace zelvor;
using namespace zelvor::testing;
using Event = CaptureLifecycleMonitor::Event;
using Kind = CaptureFailure::Kind;

namespace {

// Length of one monitor refresh in virtual time. An event alone does not bring recording back in
// these tests: the refresh that follows it does, so a test that expects a new engine advances by
// this step first.
constexpr double kStep = CaptureLifecycleMonitor::kRefreshIntervalSeconds;

// Switches on the scripted platform. The prepare hook runs early enough to shape what the
// monitor's very first refresh reads, so a display set asleep there already counts as a suspension
// when the harness has been built.
ControllerHarness::Options monitored(std::function<void(PlatformState&)> prepare = {}) {
    ControllerHarness::Options options;
    options.platformMonitoring = true;
    options.preparePlatform = std::move(prepare);
    return options;
}

// Counts exact matches of a whole "event/reason" string, so "suspended/display_changed" is not
// found by a search for "suspended/display_reconfiguring".
std::size_t countOf(const std::vector<std::string>& events, const std::string& event) {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
}

TEST(CaptureControllerLifecycle, SleepSuspendsRecordingAndWakeResumesIt) {
    ControllerHarness h(monitored());
    h.startRecording();
    h.send(Event::systemSleep);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::suspended);
    EXPECT_EQ(h.controller->status().value(), "Rewind waiting for the screen or session");
    EXPECT_TRUE(h.engines.at(1).stopped);
    EXPECT_FALSE(h.controller->isRecording().value());

    h.send(Event::systemWake);
    // Waking alone makes no engine. The first one stays the only one until the next refresh has
    // confirmed that nothing else holds recording back.
    EXPECT_EQ(h.engines.count(), 1u);
    h.main.advance(kStep);
    ASSERT_EQ(h.engines.count(), 2u);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::starting);
    // The new engine leaves the controller in starting until it reports that it runs. That report
    // also logs a first frame for this engine, which is why two are counted below.
    h.engines.last().report(runningStatus(1));
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::recording);
    EXPECT_TRUE(h.controller->desiredRecording().value());

    const auto events = h.lifecycleEvents();
    EXPECT_EQ(countOf(events, "suspended/system_sleep"), 1u);
    EXPECT_EQ(countOf(events, "first_frame/source_available"), 2u);
}

TEST(CaptureControllerLifecycle, ADisplayThatStaysAsleepAfterWakeKeepsRecordingSuspended) {
    ControllerHarness h(monitored());
    h.startRecording();
    // The platform state contradicts the wake event sent below. The refresh trusts what it reads,
    // not the event, so display_sleep stays in place through more than eight refresh intervals.
    h.platform->asleep = true;
    h.send(Event::displaySleep);
    h.send(Event::displayWake);
    h.main.advance(8 * kStep + 1);
    EXPECT_EQ(h.engines.count(), 1u);
    EXPECT_EQ(h.controller->suspensions().count("display_sleep"), 1u);

    // With the state now agreeing with the event, a single refresh is enough to end the reason and
    // make the second engine.
    h.platform->asleep = false;
    h.send(Event::displayWake);
    h.main.advance(kStep);
    EXPECT_EQ(h.engines.count(), 2u);
    EXPECT_TRUE(h.controller->suspensions().empty());
}

TEST(CaptureControllerLifecycle, SwitchingTheSessionAwayAndBackSuspendsAndResumes) {
    ControllerHarness h(monitored());
    h.startRecording();
    // The state is changed before each event is sent, so that a refresh caused by the event reads
    // the matching value.
    h.platform->onConsole = false;
    h.send(Event::sessionInactive);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::suspended);
    h.platform->onConsole = true;
    h.send(Event::sessionActive);
    h.main.advance(kStep);
    EXPECT_EQ(h.engines.count(), 2u);
    EXPECT_EQ(countOf(h.lifecycleEvents(), "suspended/session_inactive"), 1u);
}

TEST(CaptureControllerLifecycle, AResolutionChangeRestartsRecordingThroughReconfiguring) {
    ControllerHarness h(monitored());
    h.startRecording();
    h.platform->pixelSize = {1280, 720};
    h.send(Event::screenParametersChanged);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::suspended);
    // Only the suspension has happened so far. The second engine comes one refresh later, once the
    // reconfiguring reason has ended.
    EXPECT_EQ(h.engines.count(), 1u);
    h.main.advance(kStep);
    EXPECT_EQ(h.engines.count(), 2u);
    const auto events = h.lifecycleEvents();
    EXPECT_EQ(countOf(events, "suspended/display_reconfiguring"), 1u);
    // The new size must not be taken for a second, separate change when the refresh reads it, or
    // recording would restart twice for one resolution switch.
    EXPECT_EQ(countOf(events, "suspended/display_changed"), 0u);
}

TEST(CaptureControllerLifecycle, ADisplayFoundRotatedByAQuietRefreshRestartsRecordingOnce) {
    ControllerHarness h(monitored());
    h.startRecording();
    // No screenParametersChanged is sent for the rotation. The wake event serves only to cause a
    // refresh, which has to find the difference by comparing snapshots.
    h.platform->rotation = 90;
    h.send(Event::displayWake);
    h.main.advance(kStep);
    EXPECT_TRUE(h.engines.at(1).stopped);
    EXPECT_EQ(h.engines.count(), 2u);
    // The same refresh again, still at 90 degrees. The rotated snapshot has become the new basis
    // for comparison, so no third engine is made.
    h.send(Event::displayWake);
    h.main.advance(kStep);
    EXPECT_EQ(h.engines.count(), 2u);
    EXPECT_EQ(countOf(h.lifecycleEvents(), "suspended/display_changed"), 1u);
}

TEST(CaptureControllerLifecycle, SuspensionsBegunByTheFirstRefreshAreRecordedWithoutAPhaseChange) {
    // Nothing has asked to record yet, so the reason is kept and logged while the phase stays
    // paused instead of becoming suspended.
    ControllerHarness h(monitored([](PlatformState& platform) { platform.asleep = true; }));
    EXPECT_EQ(h.controller->suspensions().count("display_sleep"), 1u);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::paused);
    EXPECT_EQ(h.lifecycleEvents(), std::vector<std::string>{"suspended/display_sleep"});
}

TEST(CaptureControllerLifecycle, AReasonEndedByTheExplicitRefreshLaunchesOneAttempt) {
    ControllerHarness h(monitored([](PlatformState& platform) { platform.asleep = true; }));
    // The display wakes without an event, so the controller still holds display_sleep when start
    // is called. The refresh inside start ends it, and both that ending and the start itself could
    // launch an engine; only one of them may.
    h.platform->asleep = false;
    h.start();
    EXPECT_EQ(h.engines.count(), 1u);
    EXPECT_EQ(countOf(h.lifecycleEvents(), "start_requested/attempt"), 1u);
    // Ten more seconds would bring to light a second attempt that was merely queued or delayed.
    h.main.advance(10);
    EXPECT_EQ(h.engines.count(), 1u);
}

TEST(CaptureControllerLifecycle, AReasonFoundByTheExplicitRefreshKeepsTheStartWaitingUntilItEnds) {
    ControllerHarness h(monitored());
    // No event announces this either: only the refresh made by the explicit start can notice that
    // the session has left the console.
    h.platform->onConsole = false;
    h.start();
    EXPECT_EQ(h.engines.count(), 0u);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::suspended);
    // The monitor keeps refreshing after an explicit start while reasons remain.
    h.platform->onConsole = true;
    h.main.advance(kStep);
    EXPECT_EQ(h.engines.count(), 1u);
}

TEST(CaptureControllerLifecycle, TheFirstDisplayReportPointsTheMonitorAtThatDisplay) {
    ControllerHarness h(monitored([](PlatformState& platform) { platform.mainDisplay = 3; }));
    h.start();
    h.engines.last().report(runningStatus(2, 0, 3));
    h.engines.last().report(runningStatus(3, 0, 3));
    h.main.runUntilIdle();
    // Both reports name display 3, but only the first changes the monitor's target and reads that
    // display by number. Repeating the read for each report would query the platform needlessly.
    EXPECT_EQ(std::count(h.platform->reads.begin(), h.platform->reads.end(), std::optional<std::uint32_t>(3)), 1);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::recording);
}

TEST(CaptureControllerLifecycle, AReportIsDroppedWhenItsDisplayTurnsOutMissing) {
    ControllerHarness h(monitored([](PlatformState& platform) { platform.inactiveDisplays = {7}; }));
    h.start();
    // The report claims 25 buffered seconds on display 7, which the platform lists as inactive.
    // Pointing the monitor there raises display_missing before the report is applied, so neither
    // its buffer length nor a first frame gets through.
    h.engines.last().report(runningStatus(25, 0, 7));
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::suspended);
    EXPECT_EQ(h.controller->bufferedSeconds().value(), 0);
    EXPECT_EQ(countOf(h.lifecycleEvents(), "suspended/display_missing"), 1u);
    EXPECT_EQ(countOf(h.lifecycleEvents(), "first_frame/source_available"), 0u);
}

TEST(CaptureControllerLifecycle, APermissionFailureOutlastsSleepAndWake) {
    ControllerHarness h(monitored());
    h.startRecording();
    h.engines.last().report(stoppedStatus(failureOf(Kind::permission)));
    h.main.runUntilIdle();
    // Sleep and wake would normally end in a new engine. A permission failure blocks that, and the
    // phase does not even pass to suspended for good.
    h.send(Event::systemSleep);
    h.send(Event::systemWake);
    h.main.advance(3);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::permissionRequired);
    EXPECT_EQ(h.engines.count(), 1u);
}

// ---- On the Linux platform --------------------------------------------------

class LinuxPlatformController : public ::testing::Test {
protected:
    LinuxLifecyclePlatform::Options options() const {
        return {xvfb_.displayName(), bus_.address(), logind_.sessionID()};
    }

    // Runs the main executor, moving virtual time on in refresh steps, until
    // the condition holds; events arrive from the platform's threads.
    bool driveUntil(const std::function<bool()>& condition) {
        // The deadline is in real time, because the events come from real threads, while the
        // controller's own timers run on the virtual clock that each round moves on by one
        // refresh. The short sleep gives those threads a chance to deliver.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            main_.runUntilIdle();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            main_.advance(kStep);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    XvfbFixture xvfb_;
    DbusSessionFixture bus_;
    // Declared after the bus because it connects to the bus address; members are built in this
    // order and destroyed in reverse.
    FakeLogindService logind_{bus_.address()};
    ManualQueue main_;
};

TEST_F(LinuxPlatformController, LogindSleepAndWakeSuspendAndResumeRecording) {
    // A short-lived platform reads the display number of the private X server. The fake engines
    // must report this number, since a report for a display the platform cannot find would suspend
    // recording.
    const std::uint32_t display = LinuxLifecyclePlatform(main_, options()).readSnapshot(std::nullopt).displayID;
    ASSERT_NE(display, 0u);

    Journal journal;
    FakeEngines engines(journal, main_);
    auto sink = std::make_shared<MemoryLogSink>();
    CaptureController::Dependencies dependencies;
    dependencies.factory = engines.factory();
    dependencies.lifecycleLogger = Logger(sink, std::string(kRecorderLifecycleCategory));
    dependencies.teardownLogger = Logger(sink, std::string(kRecorderTeardownCategory));
    // The controller gets a platform of its own, built on the same servers; the one used to read
    // the display number is already gone.
    dependencies.platformMonitoring = [this](const Executor& main) {
        return std::make_unique<LinuxLifecyclePlatform>(main, options());
    };
    CaptureController controller(main_, CaptureConfiguration::applicationDefault(), std::move(dependencies));
    // Sleep may be announced only after the platform has taken its inhibitor; before that it might
    // not be listening yet.
    ASSERT_TRUE(logind_.waitForInhibitors(1));

    spawn(main_, [&] { return controller.start(); });
    ASSERT_TRUE(driveUntil([&] { return engines.count() == 1; }));
    engines.last().report(runningStatus(4, 0, display));
    ASSERT_TRUE(driveUntil([&] { return controller.isRecording().value(); }));

    logind_.announceSleep(true);
    ASSERT_TRUE(driveUntil([&] { return controller.phase().value() == CapturePhase::suspended; }));
    EXPECT_EQ(controller.suspensions().count("system_sleep"), 1u);
    // The phase changes before the engine's stop has run, so the stop needs a wait of its own.
    ASSERT_TRUE(driveUntil([&] { return engines.at(1).stopped; }));
    // The system may sleep once the recorder has been told.
    EXPECT_TRUE(logind_.waitReleased(0));

    logind_.announceSleep(false);
    ASSERT_TRUE(driveUntil([&] { return engines.count() == 2; }));
    EXPECT_TRUE(controller.suspensions().empty());
    engines.last().report(runningStatus(1, 0, display));
    ASSERT_TRUE(driveUntil([&] { return controller.phase().value() == CapturePhase::recording; }));
    // The teardown is drained here while the fake engines and the journal they write to still
    // exist.
    controller.shutdown();
    main_.runUntilIdle();
}

} // namespace
