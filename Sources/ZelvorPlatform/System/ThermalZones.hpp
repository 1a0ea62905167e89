#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace zelvor {

// How hot the machine runs, judged against the trip points the firmware and
// the kernel set for each thermal zone.
enum class ThermalLevel { unknown, nominal, fair, serious, critical };

// One zone's temperature and its trip points, in millidegrees Celsius; the
// lowest trip of each kind, absent when the zone has none.
struct ThermalZoneReading {
    long temperature = 0;
    std::optional<long> passive;
    std::optional<long> hot;
    std::optional<long> critical;
};

// The worst zone decides: at or above its critical trip "critical", its hot
// trip "serious", its passive trip (where the kernel starts to throttle)
// "fair", below all of them "nominal". Zones without any of those trips tell
// nothing; with none left the level is unknown.
ThermalLevel thermalLevel(std::span<const ThermalZoneReading> zones);

// The enabled thermal zones of sysfs with their trip points, found once;
// read() then costs one small read per zone.
class ThermalZones {
public:
    static ThermalZones discover(const std::filesystem::path& root = "/sys/class/thermal");

    std::size_t zoneCount() const { return zones_.size(); }
    // The current level; zones whose temperature cannot be read are left out.
    ThermalLevel read() const;

private:
    struct Zone {
        std::filesystem::path temperatureFile;
        ThermalZoneReading trips;
    };
    std::vector<Zone> zones_;
};

} // namespace zelvor
