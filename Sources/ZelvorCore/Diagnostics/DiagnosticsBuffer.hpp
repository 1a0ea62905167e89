#pragma once
#include "ZelvorCore/Diagnostics/CaptureDiagnostics.hpp"
#include "ZelvorCore/Diagnostics/DiagnosticTimeline.hpp"

#include <cstdint>

namespace zelvor {

extern template class DiagnosticTimeline<NetworkPathState>;
extern template class DiagnosticTimeline<SystemState>;

// The network and system histories kept beside the replay ring while recording.
// A plain value: its owner changes it on one queue and snapshots a copy.
class DiagnosticsBuffer {
public:
    using NetworkTimeline = DiagnosticTimeline<NetworkPathState>;
    using SystemTimeline = DiagnosticTimeline<SystemState>;

    // Idle, generation 0. Duration and entry limit are clamped as DiagnosticLimits says.
    DiagnosticsBuffer(double maximumDuration, int maximumEntries);

    double maximumDuration() const { return network_.maximumDuration(); }
    int maximumEntries() const { return network_.maximumEntries(); }
    std::int64_t generation() const { return generation_; }
    bool isMonitoring() const { return monitoring_; }

    const NetworkTimeline& network() const { return network_; }
    NetworkTimeline& network() { return network_; }
    const SystemTimeline& system() const { return system_; }
    SystemTimeline& system() { return system_; }

    // Stops monitoring and forgets both histories under a new generation.
    void reset();

    // Resets, then begins both histories at `time` (placeholders, then `state`
    // for the system). Returns the new generation; a non-finite time leaves the buffer idle.
    std::int64_t start(double time, const SystemState& state);

    // The diagnostics of [start, end), in clip time; monitoring is not consulted.
    CaptureDiagnostics snapshot(double start, double end, const DiagnosticEnvironment& environment) const;

private:
    NetworkTimeline network_;
    SystemTimeline system_;
    std::int64_t generation_ = 0;
    bool monitoring_ = false;
};

} // namespace zelvor
