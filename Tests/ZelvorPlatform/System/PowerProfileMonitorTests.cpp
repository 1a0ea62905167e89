#include "ZelvorPlatform/Eventually.hpp"
#include "ZelvorPlatform/System/PowerProfileMonitor.hpp"
#include "ZelvorPlatform/FakePropertyService.hpp"
#include "Support/DbusSessionFixture.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace zelvor;
using namespace zelvor::test;

namespace {

// Every reading the monitor announces, as seen from its change handler.
struct PowerWatch {
    explicit PowerWatch(std::optional<std::string> address)
        : monitor(std::make_unique<PowerProfileMonitor>([this](bool powerSaver) { readings.push(powerSaver); },
                                                        std::move(address))) {}

    bool waitFor(bool powerSaver) {
        return readings.waitForLatest([&](bool r) { return r == powerSaver; }).has_value();
    }

    // Declared before the monitor: it exists when the monitor is constructed and may already call
    // the handler, and it outlives the monitor on destruction.
    Handover<bool> readings;
    std::unique_ptr<PowerProfileMonitor> monitor;
};

const PowerProfileMonitor::Endpoint& current() { return PowerProfileMonitor::kEndpoints[0]; }
const PowerProfileMonitor::Endpoint& legacy() { return PowerProfileMonitor::kEndpoints[1]; }

TEST(PowerProfileMonitor, WithoutABusNothingSavesPower) {
    // No socket exists at this path, yet a first reading of false must still be announced.
    PowerWatch watch("unix:path=/nonexistent/zelvor-test-bus");
    EXPECT_TRUE(watch.waitFor(false));
    EXPECT_EQ(watch.monitor->powerSaver(), false);
}

TEST(PowerProfileMonitor, WithoutTheDaemonNothingSavesPower) {
    const zelvor::testing::DbusSessionFixture bus;
    PowerWatch watch(bus.address());
    EXPECT_TRUE(watch.waitFor(false));
}

TEST(PowerProfileMonitor, FollowsTheActiveProfileUntilTheDaemonLeaves) {
    const zelvor::testing::DbusSessionFixture bus;
    FakePropertyService daemon(bus.address(), current().service, current().path, current().interface, "ActiveProfile",
                               std::string("power-saver"));
    // The daemon has to be on the bus before the watch starts; otherwise a first reading of false
    // could slip in and break the exact sequence checked at the end.
    ASSERT_TRUE(daemon.ready());
    PowerWatch watch(bus.address());
    EXPECT_TRUE(watch.waitFor(true));
    daemon.set(std::string("balanced"));
    EXPECT_TRUE(watch.waitFor(false));
    daemon.set(std::string("power-saver"));
    EXPECT_TRUE(watch.waitFor(true));
    // Leaves while the profile is power-saver, so the fall to false can only come from the
    // departure.
    daemon.leave();
    EXPECT_TRUE(watch.waitFor(false));
    // Each change was announced once, and only changes were.
    const auto readings = watch.readings.values();
    EXPECT_EQ(readings, (std::vector<bool>{true, false, true, false}));
}

TEST(PowerProfileMonitor, ReadsTheOlderBusName) {
    const zelvor::testing::DbusSessionFixture bus;
    FakePropertyService daemon(bus.address(), legacy().service, legacy().path, legacy().interface, "ActiveProfile",
                               std::string("power-saver"));
    ASSERT_TRUE(daemon.ready());
    PowerWatch watch(bus.address());
    EXPECT_TRUE(watch.waitFor(true));
}

TEST(PowerProfileMonitor, AStartedDaemonIsNoticed) {
    const zelvor::testing::DbusSessionFixture bus;
    PowerWatch watch(bus.address());
    // Waiting for false first proves that the monitor started without a daemon and later noticed
    // its arrival.
    EXPECT_TRUE(watch.waitFor(false));
    FakePropertyService daemon(bus.address(), current().service, current().path, current().interface, "ActiveProfile",
                               std::string("power-saver"));
    EXPECT_TRUE(watch.waitFor(true));
}

} // namespace
