// The lifecycle monitor's reasons, refresh attempts and display changes, with
// platform events injected on a manual main executor and virtual time.

#include "ZelvorCore/Recording/CaptureLifecycleMonitor.hpp"

#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace zelvor;

namespace {

using Event = CaptureLifecycleMonitor::Event;
using Snapshot = CaptureLifecycleMonitor::Snapshot;
using Reason = CaptureLifecycleMonitor::Reason;
using Call = std::pair<std::string, bool>;
using Calls = std::vector<Call>;

// Display 0 means no display in these tests, so the default id has to be nonzero; 8 and 9 serve as
// other displays where a test needs one.
constexpr std::uint32_t kMain = 7;
// Taken from the monitor itself, so that advance(kStep) covers one wait between attempts whatever
// the interval is set to.
constexpr double kStep = CaptureLifecycleMonitor::kRefreshIntervalSeconds;

// The baseline in which nothing blocks: on the console, a nonzero id, active and awake. Tests and
// case tables alter single fields of a copy, so any reason that appears comes from the altered
// field. Sleep and rotation keep their defaults, and the rotation cases rely on that default
// differing from 90 and 270.
Snapshot present(std::uint32_t id = kMain) {
    Snapshot snapshot;
    snapshot.onConsole = true;
    snapshot.displayID = id;
    snapshot.active = true;
    snapshot.pixelSize = {1920, 1080};
    snapshot.logicalSize = {1920, 1080};
    return snapshot;
}

// The expected callback for a reason entering, and below it the one for a reason leaving. The
// string is copied because the recorded calls own their text.
Call in(std::string_view reason) { return {std::string(reason), true}; }
Call out(std::string_view reason) { return {std::string(reason), false}; }

// The platform as the test drives it: the snapshot it reads and the events it
// delivers, each in a job of its own on the main queue.
struct PlatformScript {
    explicit PlatformScript(ManualQueue& queue) : queue(queue) {}

    // Held by reference, so the queue has to outlive the script; the fixture declares main_ before
    // script_ for this.
    ManualQueue& queue;
    // What the next read returns. Changing it tells the monitor nothing by itself: the new state
    // is noticed at the next read, which takes an event, an attempt or a direct refresh.
    Snapshot snapshot = present();
    // Empty before registration and again after removal, so emit() can tell whether an observer
    // exists.
    std::function<void(Event)> handler;
    // The argument of each read in order, where an empty optional asks for the main display. The
    // size serves as a count of refreshes.
    std::vector<std::optional<std::uint32_t>> reads;
    int added = 0;
    int removed = 0;

    // The job takes its own copy of the handler, so an event posted before removeObservers() still
    // reaches the monitor's handler afterwards. The stop and destruction tests depend on that. The
    // assertion leaves emit() alone, not the calling test, but it does mark the test as failed.
    void emit(Event event) {
        ASSERT_TRUE(handler) << "no observer registered";
        queue.post([handler = handler, event] { handler(event); });
    }
};

// The monitor owns its platform, while the script is shared with the fixture. Tests can therefore
// change the snapshot during a run and still read the counters after the monitor has been
// destroyed.
class ScriptedPlatform final : public CaptureLifecycleMonitor::Platform {
public:
    explicit ScriptedPlatform(std::shared_ptr<PlatformScript> script) : script_(std::move(script)) {}
    void addObservers(std::function<void(Event)> handler) override {
        ++script_->added;
        script_->handler = std::move(handler);
    }
    void removeObservers() override {
        ++script_->removed;
        script_->handler = nullptr;
    }
    Snapshot readSnapshot(std::optional<std::uint32_t> displayID) override {
        script_->reads.push_back(displayID);
        Snapshot snapshot = script_->snapshot;
        // With the script holding display 8 and a read asking for 7, the result carries id 7 with
        // the default inactive state. The console state is copied over so that a lost display is
        // not mistaken for a change of session as well.
        if (displayID && *displayID != snapshot.displayID) { // another display: unknown, so inactive
            Snapshot unknown;
            unknown.onConsole = snapshot.onConsole;
            unknown.displayID = *displayID;
            return unknown;
        }
        return snapshot;
    }

private:
    std::shared_ptr<PlatformScript> script_;
};

// Drives one monitor on a queue whose clock moves only through advance(). A test sets
// script_->snapshot, delivers an event or refreshes directly, then steps time to let attempts run,
// and compares the recorded calls. make() creates the monitor without starting it; begin() does
// both.
class LifecycleMonitorTest : public ::testing::Test {
protected:
    void make(int attempts = CaptureLifecycleMonitor::kDefaultMaximumRefreshAttempts,
              CaptureLifecycleMonitor::Wait wait = CaptureLifecycleMonitor::defaultWait()) {
        monitor_ = std::make_unique<CaptureLifecycleMonitor>(
            main_,
            [this](std::string_view reason, bool active) {
                // Recorded twice because a test may clear calls_ between phases, while the check
                // in TearDown() needs the full sequence.
                calls_.emplace_back(std::string(reason), active);
                history_.emplace_back(std::string(reason), active);
            },
            [this] { ++displayChanges_; }, std::make_unique<ScriptedPlatform>(script_), std::move(wait), attempts);
    }

    void begin(int attempts = CaptureLifecycleMonitor::kDefaultMaximumRefreshAttempts) {
        make(attempts);
        monitor_->begin();
    }

    // Delivers an event as the platform does and lets the main queue handle it.
    void deliver(Event event) {
        // Draining the queue handles the event but does not move the clock, so attempts that the
        // event scheduled are still waiting on return.
        script_->emit(event);
        main_.runUntilIdle();
    }

    void advance(double seconds) { main_.advance(seconds); }
    std::size_t reads() const { return script_->reads.size(); }
    std::set<std::string, std::less<>> blockers() const { return monitor_->blockers(); }

    // Every test: each reason's calls alternate, beginning with true.
    void TearDown() override {
        // A reason not seen before reads as false from the map, so its first call has to be true.
        // Two entering calls in a row would find true already stored and fail, as would a leaving
        // call without an entering one.
        std::map<std::string, bool> inForce;
        for (const auto& [reason, active] : history_) {
            EXPECT_NE(inForce[reason], active) << reason << " reported " << active << " twice in a row";
            inForce[reason] = active;
        }
    }

    ManualQueue main_;
    std::shared_ptr<PlatformScript> script_ = std::make_shared<PlatformScript>(main_);
    Calls calls_;   // tests may clear it
    Calls history_; // every call
    int displayChanges_ = 0;
    // Declared last and so destroyed first, while the queue, the script and the lists its
    // callbacks write to still exist.
    std::unique_ptr<CaptureLifecycleMonitor> monitor_;
};

} // namespace

// Construction must have no side effects: registration and the first read belong to begin(), and
// no display is being watched until refresh() names one.
TEST_F(LifecycleMonitorTest, CreationObservesAndReadsNothing) {
    make();
    EXPECT_EQ(script_->added, 0);
    EXPECT_EQ(reads(), 0u);
    EXPECT_FALSE(monitor_->isObserving());
    EXPECT_FALSE(monitor_->watchedDisplayID());
    EXPECT_TRUE(blockers().empty());
}

TEST_F(LifecycleMonitorTest, BeginObservesAndRefreshesOnceAndOnlyOnce) {
    begin();
    EXPECT_TRUE(monitor_->isObserving());
    EXPECT_EQ(script_->added, 1);
    ASSERT_EQ(reads(), 1u);
    EXPECT_FALSE(script_->reads[0]); // the main display
    EXPECT_TRUE(calls_.empty());

    // A second begin() on a running monitor has to do nothing. Registering again would deliver
    // each event twice.
    monitor_->begin();
    EXPECT_EQ(script_->added, 1);
    EXPECT_EQ(reads(), 1u);
}

// One state found at startup, with the calls expected from begin() and those expected once it has
// cleared. The order within each list is part of the expectation.
struct InitialStateCase {
    const char* name;
    Snapshot snapshot;
    Calls entering;
    Calls leavingOnResume; // once the snapshot is back to normal
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const InitialStateCase& c, std::ostream* os) { *os << c.name; }

class LifecycleMonitorInitialState : public LifecycleMonitorTest,
                                     public ::testing::WithParamInterface<InitialStateCase> {};

// Both halves run without advancing time, which shows that begin() and an explicit resume refresh
// synchronously. No display change is reported either: the geometry is the same, or the earlier
// snapshot had no usable display.
TEST_P(LifecycleMonitorInitialState, SnapshotReasonsEnterAtBeginAndLeaveOnAnExplicitResume) {
    script_->snapshot = GetParam().snapshot;
    begin();
    EXPECT_EQ(calls_, GetParam().entering);
    calls_.clear();

    script_->snapshot = present();
    monitor_->refreshForExplicitResume();
    EXPECT_EQ(calls_, GetParam().leavingOnResume);
    EXPECT_TRUE(blockers().empty());
    EXPECT_EQ(displayChanges_, 0);
}

// An unknown console state blocks nothing; only a definite false does. A display that is both
// inactive and asleep gives display_missing alone, since sleep is not judged without a display.
// When session and display both block, the session reason comes first on entering and on leaving.
INSTANTIATE_TEST_SUITE_P(
    Cases, LifecycleMonitorInitialState,
    ::testing::Values(
        InitialStateCase{"normal", present(), {}, {}},
        InitialStateCase{"consoleUnknown", [] { auto s = present(); s.onConsole.reset(); return s; }(), {}, {}},
        InitialStateCase{"offConsole", [] { auto s = present(); s.onConsole = false; return s; }(),
                         {in(Reason::sessionInactive)}, {out(Reason::sessionInactive)}},
        InitialStateCase{"noDisplay", [] { auto s = present(); s.displayID = 0; s.active = false; return s; }(),
                         {in(Reason::displayMissing)}, {out(Reason::displayMissing)}},
        InitialStateCase{"inactive", [] { auto s = present(); s.active = false; return s; }(),
                         {in(Reason::displayMissing)}, {out(Reason::displayMissing)}},
        InitialStateCase{"asleep", [] { auto s = present(); s.asleep = true; return s; }(),
                         {in(Reason::displaySleep)}, {out(Reason::displaySleep)}},
        InitialStateCase{"inactiveAndAsleep", [] { auto s = present(); s.active = false; s.asleep = true; return s; }(),
                         {in(Reason::displayMissing)}, {out(Reason::displayMissing)}},
        InitialStateCase{"offConsoleWithoutDisplay",
                         [] { auto s = present(); s.onConsole = false; s.displayID = 0; s.active = false; return s; }(),
                         {in(Reason::sessionInactive), in(Reason::displayMissing)},
                         {out(Reason::sessionInactive), out(Reason::displayMissing)}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reason that an event establishes, the event that ends it, and the state the platform reports
// in between.
struct PrivacyCase {
    const char* name;
    Event enter;
    Event leave;
    std::string_view reason;
    // The snapshot while the reason holds.
    Snapshot during;
};

void PrintTo(const PrivacyCase& c, std::ostream* os) { *os << c.name; }

class LifecycleMonitorPrivacyReason : public LifecycleMonitorTest,
                                      public ::testing::WithParamInterface<PrivacyCase> {};

// The end event does not lift the reason at once. It schedules attempts, and the first of them
// lifts it if the snapshot agrees, which gives the display and session time to settle after a
// wake.
TEST_P(LifecycleMonitorPrivacyReason, EntersOnItsEventAndLeavesAtTheFirstAttemptAfterItsEnd) {
    begin();
    script_->snapshot = GetParam().during;
    deliver(GetParam().enter);
    EXPECT_EQ(calls_, (Calls{in(GetParam().reason)}));
    EXPECT_FALSE(monitor_->refreshPending());

    script_->snapshot = present();
    deliver(GetParam().leave);
    EXPECT_TRUE(monitor_->refreshPending());
    // Nine tenths of a step must change nothing; the remaining tenth reaches the first attempt.
    advance(kStep * 0.9);
    EXPECT_EQ(calls_, (Calls{in(GetParam().reason)})); // nothing before the first attempt
    advance(kStep * 0.1);
    EXPECT_EQ(calls_, (Calls{in(GetParam().reason), out(GetParam().reason)}));
    EXPECT_TRUE(blockers().empty());

    // Nothing blocks, so the attempts ended with that one.
    const auto readsAfter = reads();
    EXPECT_FALSE(monitor_->refreshPending());
    advance(10);
    EXPECT_EQ(reads(), readsAfter);
}

// System sleep is paired with a normal snapshot because no snapshot field shows it: the event
// alone establishes it. The other two reasons can also be read from the snapshot, so theirs has to
// agree while the reason holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, LifecycleMonitorPrivacyReason,
    ::testing::Values(PrivacyCase{"systemSleep", Event::systemSleep, Event::systemWake, Reason::systemSleep, present()},
                      PrivacyCase{"displaySleep", Event::displaySleep, Event::displayWake, Reason::displaySleep,
                                  [] { auto s = present(); s.asleep = true; return s; }()},
                      PrivacyCase{"sessionSwitchedAway", Event::sessionInactive, Event::sessionActive,
                                  Reason::sessionInactive, [] { auto s = present(); s.onConsole = false; return s; }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleMonitorTest, SystemSleepLeavesOnlyAfterAWake) {
    begin();
    deliver(Event::systemSleep);
    // An explicit resume or a display refresh finds everything fine, but no
    // wake has been seen.
    monitor_->refreshForExplicitResume();
    // Naming display 7 for the first time makes it the watched display and reads again. Neither
    // this read nor the resume before it may lift system_sleep, although both see a normal
    // snapshot.
    monitor_->refresh(kMain);
    EXPECT_EQ(blockers(), (std::set<std::string, std::less<>>{"system_sleep"}));
    deliver(Event::systemWake);
    advance(kStep);
    EXPECT_TRUE(blockers().empty());
}

// Attempts made during system sleep would be wasted, so the sleep event cancels the running series
// even though session_inactive still holds. The later event that ends the sleep starts a new one.
TEST_F(LifecycleMonitorTest, SleepCancelsPendingAttempts) {
    begin();
    script_->snapshot.onConsole = false;
    deliver(Event::sessionInactive);
    deliver(Event::sessionActive); // the session is still away: attempts go on
    ASSERT_TRUE(monitor_->refreshPending());
    advance(kStep);
    ASSERT_TRUE(monitor_->refreshPending());
    // Taken before the sleep event, so the comparison below also shows that handling the event
    // reads no snapshot.
    const auto readsBefore = reads();

    deliver(Event::systemSleep);
    EXPECT_FALSE(monitor_->refreshPending());
    advance(10);
    EXPECT_EQ(reads(), readsBefore);
    EXPECT_EQ(calls_, (Calls{in(Reason::sessionInactive), in(Reason::systemSleep)}));
}

// The series of attempts is limited, eight by default, and each attempt reads once. All eight fit
// into the first 2.0 s, while the display clears only at 3.0 s, so none of them sees it awake.
TEST_F(LifecycleMonitorTest, ADisplayStillAsleepOutlastsTheEightAttempts) {
    begin();
    script_->snapshot.asleep = true;
    deliver(Event::displaySleep);
    deliver(Event::displayWake); // but it keeps reporting sleep for 3 s
    const auto readsAtWake = reads();
    advance(2.0);
    EXPECT_EQ(reads(), readsAtWake + 8);
    EXPECT_FALSE(monitor_->refreshPending());
    EXPECT_EQ(blockers(), (std::set<std::string, std::less<>>{"display_sleep"}));

    advance(1.0);
    // Nobody is told of this change. The reason stays until a new event starts another series.
    script_->snapshot.asleep = false;
    advance(5.0);
    EXPECT_EQ(reads(), readsAtWake + 8); // stays until the next event
    EXPECT_EQ(calls_, (Calls{in(Reason::displaySleep)}));

    deliver(Event::displayWake);
    advance(kStep);
    EXPECT_EQ(calls_, (Calls{in(Reason::displaySleep), out(Reason::displaySleep)}));
}

// With a limit of 0 the wake schedules nothing, and since system_sleep is lifted by an attempt and
// not by the event, it stays in force. The single read is the one from begin().
TEST_F(LifecycleMonitorTest, AttemptLimitBelowOneRunsNoAttempt) {
    begin(0);
    deliver(Event::systemSleep);
    deliver(Event::systemWake);
    advance(10);
    EXPECT_EQ(reads(), 1u);
    EXPECT_EQ(blockers(), (std::set<std::string, std::less<>>{"system_sleep"}));
}

// The wait comes before each attempt and replaces the default interval. With 1 s waits and a limit
// of 2, reads go from 1 at begin() to 2 after 1.0 s and 3 after 2.0 s, and then stop.
TEST_F(LifecycleMonitorTest, UsesTheInjectedWait) {
    int waits = 0;
    make(2, [&waits]() -> Task<> {
        ++waits;
        co_await sleepFor(1.0);
    });
    monitor_->begin();
    // Off the console, the first attempt finds a reason to block. Without that the series would
    // end after one attempt and the limit of 2 would go untested.
    script_->snapshot.onConsole = false;
    deliver(Event::sessionActive);
    advance(kStep);
    EXPECT_EQ(reads(), 1u);
    advance(1.0 - kStep);
    EXPECT_EQ(reads(), 2u);
    advance(5);
    EXPECT_EQ(reads(), 3u);
    EXPECT_EQ(waits, 2);
}

// This event reads at once, unlike the session and wake events, and compares the result with the
// previous snapshot. With equal geometry no reason enters, but one attempt still follows in case
// the display has not settled: reads 1 at begin(), 2 at the event, 3 at the attempt.
TEST_F(LifecycleMonitorTest, UnchangedScreenParametersOnlyScheduleAttempts) {
    begin();
    deliver(Event::screenParametersChanged);
    EXPECT_EQ(reads(), 2u);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(monitor_->refreshPending());
    advance(5);
    EXPECT_EQ(reads(), 3u); // one attempt: nothing blocks
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(displayChanges_, 0);
}

// Going from 1920x1080 to 1280x720 at the event enters display_reconfiguring, which suspends by
// itself. Reporting a display change on top would announce the same change twice.
TEST_F(LifecycleMonitorTest, AResolutionChangeSuspendsUntilTheNextAttemptWithoutReportingAChange) {
    begin();
    script_->snapshot.pixelSize = {1280, 720};
    script_->snapshot.logicalSize = {1280, 720};
    deliver(Event::screenParametersChanged);
    EXPECT_EQ(calls_, (Calls{in(Reason::displayReconfiguring)}));

    // A second report before the attempt: already in force.
    deliver(Event::screenParametersChanged);
    EXPECT_EQ(calls_, (Calls{in(Reason::displayReconfiguring)}));

    advance(kStep);
    EXPECT_EQ(calls_, (Calls{in(Reason::displayReconfiguring), out(Reason::displayReconfiguring)}));
    EXPECT_EQ(displayChanges_, 0); // the reason was still in force at the comparison
    EXPECT_FALSE(monitor_->refreshPending());

    // That refresh took the new geometry as the previous one.
    monitor_->refreshForExplicitResume();
    EXPECT_EQ(displayChanges_, 0);
}

// The geometry comparison needs a present display on both sides, so losing the display gives
// display_missing and not display_reconfiguring. The attempts scheduled by the same event lift it
// once the display is back.
TEST_F(LifecycleMonitorTest, ScreenParametersChangedEstablishesSnapshotReasons) {
    begin();
    script_->snapshot.displayID = 0;
    script_->snapshot.active = false;
    deliver(Event::screenParametersChanged);
    EXPECT_EQ(calls_, (Calls{in(Reason::displayMissing)})); // a missing display is no reconfiguration
    script_->snapshot = present();
    advance(kStep);
    EXPECT_EQ(calls_, (Calls{in(Reason::displayMissing), out(Reason::displayMissing)}));
    EXPECT_EQ(displayChanges_, 0);
}

// With no reason in force, a change found by a plain refresh goes to the display change callback
// and blocks nothing. The snapshot is stored in the same refresh, so the second one compares 90
// with 90 and stays silent.
TEST_F(LifecycleMonitorTest, AChangeSeenWhileNothingBlocksIsReportedOnce) {
    begin();
    script_->snapshot.rotation = 90;
    monitor_->refreshForExplicitResume();
    EXPECT_EQ(displayChanges_, 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(monitor_->refreshPending());
    monitor_->refreshForExplicitResume();
    EXPECT_EQ(displayChanges_, 1);
}

// The comparison takes place while session_inactive is still in force, before the same attempt
// lifts it. The rotation is therefore absorbed: leaving the reason is signal enough.
TEST_F(LifecycleMonitorTest, AChangeSeenWhileAReasonHoldsIsNotReported) {
    begin();
    script_->snapshot.onConsole = false;
    deliver(Event::sessionInactive);
    script_->snapshot.rotation = 90;
    script_->snapshot.onConsole = true;
    deliver(Event::sessionActive);
    advance(kStep);
    EXPECT_EQ(calls_, (Calls{in(Reason::sessionInactive), out(Reason::sessionInactive)}));
    EXPECT_EQ(displayChanges_, 0);
    // The rotated display is now the previous one.
    monitor_->refreshForExplicitResume();
    EXPECT_EQ(displayChanges_, 0);
}

// Neither losing the display nor getting it back is a change, because one side of each comparison
// has no usable display. Returning at 3840x2160 after 1920x1080 is therefore not reported.
TEST_F(LifecycleMonitorTest, AMissingDisplayNeverCountsAsAChange) {
    begin();
    script_->snapshot.displayID = 0;
    script_->snapshot.active = false;
    monitor_->refreshForExplicitResume();
    EXPECT_EQ(calls_, (Calls{in(Reason::displayMissing)}));
    EXPECT_TRUE(monitor_->refreshPending()); // a reason remains

    // It comes back with another geometry; the previous snapshot had none.
    script_->snapshot = present();
    script_->snapshot.pixelSize = {3840, 2160};
    advance(kStep);
    EXPECT_EQ(calls_, (Calls{in(Reason::displayMissing), out(Reason::displayMissing)}));
    EXPECT_EQ(displayChanges_, 0);
}

// While no display is present its sleep state is not judged, so display_sleep neither enters nor
// leaves. It survives next to display_missing, and both leave in the one attempt that finds the
// display back and awake, display_missing first.
TEST_F(LifecycleMonitorTest, DisplaySleepStaysWhileTheDisplayIsMissing) {
    script_->snapshot.asleep = true;
    begin();
    script_->snapshot.displayID = 0;
    script_->snapshot.active = false;
    monitor_->refreshForExplicitResume();
    EXPECT_EQ(blockers(), (std::set<std::string, std::less<>>{"display_missing", "display_sleep"}));
    script_->snapshot = present();
    advance(kStep);
    EXPECT_EQ(calls_, (Calls{in(Reason::displaySleep), in(Reason::displayMissing), out(Reason::displayMissing),
                             out(Reason::displaySleep)}));
}

// Choosing another display is the caller's own decision, so the first refresh for a new id skips
// the comparison, although both the id and the size differ from the stored snapshot. Later
// refreshes for that id compare as usual.
TEST_F(LifecycleMonitorTest, RefreshForANewDisplayNeverReportsAChange) {
    begin();
    EXPECT_EQ(script_->reads.back(), std::nullopt);
    script_->snapshot = present(9);
    script_->snapshot.pixelSize = {2560, 1440};
    monitor_->refresh(9);
    EXPECT_EQ(monitor_->watchedDisplayID(), 9u);
    EXPECT_EQ(script_->reads.back(), 9u);
    EXPECT_EQ(displayChanges_, 0);

    // The same id again is a plain refresh, which sees the rotation.
    script_->snapshot.rotation = 270;
    monitor_->refresh(9);
    EXPECT_EQ(displayChanges_, 1);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(LifecycleMonitorTest, AWatchedDisplayThatDisappearsIsMissing) {
    begin();
    monitor_->refresh(kMain);
    // Reads now ask for 7 by name, so the platform answers with an inactive display 7 and not with
    // display 8. The monitor must not move to the other display on its own.
    script_->snapshot = present(8); // the platform no longer knows display 7
    deliver(Event::screenParametersChanged);
    EXPECT_EQ(calls_, (Calls{in(Reason::displayMissing)}));
    EXPECT_EQ(script_->reads.back(), kMain);
}

// Each reason has its own condition for leaving. One series of attempts, started by the wake,
// lifts all three over three steps without a further event, because it goes on as long as anything
// blocks.
TEST_F(LifecycleMonitorTest, OverlappingReasonsLeaveOneByOne) {
    begin();
    deliver(Event::systemSleep);
    script_->snapshot.asleep = true;
    deliver(Event::displaySleep);
    script_->snapshot.onConsole = false;
    deliver(Event::sessionInactive);
    EXPECT_EQ(calls_, (Calls{in(Reason::systemSleep), in(Reason::displaySleep), in(Reason::sessionInactive)}));
    calls_.clear();

    // The system wakes with the display still dark and another user in front.
    deliver(Event::systemWake);
    advance(kStep);
    // system_sleep leaves at the first attempt after the wake even though the snapshot still shows
    // two other reasons.
    EXPECT_EQ(calls_, (Calls{out(Reason::systemSleep)}));
    script_->snapshot.onConsole = true;
    advance(kStep);
    EXPECT_EQ(calls_, (Calls{out(Reason::systemSleep), out(Reason::sessionInactive)}));
    script_->snapshot.asleep = false;
    advance(kStep);
    EXPECT_EQ(calls_, (Calls{out(Reason::systemSleep), out(Reason::sessionInactive), out(Reason::displaySleep)}));
    EXPECT_FALSE(monitor_->refreshPending());
}

// The wake may come long before the user unlocks. The first attempt lifts system_sleep, the other
// seven find the session still away, and then the series is over, so the unlock has to start a new
// one.
TEST_F(LifecycleMonitorTest, WakeToALockedSessionThenUnlock) {
    begin();
    deliver(Event::systemSleep);
    // While asleep the session was switched to the greeter.
    script_->snapshot.onConsole = false;
    deliver(Event::sessionInactive);
    deliver(Event::systemWake);
    advance(2.0); // all eight attempts: the session stays away
    EXPECT_EQ(calls_, (Calls{in(Reason::systemSleep), in(Reason::sessionInactive), out(Reason::systemSleep)}));
    EXPECT_FALSE(monitor_->refreshPending());

    script_->snapshot.onConsole = true;
    deliver(Event::sessionActive);
    advance(kStep);
    EXPECT_EQ(calls_.back(), out(Reason::sessionInactive));
    EXPECT_TRUE(blockers().empty());
}

// Half a step in, the first attempt is still to come. The resume does its work at once and, as
// nothing blocks afterwards, leaves no attempt behind to read a second time.
TEST_F(LifecycleMonitorTest, ExplicitResumeReplacesPendingAttempts) {
    begin();
    script_->snapshot.onConsole = false;
    deliver(Event::sessionInactive);
    deliver(Event::sessionActive);
    advance(kStep / 2);
    script_->snapshot.onConsole = true;
    monitor_->refreshForExplicitResume();
    EXPECT_EQ(calls_, (Calls{in(Reason::sessionInactive), out(Reason::sessionInactive)})); // synchronously
    EXPECT_FALSE(monitor_->refreshPending());
    const auto readsAfter = reads();
    advance(10);
    EXPECT_EQ(reads(), readsAfter);
}

// Stopping freezes the state: reasons in force are kept without a leaving call, so a stopped
// monitor does not signal that recording may go on.
TEST_F(LifecycleMonitorTest, StopKeepsTheReasonsAndEndsEverything) {
    begin();
    script_->snapshot.onConsole = false;
    deliver(Event::sessionInactive);
    deliver(Event::sessionActive);
    ASSERT_TRUE(monitor_->refreshPending());
    script_->emit(Event::systemSleep); // already on its way when the monitor stops

    monitor_->stop();
    EXPECT_TRUE(monitor_->isStopped());
    EXPECT_EQ(script_->removed, 1);
    EXPECT_FALSE(monitor_->refreshPending());
    const auto readsAtStop = reads();
    main_.runUntilIdle();
    advance(10);
    // Direct refreshes after stop() must do nothing as well, neither reading nor changing the
    // watched display.
    monitor_->refreshForExplicitResume();
    monitor_->refresh(9);
    EXPECT_EQ(reads(), readsAtStop);
    EXPECT_EQ(calls_, (Calls{in(Reason::sessionInactive)}));
    EXPECT_EQ(blockers(), (std::set<std::string, std::less<>>{"session_inactive"}));

    // Begin again: registered anew, and the first refresh clears what no longer holds.
    script_->snapshot = present(9);
    monitor_->begin();
    EXPECT_FALSE(monitor_->isStopped());
    EXPECT_EQ(script_->added, 2);
    EXPECT_EQ(calls_, (Calls{in(Reason::sessionInactive), out(Reason::sessionInactive)}));
    monitor_->stop();
    // The repeated stop must not remove the observers again: two runs give two removals, not
    // three.
    monitor_->stop();
    EXPECT_EQ(script_->removed, 2);
}

// Two kinds of work outlive the monitor here, a waiting attempt and a posted event that holds a
// copy of the handler. Both run or expire after the reset and must find out that the monitor is
// gone before touching it.
TEST_F(LifecycleMonitorTest, DestroyedWithAttemptsAndEventsPendingCallsNothing) {
    begin();
    script_->snapshot.onConsole = false;
    deliver(Event::sessionActive);
    ASSERT_TRUE(monitor_->refreshPending());
    script_->emit(Event::systemSleep);
    const auto callsBefore = calls_;
    monitor_.reset();
    main_.runUntilIdle();
    advance(10);
    EXPECT_EQ(calls_, callsBefore);
}

// Two snapshots and whether going from one to the other counts as a display change. An empty
// previous one stands for the time before the first read.
struct ChangeCase {
    const char* name;
    std::optional<Snapshot> previous;
    Snapshot next;
    bool changed;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class DisplayChangeRule : public ::testing::TestWithParam<ChangeCase> {};

// The rule is a static function of its two arguments, so it is tested without a monitor, queue or
// platform.
TEST_P(DisplayChangeRule, ComparesIdSizesAndRotationOfTwoPresentDisplays) {
    EXPECT_EQ(CaptureLifecycleMonitor::displayChangedBetween(GetParam().previous, GetParam().next), GetParam().changed);
}

// Console and sleep state are no part of the comparison. The logical size counts by itself, as
// with 960x540 at unchanged 1920x1080 pixels. The missing and inactive cases also carry a rotation
// of 90, so a rule that ignored presence would wrongly answer true for them.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayChangeRule,
    ::testing::Values(
        ChangeCase{"noPrevious", std::nullopt, present(), false},
        ChangeCase{"same", present(), present(), false},
        ChangeCase{"sameButOffConsoleAndAsleep", present(),
                   [] { auto s = present(); s.onConsole = false; s.asleep = true; return s; }(), false},
        ChangeCase{"otherID", present(), present(9), true},
        ChangeCase{"pixelSize", present(), [] { auto s = present(); s.pixelSize = {3840, 2160}; return s; }(), true},
        ChangeCase{"logicalSize", present(), [] { auto s = present(); s.logicalSize = {960, 540}; return s; }(), true},
        ChangeCase{"rotation", present(), [] { auto s = present(); s.rotation = 90; return s; }(), true},
        ChangeCase{"previousMissing", [] { auto s = present(); s.displayID = 0; return s; }(),
                   [] { auto s = present(); s.rotation = 90; return s; }(), false},
        ChangeCase{"nextMissing", present(), [] { auto s = present(); s.displayID = 0; s.rotation = 90; return s; }(),
                   false},
        ChangeCase{"previousInactive", [] { auto s = present(); s.active = false; return s; }(),
                   [] { auto s = present(); s.rotation = 90; return s; }(), false},
        ChangeCase{"nextInactive", present(), [] { auto s = present(); s.active = false; s.rotation = 90; return s; }(),
                   false}),
    [](const auto& info) { return std::string(info.param.name); });
