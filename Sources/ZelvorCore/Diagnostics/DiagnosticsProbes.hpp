#pragma once
#include "ZelvorCore/Diagnostics/CaptureDiagnostics.hpp"
#include "ZelvorPlatform/System/NetworkPath.hpp"
#include "ZelvorPlatform/System/ThermalZones.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace zelvor {

// A running watch of the platform. Destroying it stops it; its handler is
// never called once the destructor has returned.
class DiagnosticsObservation {
public:
    virtual ~DiagnosticsObservation() = default;
};

// The power-profile watch also answers what it last saw.
class PowerSavingObservation : public DiagnosticsObservation {
public:
    // Whether the machine saves power; absent until the first reading.
    virtual std::optional<bool> powerSaver() const = 0;
};

// How the diagnostics collector reaches the machine. Handlers given to the
// watches may be called on any thread; the collector hops onto its queue.
struct DiagnosticsProbes {
    using PathHandler = std::function<void(const NetworkPath&)>;
    using PowerHandler = std::function<void(bool powerSaver)>;

    // Either may give no watch when the machine cannot run one (no thread, no
    // descriptor left); the collector then goes without that history.
    std::function<std::unique_ptr<DiagnosticsObservation>(PathHandler)> watchNetworkPath;
    std::function<std::unique_ptr<PowerSavingObservation>(PowerHandler)> watchPowerSaving;
    // Cheap enough for the capture queue: a few small sysfs reads.
    std::function<ThermalLevel()> readThermal;
    std::function<DiagnosticEnvironment()> environment;

    // The live machine: rtnetlink and NetworkManager, power-profiles-daemon,
    // the thermal zones found now, and DiagnosticEnvironment::current().
    static DiagnosticsProbes system();
};

} // namespace zelvor
