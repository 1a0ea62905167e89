/*
 * Drives DiagnosticsCollector with a scripted platform and a queue whose clock the tests move by
 * hand. start() opens a network watch and a power watch through the probes. Their handlers post
 * updates to the queue, and an update reaches the buffer's histories when the queue runs, provided
 * the generation it was posted under is still current. Thermal levels are polled instead, at the
 * start and on advance(). A test of an update therefore sets the time, sends the update, runs the
 * queue and then compares entries. The last tests cover the conversion functions and a run with
 * the real probes.
 */
#include "ZelvorCore/Diagnostics/DiagnosticsCollector.hpp"
#include "ZelvorCore/DiagnosticsTestSupport.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace zelvor;
using namespace zelvor::test;

namespace {

using std::nullopt;
using Status = NetworkPathState::Status;
using Interface = NetworkPathState::Interface;
using Thermal = SystemState::Thermal;
using Kind = NetworkPath::InterfaceType;
using NetworkEntry = DiagnosticTimeline<NetworkPathState>::Entry;
using SystemEntry = DiagnosticTimeline<SystemState>::Entry;

// The platform as the tests script it. Handlers stay callable after their
// watch is gone, as an update already on its way to the queue would.
struct FakePlatform {
    // One handler for each watch opened, in order of opening, so index 0 belongs to the first
    // start and stays usable after a restart has replaced its watch.
    std::vector<DiagnosticsProbes::PathHandler> pathHandlers;
    std::vector<DiagnosticsProbes::PowerHandler> powerHandlers;
    // Raised and lowered by the constructors and destructors of the fake watches, so the counts
    // show whether the collector has let go of a watch.
    int livePathWatches = 0;
    int livePowerWatches = 0;
    std::optional<bool> powerSaver;
    ThermalLevel thermal = ThermalLevel::nominal;
    int thermalReadings = 0;
    DiagnosticEnvironment environment = sampleEnvironment();
    bool refuseWatches = false; // as when no thread can be started

    void path(const NetworkPath& path, std::size_t watch) { pathHandlers.at(watch)(path); }
    // Sends through the newest watch. With no watch opened yet the index wraps around to a huge
    // value and at() throws, so a test that forgets start() fails at once.
    void path(const NetworkPath& path) { this->path(path, pathHandlers.size() - 1); }
    void power(bool saving, std::size_t watch) {
        // Set before the handler runs, so that a collector asking its watch for the state finds
        // the value being announced. The value outlives the call: a watch opened later reports it
        // from the beginning.
        powerSaver = saving;
        powerHandlers.at(watch)(saving);
    }
    void power(bool saving) { power(saving, powerHandlers.size() - 1); }
};

class FakePathWatch final : public DiagnosticsObservation {
public:
    explicit FakePathWatch(FakePlatform& platform) : platform_(platform) { ++platform_.livePathWatches; }
    ~FakePathWatch() override { --platform_.livePathWatches; }

private:
    FakePlatform& platform_;
};

class FakePowerWatch final : public PowerSavingObservation {
public:
    explicit FakePowerWatch(FakePlatform& platform) : platform_(platform) { ++platform_.livePowerWatches; }
    ~FakePowerWatch() override { --platform_.livePowerWatches; }
    std::optional<bool> powerSaver() const override { return platform_.powerSaver; }

private:
    FakePlatform& platform_;
};

// The probes hold a reference to the platform, which must therefore outlive the collector that
// uses them. A refused watch returns null before its handler is stored, so the handler lists count
// successful watches.
DiagnosticsProbes fakeProbes(FakePlatform& platform) {
    DiagnosticsProbes probes;
    probes.watchNetworkPath = [&platform](DiagnosticsProbes::PathHandler handler) -> std::unique_ptr<DiagnosticsObservation> {
        if (platform.refuseWatches) return nullptr;
        platform.pathHandlers.push_back(std::move(handler));
        return std::make_unique<FakePathWatch>(platform);
    };
    probes.watchPowerSaving = [&platform](DiagnosticsProbes::PowerHandler handler) -> std::unique_ptr<PowerSavingObservation> {
        if (platform.refuseWatches) return nullptr;
        platform.powerHandlers.push_back(std::move(handler));
        return std::make_unique<FakePowerWatch>(platform);
    };
    probes.readThermal = [&platform] {
        ++platform.thermalReadings;
        return platform.thermal;
    };
    probes.environment = [&platform] { return platform.environment; };
    return probes;
}

NetworkPath wifiPath() { return {NetworkPath::Status::satisfied, {Kind::wifi}, false, false}; }
NetworkPath offlinePath() { return {NetworkPath::Status::unsatisfied, {}, false, false}; }

class DiagnosticsCollectorTest : public ::testing::Test {
protected:
    // The platform and the queue are declared before the collector so that they are destroyed
    // after it: the fake watches lower the platform's counters in their destructors. The queue's
    // clock begins at 100, the start time expected in most tests here.
    FakePlatform platform;
    ManualQueue queue{100};
    std::unique_ptr<DiagnosticsCollector> collector = std::make_unique<DiagnosticsCollector>(queue, 60, fakeProbes(platform));

    const DiagnosticsBuffer& buffer() const { return collector->buffer(); }
    const std::vector<NetworkEntry>& network() const { return buffer().network().entries(); }
    const std::vector<SystemEntry>& system() const { return buffer().system().entries(); }
};

TEST_F(DiagnosticsCollectorTest, StartBeginsBothHistoriesAndWatches) {
    EXPECT_FALSE(buffer().isMonitoring());
    EXPECT_FALSE(collector->isObserving());
    EXPECT_EQ(buffer().maximumDuration(), 60);
    EXPECT_EQ(buffer().maximumEntries(), 127);
    EXPECT_TRUE(platform.pathHandlers.empty());

    collector->start();
    EXPECT_TRUE(buffer().isMonitoring());
    EXPECT_TRUE(collector->isObserving());
    EXPECT_EQ(buffer().generation(), 1);
    EXPECT_EQ(platform.livePathWatches, 1);
    EXPECT_EQ(platform.livePowerWatches, 1);
    EXPECT_EQ(network(), (std::vector<NetworkEntry>{{100, nullopt, NetworkPathState::unknown()}}));
    // The power daemon has not answered yet; the thermal zones have.
    EXPECT_EQ(system(), (std::vector<SystemEntry>{{100, 100, {nullopt, Thermal::nominal}}}));
}

TEST_F(DiagnosticsCollectorTest, PathUpdatesAreRecordedOnTheQueueWhenTheyArrive) {
    collector->start();
    queue.advanceTo(100.5);
    platform.path(wifiPath());
    // The one entry is still the placeholder from the start.
    EXPECT_EQ(network().size(), 1u); // not before the queue runs it
    queue.runUntilIdle();
    queue.advanceTo(131);
    platform.path(offlinePath());
    queue.runUntilIdle();
    EXPECT_EQ(network(), (std::vector<NetworkEntry>{
                             {100, nullopt, NetworkPathState::unknown()}, {100.5, 100.5, wifi()}, {131, 131, offline()}}));

    const CaptureDiagnostics diagnostics = collector->snapshot(120, 140);
    EXPECT_EQ(diagnostics.environment, platform.environment);
    EXPECT_FALSE(diagnostics.networkPath.historyTruncated);
    EXPECT_EQ(diagnostics.networkPath.samples,
              (std::vector<NetworkPathSample>{{0, -19.5, Status::satisfied, {Interface::wifi}, false, false},
                                              {11, 11, Status::unsatisfied, {}, false, false}}));
}

TEST_F(DiagnosticsCollectorTest, StartingTwiceDropsTheFirstGenerationsQueuedUpdates) {
    collector->start();
    queue.advanceTo(101);
    platform.path(wifiPath(), 0);
    platform.power(true, 0);
    // The second start comes while two updates of generation 1 wait in the queue. They are dropped
    // when the queue runs, yet the system history begins with power saving on: the fake kept that
    // value, and the new watch reports it at the start.
    collector->start();
    EXPECT_EQ(buffer().generation(), 2);
    // Two watches were opened in all but one is alive, so the restart released the first.
    EXPECT_EQ(platform.pathHandlers.size(), 2u);
    EXPECT_EQ(platform.livePathWatches, 1);
    EXPECT_EQ(platform.livePowerWatches, 1);
    // A copy, not a reference, so it can be compared with the live entries after the queue has
    // run.
    const auto systemAtStart = system();

    queue.runUntilIdle();
    EXPECT_EQ(network(), (std::vector<NetworkEntry>{{101, nullopt, NetworkPathState::unknown()}}));
    EXPECT_EQ(system(), systemAtStart);
    EXPECT_EQ(systemAtStart, (std::vector<SystemEntry>{{101, 101, {true, Thermal::nominal}}}));

    // The second generation's watch is heard.
    platform.path(wifiPath(), 1);
    queue.runUntilIdle();
    EXPECT_EQ(network().back(), (NetworkEntry{101, 101, wifi()}));
}

TEST_F(DiagnosticsCollectorTest, ClearOnAnIdleCollectorLeavesItIdle) {
    collector->clear();
    // A clear raises the generation even when nothing is running, but it opens no watch.
    EXPECT_EQ(buffer().generation(), 1);
    EXPECT_FALSE(buffer().isMonitoring());
    EXPECT_FALSE(collector->isObserving());
    EXPECT_TRUE(platform.pathHandlers.empty());
    EXPECT_TRUE(network().empty());
    EXPECT_TRUE(system().empty());
}

TEST_F(DiagnosticsCollectorTest, ClearWhileObservingBeginsAgainWithThePlaceholders) {
    collector->start();
    queue.advanceTo(101);
    platform.path(wifiPath());
    queue.runUntilIdle();
    queue.advanceTo(110);
    platform.path(offlinePath(), 0); // on its way when the clear comes
    collector->clear();
    queue.runUntilIdle();

    // The clear moves the generation from 1 to 3, as a reset and a new start would. The update
    // sent at 110 belongs to generation 1 and is dropped, which leaves the placeholder at the new
    // start time.
    EXPECT_EQ(buffer().generation(), 3);
    EXPECT_TRUE(buffer().isMonitoring());
    EXPECT_TRUE(collector->isObserving());
    EXPECT_EQ(platform.pathHandlers.size(), 2u);
    EXPECT_EQ(platform.livePathWatches, 1);
    EXPECT_EQ(buffer().network().startedAt(), 110);
    EXPECT_EQ(network(), (std::vector<NetworkEntry>{{110, nullopt, NetworkPathState::unknown()}}));
    EXPECT_EQ(system(), (std::vector<SystemEntry>{{110, 110, {nullopt, Thermal::nominal}}}));
}

TEST_F(DiagnosticsCollectorTest, AfterStopAQueuedPowerOrThermalUpdateRecordsNothing) {
    collector->start();
    queue.advanceTo(102);
    platform.thermal = ThermalLevel::serious;
    platform.power(true);
    const int readingsBeforeStop = platform.thermalReadings;
    collector->stop();
    queue.runUntilIdle();
    // On a stopped collector this records nothing and does not read the thermal zones either, as
    // the unchanged count below shows.
    collector->advance(200);

    EXPECT_FALSE(buffer().isMonitoring());
    EXPECT_FALSE(collector->isObserving());
    EXPECT_EQ(buffer().generation(), 2);
    EXPECT_EQ(platform.livePathWatches, 0);
    EXPECT_EQ(platform.livePowerWatches, 0);
    EXPECT_TRUE(system().empty());
    EXPECT_TRUE(network().empty());
    EXPECT_EQ(platform.thermalReadings, readingsBeforeStop);

    // Not even once a new generation has begun.
    platform.power(false, 0);
    // The update just sent comes from the first watch and is still queued when generation 3
    // begins. It has to be judged by the generation it came from, not by whether the collector is
    // running when it is handled.
    collector->start();
    const auto started = system();
    queue.runUntilIdle();
    EXPECT_EQ(system(), started);
}

TEST_F(DiagnosticsCollectorTest, APathOfUnknownStatusIsRecordedAsThePlaceholder) {
    collector->start();
    queue.advanceTo(101);
    platform.path(wifiPath());
    queue.runUntilIdle();
    queue.advanceTo(102);
    // The interface and both flags are set on purpose: an unavailable path loses them all and
    // becomes the plain placeholder, without an observation time.
    platform.path({NetworkPath::Status::unavailable, {Kind::wifi}, true, true});
    queue.runUntilIdle();
    EXPECT_EQ(network().back(), (NetworkEntry{102, nullopt, NetworkPathState::unknown()}));

    const Json samples = toJson(collector->snapshot(100, 103)).at("networkPath").at("samples");
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[2], Json({{"atSeconds", 2.0}, {"status", "unknown"}, {"interfaceTypes", Json::array()}}));
}

TEST_F(DiagnosticsCollectorTest, PowerChangesAndThermalReadingsOnHealthTicks) {
    collector->start();
    queue.advanceTo(102);
    platform.power(true);
    queue.runUntilIdle();
    EXPECT_EQ(system().back(), (SystemEntry{102, 102, {true, Thermal::nominal}}));

    // The zones are read at most every few seconds of health ticks.
    const int readings = platform.thermalReadings;
    platform.thermal = ThermalLevel::serious;
    // The wait runs from the power update at 102, not from the start at 100. Ticks 0.25 and 4.75
    // seconds after it read nothing, and the tick 5.25 seconds after it reads the zones. Counted
    // from the start, 106.75 would be 6.75 seconds in, longer than the 6 that suffice in the test
    // without watches.
    collector->advance(102.25);
    collector->advance(106.75);
    EXPECT_EQ(platform.thermalReadings, readings);
    EXPECT_EQ(system().back().value.thermalState, Thermal::nominal);
    collector->advance(107.25);
    EXPECT_EQ(platform.thermalReadings, readings + 1);
    EXPECT_EQ(system().back(), (SystemEntry{107.25, 107.25, {true, Thermal::serious}}));
    EXPECT_EQ(buffer().system().latestTime(), 107.25);
    // A tick moves the network history forward as well, although no path update arrived.
    EXPECT_EQ(buffer().network().latestTime(), 107.25);
}

TEST_F(DiagnosticsCollectorTest, AdvanceTrimsOnlyWhileMonitoring) {
    collector->advance(50);
    EXPECT_TRUE(network().empty());

    collector->start();
    queue.advanceTo(101);
    platform.path(wifiPath());
    queue.runUntilIdle();
    queue.advanceTo(105);
    platform.path(offlinePath());
    queue.runUntilIdle();
    // The duration is 60, so 170 - 60 = 110. The offline entry from 105 still holds there, and the
    // two entries before it are trimmed.
    collector->advance(170); // cutoff 110: the entry in effect then is the first kept
    EXPECT_EQ(network(), (std::vector<NetworkEntry>{{105, 105, offline()}}));
    EXPECT_EQ(buffer().network().retainedFrom(), 105);
    EXPECT_EQ(system().size(), 1u);
}

TEST_F(DiagnosticsCollectorTest, CancellingObserversAloneKeepsTheHistoriesTrimming) {
    collector->start();
    queue.advanceTo(101);
    platform.path(wifiPath());
    platform.power(true);
    // Releases the watches but keeps the generation, so updates already queued stay current. The
    // path update carries its own value and is recorded; the power update needs a watch to ask and
    // adds nothing.
    collector->cancelObservers();
    EXPECT_EQ(platform.livePathWatches, 0);
    EXPECT_EQ(platform.livePowerWatches, 0);
    EXPECT_TRUE(buffer().isMonitoring());
    EXPECT_FALSE(collector->isObserving());

    queue.runUntilIdle();
    // The path update kept its generation; the power update has no watch left to read.
    EXPECT_EQ(network().back(), (NetworkEntry{101, 101, wifi()}));
    EXPECT_EQ(system().size(), 1u);
    collector->advance(300);
    EXPECT_EQ(buffer().network().latestTime(), 300);
    EXPECT_EQ(buffer().system().latestTime(), 300);
}

TEST_F(DiagnosticsCollectorTest, WithoutWatchesTheThermalHistoryStillRuns) {
    platform.refuseWatches = true;
    collector->start();
    // Observing means started and not cancelled; it does not promise that a watch could be opened.
    EXPECT_TRUE(collector->isObserving());
    EXPECT_EQ(system(), (std::vector<SystemEntry>{{100, 100, {nullopt, Thermal::nominal}}}));
    platform.thermal = ThermalLevel::fair;
    // Six seconds after the start, long enough for a new thermal reading. The power mode stays
    // empty because there is no watch to supply it.
    collector->advance(106);
    EXPECT_EQ(system().back(), (SystemEntry{106, 106, {nullopt, Thermal::fair}}));
    EXPECT_EQ(network(), (std::vector<NetworkEntry>{{100, nullopt, NetworkPathState::unknown()}}));
}

TEST_F(DiagnosticsCollectorTest, UpdatesQueuedForADestroyedCollectorAreDropped) {
    collector->start();
    platform.path(wifiPath());
    platform.power(true);
    collector.reset();
    EXPECT_EQ(platform.livePathWatches, 0);
    EXPECT_EQ(platform.livePowerWatches, 0);
    platform.path(offlinePath(), 0);
    // Two updates were queued before the destruction and one after it. The queue still runs all
    // three, so neither a handler nor a queued task may touch the collector without knowing that
    // it is alive.
    EXPECT_EQ(queue.runUntilIdle(), 3u);
}

TEST_F(DiagnosticsCollectorTest, SnapshotReadsACopyAndTheEnvironmentOfTheMoment) {
    collector->start();
    queue.advanceTo(101);
    platform.path(wifiPath());
    queue.runUntilIdle();
    // Changed after the start to show that the environment is read when the snapshot is taken, not
    // when observation begins.
    platform.environment.osVersion = "6.9.1";
    const CaptureDiagnostics diagnostics = collector->snapshot(100, 102);
    EXPECT_EQ(diagnostics.environment.osVersion, "6.9.1");
    EXPECT_EQ(diagnostics.v, 1);
    EXPECT_EQ(diagnostics.timeReference, "clip");
    EXPECT_EQ(diagnostics.networkPath.samples.size(), 2u);
    EXPECT_EQ(diagnostics.systemState.samples,
              (std::vector<SystemStateSample>{{0, 0, nullopt, Thermal::nominal}}));
    EXPECT_EQ(network().size(), 2u);
    EXPECT_TRUE(buffer().isMonitoring());
}

// The order in which the platform lists interfaces does not reach the recorded state. The same set
// in another order therefore compares equal, and an equal value adds no entry to the history.
TEST(DiagnosticsCollector, NetworkStateListsInterfacesInTheFixedOrder) {
    struct Case {
        const char* name;
        NetworkPath path;
        NetworkPathState expected;
    } cases[] = {
        {"wifi and loopback, listed the other way", {NetworkPath::Status::satisfied, {Kind::loopback, Kind::wifi}, false, false},
         {Status::satisfied, {Interface::wifi, Interface::loopback}, false, false}},
        {"every kind, reversed",
         {NetworkPath::Status::satisfied, {Kind::other, Kind::loopback, Kind::cellular, Kind::wiredEthernet, Kind::wifi}, true, false},
         {Status::satisfied,
          {Interface::wifi, Interface::wiredEthernet, Interface::cellular, Interface::loopback, Interface::other},
          true,
          false}},
        {"unsatisfied keeps its flags", {NetworkPath::Status::unsatisfied, {}, false, true},
         {Status::unsatisfied, {}, false, true}},
        {"requires a connection", {NetworkPath::Status::requiresConnection, {Kind::cellular}, true, true},
         {Status::requiresConnection, {Interface::cellular}, true, true}},
        {"unavailable becomes the placeholder", {NetworkPath::Status::unavailable, {Kind::wifi}, true, true},
         NetworkPathState::unknown()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DiagnosticsCollector::networkState(c.path), c.expected);
    }
}

TEST(DiagnosticsCollector, ThermalLevelsMapOneToOne) {
    EXPECT_EQ(DiagnosticsCollector::thermalState(ThermalLevel::unknown), Thermal::unknown);
    EXPECT_EQ(DiagnosticsCollector::thermalState(ThermalLevel::nominal), Thermal::nominal);
    EXPECT_EQ(DiagnosticsCollector::thermalState(ThermalLevel::fair), Thermal::fair);
    EXPECT_EQ(DiagnosticsCollector::thermalState(ThermalLevel::serious), Thermal::serious);
    EXPECT_EQ(DiagnosticsCollector::thermalState(ThermalLevel::critical), Thermal::critical);
}

TEST(DiagnosticsCollector, RecordsThisMachineThroughTheRealProbes) {
    ManualQueue queue(1000);
    DiagnosticsCollector collector(queue, 60);
    collector.start();
    // The watches answer from their own threads; virtual time stands still meanwhile.
    ASSERT_TRUE(queue.runUntil(
        [&] {
            // The network history can be read without a check because a started history has at
            // least one entry. The system history is tested for emptiness before back() is called.
            // The wait ends once the path has been observed and the power mode is known, so both
            // real watches must answer.
            const auto& system = collector.buffer().system().entries();
            return collector.buffer().network().entries().back().observedAt.has_value() && !system.empty() &&
                   system.back().value.lowPowerMode.has_value();
        },
        20));
    const CaptureDiagnostics diagnostics = collector.snapshot(1000, 1001);
    // The clock still stands at 1000, so the observed path has replaced the placeholder at the
    // same time and one sample is left.
    ASSERT_EQ(diagnostics.networkPath.samples.size(), 1u);
    EXPECT_NE(diagnostics.networkPath.samples[0].status, Status::unknown);
    EXPECT_NE(diagnostics.environment.hardwareClass, "Mac");
    EXPECT_FALSE(diagnostics.environment.processArchitecture.empty());
    EXPECT_GT(diagnostics.environment.physicalMemoryBytes, 0u);
    EXPECT_NO_THROW(encodeJson(toJson(diagnostics)));
    collector.stop();
}

} // namespace
