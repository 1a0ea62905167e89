/*
 * Runs a DisplayProbe against a private Xvfb server and checks that what it reports follows that
 * server's state. The fixture gives each test its own server and an EventLog, whose handler goes
 * to the probe through options(). A test typically changes the server with xset, xrandr, kill() or
 * restart(), waits for the matching event, and then reads the probe's getters. The order matters,
 * because the getters can still show the old state until the event has arrived. One last kind of
 * test runs without a server, with DISPLAY unset.
 */
#include "Support/XvfbFixture.hpp"
#include "ZelvorPlatform/X11TestSupport.hpp"

#include "ZelvorPlatform/X11/DisplayProbe.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// The events a probe reported, for tests to wait on.
class EventLog {
public:
    // The handler captures this, so the log must outlive the probe that calls it. In the fixture
    // the log is a member and the probe a local of the test body, which is destroyed first.
    std::function<void(DisplayProbeEvent)> handler() {
        return [this](DisplayProbeEvent event) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back(event);
            }
            changed_.notify_all();
        };
    }
    // Searches everything recorded so far, so an event that came before the call counts too.
    // Events are not consumed: a second wait for the same kind returns at once and proves nothing
    // new.
    bool waitFor(DisplayProbeEvent event) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DisplayProbeEvent> events_;
};

class DisplayProbeTest : public ::testing::Test {
protected:
    DisplayProbe::Options options() {
        DisplayProbe::Options o;
        o.displayName = xvfb_.displayName();
        o.onEvent = events_.handler();
        return o;
    }

    XvfbFixture xvfb_;
    EventLog events_;
};

} // namespace

TEST_F(DisplayProbeTest, ReadsTheDisplaysAndTheScreenState) {
    DisplayProbe probe(options());
    EXPECT_TRUE(probe.screenAccess());
    EXPECT_FALSE(probe.displayAsleep()); // Xvfb has no DPMS: never asleep
    EXPECT_FALSE(probe.screenSaverActive());
    const auto main = probe.mainDisplayID();
    ASSERT_NE(main, 0u);
    const auto display = probe.display(main);
    ASSERT_TRUE(display);
    EXPECT_TRUE(display->active);
    EXPECT_TRUE(display->primary);
    EXPECT_EQ(display->bounds, (DisplayBounds{0, 0, 1920, 1080}));
    EXPECT_EQ(display->rotation, 0);
    EXPECT_TRUE(probe.displayUsable(main));
    // The server has a single display, so the next ID belongs to none: display() comes back empty
    // and displayUsable() false.
    EXPECT_FALSE(probe.display(main + 1));
    EXPECT_FALSE(probe.displayUsable(main + 1));
    EXPECT_FALSE(probe.state().dpms.supported);
}

TEST_F(DisplayProbeTest, ReportsTheScreenSaver) {
    DisplayProbe probe(options());
    ASSERT_EQ(xvfb_.run({"xset", "s", "activate"}), 0);
    ASSERT_TRUE(events_.waitFor(DisplayProbeEvent::screenSaverChanged));
    EXPECT_TRUE(probe.screenSaverActive());
    EXPECT_TRUE(probe.displayUsable(probe.mainDisplayID())); // blanked, but not asleep
}

TEST_F(DisplayProbeTest, ReportsRandrChanges) {
    DisplayProbe probe(options());
    const auto main = probe.display(probe.mainDisplayID());
    ASSERT_TRUE(main);
    // Making the output primary is a RandR output change even on Xvfb.
    ASSERT_EQ(xvfb_.run({"xrandr", "--output", main->name, "--primary"}), 0);
    ASSERT_TRUE(events_.waitFor(DisplayProbeEvent::displaysChanged));
    EXPECT_EQ(probe.mainDisplayID(), main->id);
}

TEST_F(DisplayProbeTest, LosesScreenAccessWithTheServer) {
    DisplayProbe probe(options());
    ASSERT_TRUE(probe.screenAccess());
    // The probe is already connected, so this tests noticing a lost connection, not failing to
    // make one.
    xvfb_.kill();
    ASSERT_TRUE(events_.waitFor(DisplayProbeEvent::screenAccessLost));
    EXPECT_FALSE(probe.screenAccess());
    EXPECT_FALSE(probe.displayUsable(probe.mainDisplayID()));
}

TEST_F(DisplayProbeTest, ConnectsAgainWhenAServerAnswersOnTheDisplay) {
    DisplayProbe probe(options());
    // The ID is kept from before the loss, because the check after the kill has to ask about a
    // display that was usable a moment ago.
    const std::uint32_t main = probe.mainDisplayID();
    ASSERT_TRUE(probe.displayUsable(main));

    xvfb_.kill();
    ASSERT_TRUE(events_.waitFor(DisplayProbeEvent::screenAccessLost));
    EXPECT_FALSE(probe.displayUsable(main));
    EXPECT_TRUE(probe.state().reconnecting);

    xvfb_.restart();
    ASSERT_TRUE(events_.waitFor(DisplayProbeEvent::screenAccessRestored));
    EXPECT_TRUE(probe.screenAccess());
    EXPECT_FALSE(probe.state().reconnecting);
    // The main display is asked for again, since the ID read earlier came from the server that was
    // killed.
    EXPECT_TRUE(probe.displayUsable(probe.mainDisplayID()));
    // The new connection follows the new server's events too.
    ASSERT_EQ(xvfb_.run({"xset", "s", "activate"}), 0);
    ASSERT_TRUE(events_.waitFor(DisplayProbeEvent::screenSaverChanged));
    EXPECT_TRUE(probe.screenSaverActive());
}

TEST_F(DisplayProbeTest, ConnectsToAServerThatAnswersOnlyLater) {
    // Killed before the probe exists, so the constructor itself meets a dead server. It must not
    // throw, but start out reconnecting.
    xvfb_.kill();
    DisplayProbe probe(options());
    EXPECT_FALSE(probe.screenAccess());
    EXPECT_TRUE(probe.state().reconnecting);

    xvfb_.restart();
    ASSERT_TRUE(events_.waitFor(DisplayProbeEvent::screenAccessRestored));
    EXPECT_TRUE(probe.displayUsable(probe.mainDisplayID()));
}

TEST(DisplayProbeWithoutX, ReportsNoScreenAccess) {
    const char* display = std::getenv("DISPLAY");
    // The value is copied before unsetenv(), because the pointer from getenv() may not stay valid
    // once the environment changes.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    DisplayProbe probe;
    EXPECT_FALSE(probe.screenAccess());
    EXPECT_FALSE(probe.state().reconnecting); // no display set: nothing to wait for
    EXPECT_EQ(probe.mainDisplayID(), 0u);
    // Zero is what mainDisplayID() returns when there is no display, so it must never count as a
    // usable one.
    EXPECT_FALSE(probe.displayUsable(0));
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(DisplayProbeTest, ReportsADisplayTurnedOffAndOn) {
    DisplayProbe probe(options());
    const auto main = probe.display(probe.mainDisplayID());
    ASSERT_TRUE(main);
    xvfb_.run({"xrandr", "--output", main->name, "--off"}); // Xvfb then fails to shrink; the CRTC is off
    ASSERT_TRUE(events_.waitFor(DisplayProbeEvent::displaysChanged));
    // One xrandr call can cause several changes, and the first event may come before the output
    // reads as off. Polling goes on for up to 3 seconds (300 times 10 ms).
    for (int i = 0; i < 300 && probe.display(main->id)->active; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto off = probe.display(main->id);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->active);
    // Turned off is not unplugged: the output stays connected and can still be looked up, but it
    // is neither usable nor main.
    EXPECT_TRUE(off->connected);
    EXPECT_FALSE(probe.displayUsable(main->id));
    EXPECT_EQ(probe.mainDisplayID(), 0u);

    ASSERT_EQ(xvfb_.run({"xrandr", "--output", main->name, "--auto"}), 0);
    // This polls instead of waiting for an event, because displaysChanged is already in the log
    // from the turn-off and waitFor() would return at once. The limit is 30 seconds (3000 times 10
    // ms).
    for (int i = 0; i < 3000 && !probe.displayUsable(main->id); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(probe.displayUsable(main->id));
    EXPECT_EQ(probe.mainDisplayID(), main->id);
}
