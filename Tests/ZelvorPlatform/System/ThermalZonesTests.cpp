/*
 * Checks how temperatures and trip points of thermal zones become one thermal level. The first
 * test feeds readings straight to the rule; the fixture writes a tree shaped like sysfs, from
 * which zones are discovered once and then read repeatedly. The worst zone with usable trips
 * decides, and without such a zone the level is unknown.
 */
#include "ZelvorPlatform/TemporaryTree.hpp"
#include "ZelvorPlatform/System/ThermalZones.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zelvor;
using std::nullopt;

namespace {

TEST(ThermalZones, TheWorstZoneAgainstItsTripPointsDecides) {
    // The values are the temperature and the passive, hot and critical trips, in thousandths of a
    // degree Celsius. Reaching a trip is enough: 90000 against a passive trip of 90000 is fair.
    const ThermalZoneReading cool{40000, 90000, 95000, 100000};
    const ThermalZoneReading passive{90000, 90000, 95000, 100000};
    const ThermalZoneReading hot{96000, 90000, 95000, 100000};
    const ThermalZoneReading critical{100000, 90000, 95000, 100000};
    // Without trips there is nothing to compare with, so even 120 degrees says nothing and does
    // not affect the other zones.
    const ThermalZoneReading noTrips{120000, nullopt, nullopt, nullopt};
    const ThermalZoneReading criticalOnly{99000, nullopt, nullopt, 100000};
    struct Case {
        const char* name;
        std::vector<ThermalZoneReading> zones;
        ThermalLevel expected;
    } cases[] = {
        {"no zones", {}, ThermalLevel::unknown},
        {"zones without trips tell nothing", {noTrips}, ThermalLevel::unknown},
        {"below every trip", {cool}, ThermalLevel::nominal},
        {"at the passive trip", {passive}, ThermalLevel::fair},
        {"past the hot trip", {hot}, ThermalLevel::serious},
        {"at the critical trip", {critical}, ThermalLevel::critical},
        {"below a lone critical trip", {criticalOnly}, ThermalLevel::nominal},
        {"the worst of several", {cool, hot, passive, noTrips}, ThermalLevel::serious},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thermalLevel(c.zones), c.expected);
    }
}

class ThermalTree : public ::testing::Test {
protected:
    // Callers give the temperature with its line end, which lets a test write any raw content; the
    // mode and the trips get theirs here.
    void zone(int index, const std::string& temperature, const std::vector<std::pair<std::string, std::string>>& trips,
              const char* mode = "enabled") {
        const std::string name = "thermal_zone" + std::to_string(index) + "/";
        tree.write(name + "temp", temperature);
        tree.write(name + "mode", std::string(mode) + "\n");
        for (std::size_t i = 0; i < trips.size(); ++i) {
            tree.write(name + "trip_point_" + std::to_string(i) + "_type", trips[i].first + "\n");
            tree.write(name + "trip_point_" + std::to_string(i) + "_temp", trips[i].second + "\n");
        }
    }
    test::TemporaryTree tree;
};

TEST_F(ThermalTree, ReadsEnabledZonesWithUsableTrips) {
    zone(0, "45000\n", {{"active", "50000"}, {"passive", "85000"}, {"critical", "105000"}});
    zone(1, "99000\n", {{"hot", "95000"}, {"critical", "110000"}}, "disabled");
    zone(2, "99000\n", {{"passive", "0"}, {"hot", "-274000"}}); // unset trips
    zone(3, "30000\n", {{"active", "40000"}});
    tree.directory("cooling_device0");
    const ThermalZones zones = ThermalZones::discover(tree.root());
    // Only zone 0 counts: zone 1 is disabled, the trips of zone 2 are unusable, and zone 3 has
    // just an active trip. At 45000 zone 0 is below its passive trip of 85000.
    EXPECT_EQ(zones.zoneCount(), 1u);
    EXPECT_EQ(zones.read(), ThermalLevel::nominal);

    // The same object reads the file again: 86000 is past the passive trip of 85000 but below the
    // critical 105000.
    tree.write("thermal_zone0/temp", "86000\n");
    EXPECT_EQ(zones.read(), ThermalLevel::fair);
    tree.write("thermal_zone0/temp", "not a number\n");
    EXPECT_EQ(zones.read(), ThermalLevel::unknown);
}

TEST_F(ThermalTree, TheLowestTripOfAKindCounts) {
    // 80000 lies between the two passive trips, so taking 90000 instead of 75000 would give
    // nominal.
    zone(0, "80000\n", {{"passive", "90000"}, {"passive", "75000"}, {"critical", "105000"}});
    EXPECT_EQ(ThermalZones::discover(tree.root()).read(), ThermalLevel::fair);
}

TEST(ThermalZones, MissingFolderOrThisMachineNeverFails) {
    EXPECT_EQ(ThermalZones::discover("/nonexistent/thermal").read(), ThermalLevel::unknown);
    const ThermalZones real = ThermalZones::discover();
    const ThermalLevel level = real.read();
    // Real zones may give any level, so a result is expected only when there are none.
    if (real.zoneCount() == 0) {
        EXPECT_EQ(level, ThermalLevel::unknown);
    }
}

} // namespace
