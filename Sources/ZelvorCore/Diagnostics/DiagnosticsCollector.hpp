#pragma once
#include "ZelvorCore/Diagnostics/CaptureDiagnostics.hpp"
#include "ZelvorCore/Diagnostics/DiagnosticsBuffer.hpp"
#include "ZelvorCore/Diagnostics/DiagnosticsProbes.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace zelvor {

// Fills the network and system histories while the capture engine records,
// and cuts a clip's diagnostics out of them. Confined to the engine's queue:
// every call, and its destruction, happens there; the platform's watches
// report from their own threads and are hopped onto the queue, where an
// update is recorded only while its generation is still the buffer's.
class DiagnosticsCollector {
public:
    static constexpr int kEntriesPerHistory = 127;
    // Thermal zones announce nothing, so the health ticks read them, at most this often.
    static constexpr double kThermalReadingInterval = 5;

    DiagnosticsCollector(Executor& queue, double maximumDuration, DiagnosticsProbes probes = DiagnosticsProbes::system());
    ~DiagnosticsCollector();
    DiagnosticsCollector(const DiagnosticsCollector&) = delete;
    DiagnosticsCollector& operator=(const DiagnosticsCollector&) = delete;

    // A new history generation, with both watches started afresh.
    void start();
    // Notes that `time` (host seconds) was reached; trims both histories while monitoring.
    void advance(double time);
    // Empties both histories, and starts again when it was monitoring.
    void clear();
    // Stops watching and empties both histories.
    void stop();
    // Stops both watches; the buffer is left as it is (and keeps trimming).
    void cancelObservers();

    // The diagnostics of [start, end) (host seconds), with the environment probed now.
    CaptureDiagnostics snapshot(double start, double end) const;

    const DiagnosticsBuffer& buffer() const { return buffer_; }
    bool isObserving() const { return observing_; }

    static NetworkPathState networkState(const NetworkPath& path);
    static SystemState::Thermal thermalState(ThermalLevel level);

private:
    // What handlers on other threads hold instead of the collector itself.
    struct Anchor {
        DiagnosticsCollector* collector;
    };

    bool isCurrent(std::int64_t generation) const;
    void recordPath(std::int64_t generation, const NetworkPath& path);
    void recordSystemState(std::int64_t generation, double time);
    SystemState observeSystemState() const;

    Executor& queue_;
    DiagnosticsProbes probes_;
    DiagnosticsBuffer buffer_;
    std::unique_ptr<DiagnosticsObservation> networkWatch_;
    std::unique_ptr<PowerSavingObservation> powerWatch_;
    bool observing_ = false;
    std::optional<double> lastThermalReading_;
    std::shared_ptr<Anchor> anchor_;
};

} // namespace zelvor
