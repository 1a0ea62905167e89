/*
 * Connects the diagnostics probes to the live platform monitors. Small adapters own a monitor each
 * and present it as an observation, so destroying the observation destroys the monitor. Thermal
 * and environment readings are plain calls made on demand.
 */
#include "ZelvorCore/Diagnostics/DiagnosticsProbes.hpp"

#include "ZelvorPlatform/System/NetworkPathMonitor.hpp"
#include "ZelvorPlatform/System/PowerProfileMonitor.hpp"

#include <exception>

namespace zelvor {
namespace {

class LiveNetworkPath final : public DiagnosticsObservation {
public:
    explicit LiveNetworkPath(DiagnosticsProbes::PathHandler handler) : monitor_(std::move(handler)) {}

private:
    NetworkPathMonitor monitor_;
};

class LivePowerProfile final : public PowerSavingObservation {
public:
    explicit LivePowerProfile(DiagnosticsProbes::PowerHandler handler) : monitor_(std::move(handler)) {}
    std::optional<bool> powerSaver() const override { return monitor_.powerSaver(); }

private:
    PowerProfileMonitor monitor_;
};

// A watch needs a thread and descriptors; without them there is no watch.
template <class Watch, class Handler>
std::unique_ptr<Watch> startWatch(Handler handler) {
    try {
        // The monitor is constructed here, so a standard exception from its setup becomes a null
        // watch; exceptions of other types pass through to the caller.
        return std::make_unique<Watch>(std::move(handler));
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

DiagnosticsProbes DiagnosticsProbes::system() {
    DiagnosticsProbes probes;
    probes.watchNetworkPath = [](PathHandler handler) -> std::unique_ptr<DiagnosticsObservation> {
        return startWatch<LiveNetworkPath>(std::move(handler));
    };
    probes.watchPowerSaving = [](PowerHandler handler) -> std::unique_ptr<PowerSavingObservation> {
        return startWatch<LivePowerProfile>(std::move(handler));
    };
    // The zones and their trip points are found once; each reading then takes their temperatures.
    probes.readThermal = [zones = std::make_shared<const ThermalZones>(ThermalZones::discover())] {
        // Copies of this probe share one set of zones through the pointer, so copying the probes
        // does not repeat the discovery.
        return zones->read();
    };
    // Evaluated at each call, so a snapshot gets the environment of that moment.
    probes.environment = [] { return DiagnosticEnvironment::current(); };
    return probes;
}

} // namespace zelvor
