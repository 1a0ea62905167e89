#pragma once
#include "ZelvorCore/CaptureDiagnostics.hpp"
#include "ZelvorCore/DiagnosticsBuffer.hpp"
#include "ZelvorPlatform/Executor.hpp"

#include <functional>
#include <memory>

namespace zelvor {

// The diagnostics history the engine keeps beside its ring. Every call runs
// on the engine's queue.
class EngineDiagnostics {
public:
    virtual ~EngineDiagnostics() = default;
    // Begins a new history.
    virtual void start() = 0;
    // Trims the histories up to the host time while monitoring.
    virtual void advance(double time) = 0;
    // Empties the histories; starts again when it was monitoring.
    virtual void clear() = 0;
    // Stops and empties the histories.
    virtual void stop() = 0;
    // The diagnostics of [start, end), host seconds.
    virtual CaptureDiagnostics snapshot(double start, double end) const = 0;
};

using EngineDiagnosticsFactory =
    std::function<std::unique_ptr<EngineDiagnostics>(Executor& queue, double maximumDuration)>;

// Histories with their placeholders only, timed on the queue's clock.
std::unique_ptr<EngineDiagnostics> makePlaceholderDiagnostics(Executor& queue, double maximumDuration);

} // namespace zelvor
