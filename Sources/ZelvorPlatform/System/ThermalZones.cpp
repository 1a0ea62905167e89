/*
 * Rates how hot the machine is by comparing zone temperatures with the trip points found in sysfs.
 * discover() reads the trips once and keeps the zones that have at least one usable trip; read()
 * then fetches only current temperatures and passes them to thermalLevel(), which returns the
 * worst level found.
 */
#include "ZelvorPlatform/System/ThermalZones.hpp"

#include "ZelvorPlatform/Files/SmallTextValue.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace zelvor {
namespace fs = std::filesystem;
namespace {

// The whole text must be one number: "45000" gives 45000, or 45 °C, while "45000x" or an empty
// file gives nothing.
std::optional<long> readMillidegrees(const fs::path& file) {
    const auto text = readSmallTextValue(file);
    if (!text || text->empty()) return std::nullopt;
    long value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return value;
}

void keepLowest(std::optional<long>& trip, long value) {
    if (!trip || value < *trip) trip = value;
}

// Trips at or below 0 °C are how drivers mark a trip as unset.
ThermalZoneReading readTrips(const fs::path& zone) {
    ThermalZoneReading trips;
    for (int index = 0;; ++index) {
        const std::string prefix = "trip_point_" + std::to_string(index);
        const auto type = readSmallTextValue(zone / (prefix + "_type"));
        // The first missing type file ends the list, so trips must be numbered without gaps; an
        // unusable temperature skips only its own trip.
        if (!type) break;
        const auto temperature = readMillidegrees(zone / (prefix + "_temp"));
        if (!temperature || *temperature <= 0) continue;
        // With several trips of one type the lowest counts: passive trips at 85000 and 75000 leave
        // 75000.
        if (*type == "passive") keepLowest(trips.passive, *temperature);
        else if (*type == "hot") keepLowest(trips.hot, *temperature);
        else if (*type == "critical") keepLowest(trips.critical, *temperature);
    }
    return trips;
}

bool hasTrips(const ThermalZoneReading& zone) { return zone.passive || zone.hot || zone.critical; }

// Tests the most severe trip first and passes over absent ones. With passive 80000, critical
// 100000 and no hot trip, 90000 gives fair; reaching a trip exactly counts.
ThermalLevel zoneLevel(const ThermalZoneReading& zone) {
    if (zone.critical && zone.temperature >= *zone.critical) return ThermalLevel::critical;
    if (zone.hot && zone.temperature >= *zone.hot) return ThermalLevel::serious;
    if (zone.passive && zone.temperature >= *zone.passive) return ThermalLevel::fair;
    return ThermalLevel::nominal;
}

} // namespace

ThermalLevel thermalLevel(std::span<const ThermalZoneReading> zones) {
    // std::max relies on the order of the enumerators, with unknown lowest; it remains the result
    // when no zone has trips.
    ThermalLevel worst = ThermalLevel::unknown;
    for (const ThermalZoneReading& zone : zones)
        if (hasTrips(zone)) worst = std::max(worst, zoneLevel(zone));
    return worst;
}

ThermalZones ThermalZones::discover(const fs::path& root) {
    ThermalZones result;
    // With an error code, a missing or unreadable root yields no zones instead of an exception.
    std::error_code error;
    std::vector<fs::path> zones;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("thermal_zone")) zones.push_back(it->path());
    // Directory order is unspecified, so sorting makes it repeatable; it goes by text, placing
    // thermal_zone10 before thermal_zone2.
    std::sort(zones.begin(), zones.end());
    for (const fs::path& zone : zones) {
        // A zone without a readable mode file compares unequal and is kept.
        if (readSmallTextValue(zone / "mode") == "disabled") continue;
        ThermalZoneReading trips = readTrips(zone);
        if (hasTrips(trips)) result.zones_.push_back(Zone{zone / "temp", trips});
    }
    return result;
}

ThermalLevel ThermalZones::read() const {
    std::vector<ThermalZoneReading> readings;
    readings.reserve(zones_.size());
    for (const Zone& zone : zones_) {
        const auto temperature = readMillidegrees(zone.temperatureFile);
        // An unreadable zone is left out of this reading only and is tried again next time.
        if (!temperature) continue;
        ThermalZoneReading reading = zone.trips;
        reading.temperature = *temperature;
        readings.push_back(reading);
    }
    return thermalLevel(readings);
}

} // namespace zelvor
