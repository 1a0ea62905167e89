// The lifecycle monitor on the Linux platform: a real X server (Xvfb) the test
// starts, and a logind stand-in on a private D-Bus bus, with the main
// executor a manual queue so the refresh attempts run on virtual time.

#include "Support/DbusSessionFixture.hpp"
#include "Support/FakeLogindService.hpp"
#include "Support/XvfbFixture.hpp"

#include "ZelvorCore/Recording/LinuxLifecyclePlatform.hpp"

#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

using Event = CaptureLifecycleMonitor::Event;
using Snapshot = CaptureLifecycleMonitor::Snapshot;
using Reason = CaptureLifecycleMonitor::Reason;
using Call = std::pair<std::string, bool>;

constexpr double kStep = CaptureLifecycleMonitor::kRefreshIntervalSeconds;

// Polls in real time for state that the platform's probes update by themselves. It does not run
// the main queue, so jobs posted there stay pending, which some tests count on. It gives up after
// 30 s and returns false, leaving the failure to the caller.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Two clocks meet here. Reports from the X server and the bus arrive in real time and are posted
// to main_, so tests wait for them with the runUntil helpers. The refresh attempts they cause run
// on virtual time, so tests step those with advance().
class LinuxLifecycleTest : public ::testing::Test {
protected:
    LinuxLifecyclePlatform::Options options() const {
        return {xvfb_.displayName(), bus_.address(), logind_.sessionID()};
    }

    void begin() {
        auto platform = std::make_unique<LinuxLifecyclePlatform>(main_, options());
        // The monitor takes ownership below; this pointer stays for direct reads and is valid as
        // long as monitor_ lives.
        platform_ = platform.get();
        monitor_ = std::make_unique<CaptureLifecycleMonitor>(
            main_,
            [this](std::string_view reason, bool active) {
                calls_.emplace_back(std::string(reason), active);
                // Runs inside the monitor's callback, so a test can look at the outside state at
                // the very moment of suspension, before the platform continues with the event.
                if (onSuspension_)
                    onSuspension_(reason, active);
            },
            [this] { ++displayChanges_; }, std::move(platform));
        monitor_->begin();
    }

    // Runs the main queue until the platform's report arrived and was handled.
    bool runUntilCalled(const Call& call) {
        // Searches all calls so far, so it is satisfied at once by one recorded earlier. A test
        // that expects the same call twice needs another way to wait.
        return main_.runUntil([&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
    }
    bool runUntilAttemptsPending() {
        return main_.runUntil([&] { return monitor_->refreshPending(); });
    }
    // Steps virtual time until no refresh is pending any more, running the
    // platform's reports that arrive meanwhile.
    bool advanceUntilRefreshed() {
        // Allows four times the default number of attempts, because a late report restarts the
        // series. The bound keeps a reason that does not clear from looping forever.
        for (int step = 0; step <= CaptureLifecycleMonitor::kDefaultMaximumRefreshAttempts * 4; ++step) {
            // Reports come first: one that has already arrived may schedule new attempts, and
            // checking before handling it would end the loop too early.
            main_.runUntilIdle();
            if (!monitor_->refreshPending())
                return true;
            main_.advance(kStep);
        }
        return false;
    }

    XvfbFixture xvfb_;
    DbusSessionFixture bus_;
    // Needs the bus address and so has to be declared after bus_. The servers come before the
    // monitor, which is destroyed first and closes down while they still run.
    FakeLogindService logind_{bus_.address()};
    ManualQueue main_;
    std::vector<Call> calls_;
    std::function<void(std::string_view, bool)> onSuspension_;
    int displayChanges_ = 0;
    LinuxLifecyclePlatform* platform_ = nullptr;
    std::unique_ptr<CaptureLifecycleMonitor> monitor_;
};

} // namespace

// A platform answers reads from construction on, without any observer. Asking for the main display
// or for its id must give equal snapshots, since the monitor changes from one form to the other.
TEST_F(LinuxLifecycleTest, ReadsTheSessionAndTheMainDisplay) {
    LinuxLifecyclePlatform platform(main_, options());
    const Snapshot main = platform.readSnapshot(std::nullopt);
    EXPECT_EQ(main.onConsole, true);
    EXPECT_NE(main.displayID, 0u);
    EXPECT_TRUE(main.active);
    EXPECT_FALSE(main.asleep);
    EXPECT_EQ(main.pixelSize, (CaptureLifecycleMonitor::PixelSize{1920, 1080}));
    EXPECT_EQ(main.logicalSize, (CaptureLifecycleMonitor::LogicalSize{1920, 1080}));
    EXPECT_EQ(main.rotation, 0);
    EXPECT_EQ(platform.readSnapshot(main.displayID), main);

    // An unknown id is no error: the answer repeats the requested id with an inactive display,
    // which the monitor takes as missing.
    const Snapshot unknown = platform.readSnapshot(main.displayID + 1000);
    EXPECT_EQ(unknown.displayID, main.displayID + 1000);
    EXPECT_FALSE(unknown.active);
}

// A logind delay inhibitor holds the sleep back until it is released, so the order matters: first
// the suspension callback, then the release. After the wake a new inhibitor is needed, because the
// first one is used up.
TEST_F(LinuxLifecycleTest, SleepIsReportedBeforeTheInhibitorIsReleasedAndWakeTakesANewOne) {
    begin();
    ASSERT_EQ(logind_.inhibitorCount(), 1u);
    // Stays empty if the callback does not run, so the comparison with false fails in that case
    // too and not just when the release came early.
    std::optional<bool> releasedDuringSuspension;
    onSuspension_ = [&](std::string_view reason, bool active) {
        if (reason == Reason::systemSleep && active)
            releasedDuringSuspension = logind_.released(0);
    };

    logind_.announceSleep(true);
    ASSERT_TRUE(runUntilCalled({"system_sleep", true}));
    EXPECT_EQ(releasedDuringSuspension, false); // sleep still held back while the recorder stops
    EXPECT_TRUE(logind_.waitReleased(0));       // and let go once the event was handled

    logind_.announceSleep(false);
    ASSERT_TRUE(runUntilAttemptsPending());
    // Inhibitor 0 belonged to the past sleep; number 1 has to be held already, ready for the next
    // one.
    EXPECT_EQ(logind_.inhibitorCount(), 2u);
    EXPECT_FALSE(logind_.released(1));
    main_.advance(kStep);
    EXPECT_EQ(calls_, (std::vector<Call>{{"system_sleep", true}, {"system_sleep", false}}));
}

TEST_F(LinuxLifecycleTest, ASessionSwitchedAwayAndBack) {
    begin();
    logind_.setActive(false);
    ASSERT_TRUE(runUntilCalled({"session_inactive", true}));
    logind_.setActive(true);
    ASSERT_TRUE(runUntilAttemptsPending());
    main_.advance(kStep);
    EXPECT_EQ(calls_, (std::vector<Call>{{"session_inactive", true}, {"session_inactive", false}}));
}

// The display stays connected and active while the screen saver covers it, so blanking has to show
// up as sleep and not as a missing display.
TEST_F(LinuxLifecycleTest, TheScreenSaverBlanksTheDisplay) {
    begin();
    ASSERT_EQ(xvfb_.run({"xset", "s", "activate"}), 0);
    ASSERT_TRUE(runUntilCalled({"display_sleep", true}));
    EXPECT_TRUE(platform_->readSnapshot(std::nullopt).asleep);

    ASSERT_EQ(xvfb_.run({"xset", "s", "reset"}), 0);
    ASSERT_TRUE(runUntilAttemptsPending());
    main_.advance(kStep);
    EXPECT_EQ(calls_, (std::vector<Call>{{"display_sleep", true}, {"display_sleep", false}}));
}

TEST_F(LinuxLifecycleTest, AModeChangeIsADisplayReconfiguration) {
    // Creating the mode before begin() keeps this step out of the observed events. A 74.25 MHz
    // pixel clock over 1650 x 750 total pixels gives 60 frames per second.
    ASSERT_EQ(xvfb_.run({"xrandr", "--newmode", "1280x720", "74.25", "1280", "1390", "1430", "1650", "720", "725",
                         "730", "750"}),
              0);
    begin();
    const Snapshot before = platform_->readSnapshot(std::nullopt);
    // The mode is announced to the output once the X server knows it.
    std::string output;
    {
        // A separate probe supplies the output name that xrandr expects, since the snapshot has
        // just the id. The block ends its life before the mode changes.
        DisplayProbe probe({xvfb_.displayName(), {}, 1.0});
        output = probe.display(before.displayID)->name;
    }
    ASSERT_EQ(xvfb_.run({"xrandr", "--addmode", output, "1280x720"}), 0);
    ASSERT_EQ(xvfb_.run({"xrandr", "--output", output, "--mode", "1280x720"}), 0);

    ASSERT_TRUE(runUntilCalled({"display_reconfiguring", true}));
    // The reason can enter before the new size is readable, so this waits for the width itself.
    // Stepping time earlier could let an attempt store an intermediate geometry.
    ASSERT_TRUE(eventually([&] { return platform_->readSnapshot(std::nullopt).pixelSize.width == 1280; }));
    // RandR announces one change in several notifications; a late one puts the
    // refresh off by a step, so the steps go on until the refresh has settled.
    ASSERT_TRUE(advanceUntilRefreshed());
    // The call is searched for, and the full list is not compared, because the number of
    // notifications for one change is not fixed.
    EXPECT_NE(std::find(calls_.begin(), calls_.end(), Call{"display_reconfiguring", false}), calls_.end());
    EXPECT_TRUE(monitor_->blockers().empty());
    EXPECT_EQ(displayChanges_, 0); // the reconfiguration itself restarts the recording
    const Snapshot after = platform_->readSnapshot(std::nullopt);
    EXPECT_EQ(after.displayID, before.displayID);
    EXPECT_EQ(after.pixelSize, (CaptureLifecycleMonitor::PixelSize{1280, 720}));
}

TEST_F(LinuxLifecycleTest, TheLostXServerLeavesTheDisplayMissing) {
    begin();
    xvfb_.kill();
    ASSERT_TRUE(runUntilCalled({"display_missing", true}));
    EXPECT_FALSE(platform_->readSnapshot(std::nullopt).active);
}

// Long after the refresh attempts of the loss have run out: only the
// platform's report of the new server can lift the reason.
TEST_F(LinuxLifecycleTest, TheDisplayIsFoundAgainWhenAServerAnswersOnItAgain) {
    begin();
    xvfb_.kill();
    ASSERT_TRUE(runUntilCalled({"display_missing", true}));
    // One step more than the attempts need, so the series started by the loss is over before the
    // server returns.
    main_.advance(kStep * (CaptureLifecycleMonitor::kDefaultMaximumRefreshAttempts + 1));
    ASSERT_FALSE(monitor_->refreshPending());
    ASSERT_TRUE(monitor_->blockers().contains("display_missing"));

    xvfb_.restart();
    ASSERT_TRUE(runUntilAttemptsPending());
    main_.advance(kStep);
    EXPECT_EQ(calls_.back(), (Call{"display_missing", false}));
    EXPECT_TRUE(monitor_->blockers().empty());
    EXPECT_TRUE(platform_->readSnapshot(std::nullopt).active);
    EXPECT_EQ(displayChanges_, 0);
}

// The controller's shutdown: the platform goes while its probes still report.
TEST_F(LinuxLifecycleTest, ThePlatformIsDestroyedWhileItsProbesReport) {
    std::atomic<bool> switching{true};
    std::thread switcher([&] {
        for (bool active = false; switching; active = !active) {
            logind_.setActive(active);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 10; ++round) {
        auto platform = std::make_unique<LinuxLifecyclePlatform>(main_, options());
        // Any event handled at all is a failure: the queue runs only after the platform has been
        // destroyed.
        platform->addObservers([&](Event) { ADD_FAILURE() << "an event reached a destroyed platform's observer"; });
        const std::size_t before = main_.pendingCount();
        // Waits until a report is queued but not handled, which is the state the destruction has
        // to cope with. Without a queued report the round would prove nothing.
        const bool reporting = eventually([&] { return main_.pendingCount() > before; });
        platform.reset();
        main_.runUntilIdle(); // the reports posted meanwhile find no platform
        // Leaves the loop instead of returning from the test: the thread must be joined first, as
        // destroying a joinable std::thread terminates the process.
        if (!reporting) {
            ADD_FAILURE() << "the session probe reported no switch";
            break;
        }
    }
    switching = false;
    switcher.join();
}

TEST_F(LinuxLifecycleTest, ADelayOnItsWayIsReleasedWhenThePlatformGoesFirst) {
    auto platform = std::make_unique<LinuxLifecyclePlatform>(main_, options());
    ASSERT_EQ(logind_.inhibitorCount(), 1u);
    logind_.announceSleep(true);
    ASSERT_TRUE(eventually([&] { return main_.pendingCount() > 0; }));
    platform.reset();
    main_.runUntilIdle();
    EXPECT_TRUE(logind_.waitReleased(0));
}

TEST_F(LinuxLifecycleTest, ADelayIsReleasedWhenTheMainExecutorIsGone) {
    // Held in an optional so that the queue can be destroyed before the platform. With no executor
    // left to report to, the platform has to release the inhibitor without the usual round through
    // the main queue.
    std::optional<ManualQueue> main(std::in_place);
    LinuxLifecyclePlatform platform(*main, options());
    main.reset();
    logind_.announceSleep(true);
    EXPECT_TRUE(logind_.waitReleased(0));
}

struct SnapshotCase {
    const char* name;
    bool screenAccess;
    bool screenSaver;
    bool logind;
    std::optional<std::uint32_t> requested;
    Snapshot expected;
};

void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

class LinuxSnapshotRule : public ::testing::TestWithParam<SnapshotCase> {};

// The mapping is a static function of the probe states, so it needs neither an X server nor a bus.
TEST_P(LinuxSnapshotRule, MapsTheProbesStates) {
    DisplayProbeState display;
    display.screenAccess = GetParam().screenAccess;
    display.screenSaverActive = GetParam().screenSaver;
    DisplayInfo main;
    // A portrait main display, so swapped sizes or a dropped rotation would show. Display 41 is
    // connected but not active, which separates turned off from unknown.
    main.id = 40;
    main.bounds = {0, 0, 1080, 1920};
    main.rotation = 90;
    main.connected = main.active = main.primary = true;
    DisplayInfo off;
    off.id = 41;
    off.connected = true;
    display.displays.displays = {main, off};
    display.displays.mainDisplayID = 40;
    // The session is not active in any of the cases, so with logind the console state is false.
    // Without logind the same values must give an unknown state.
    const SessionState session{false, false, GetParam().logind};
    EXPECT_EQ(LinuxLifecyclePlatform::snapshotOf(display, session, GetParam().requested), GetParam().expected);
}

namespace {
// Without sized, the sizes and the rotation keep their defaults, as expected for a display that
// cannot be recorded.
Snapshot mapped(std::optional<bool> onConsole, std::uint32_t id, bool active, bool asleep, bool sized) {
    Snapshot s;
    s.onConsole = onConsole;
    s.displayID = id;
    s.active = active;
    s.asleep = asleep;
    if (sized) {
        s.pixelSize = {1080, 1920};
        s.logicalSize = {1080, 1920};
        s.rotation = 90;
    }
    return s;
}
} // namespace

// The screen saver changes sleep alone and leaves the display active with its size. Without screen
// access the main id 40 is still named, but as inactive and without geometry. Displays 41 and 99
// give the same kind of result, turned off or unknown, each under the requested id.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxSnapshotRule,
    ::testing::Values(SnapshotCase{"main", true, false, true, std::nullopt, mapped(false, 40, true, false, true)},
                      SnapshotCase{"withoutLogind", true, false, false, 40u, mapped(std::nullopt, 40, true, false, true)},
                      SnapshotCase{"screenSaver", true, true, true, 40u, mapped(false, 40, true, true, true)},
                      SnapshotCase{"turnedOff", true, false, true, 41u, mapped(false, 41, false, false, false)},
                      SnapshotCase{"unknown", true, false, true, 99u, mapped(false, 99, false, false, false)},
                      SnapshotCase{"noScreenAccess", false, false, true, std::nullopt,
                                   mapped(false, 40, false, false, false)}),
    [](const auto& info) { return std::string(info.param.name); });
