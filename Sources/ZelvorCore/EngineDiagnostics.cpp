/*
 * Keeps a diagnostics history in one buffer timed by the executor's clock and hands out snapshots
 * with a default-built environment. Time only moves the histories between start and stop; outside
 * that span advance returns without touching them.
 */
#include "ZelvorCore/EngineDiagnostics.hpp"

namespace zelvor {

namespace {

class PlaceholderDiagnostics final : public EngineDiagnostics {
public:
    PlaceholderDiagnostics(Executor& queue, double maximumDuration)
        : queue_(queue), buffer_(maximumDuration, 127) {}

    void start() override { buffer_.start(queue_.now(), SystemState::unknown()); }
    void advance(double time) override {
        if (!buffer_.isMonitoring()) return;
        buffer_.network().advance(time);
        buffer_.system().advance(time);
    }
    void clear() override {
        // Read before the reset, so the answer describes the history being emptied; a stopped
        // history stays stopped.
        const bool monitoring = buffer_.isMonitoring();
        buffer_.reset();
        if (monitoring) start();
    }
    void stop() override { buffer_.reset(); }
    CaptureDiagnostics snapshot(double start, double end) const override {
        return buffer_.snapshot(start, end, DiagnosticEnvironment{});
    }

private:
    Executor& queue_;
    DiagnosticsBuffer buffer_;
};

} // namespace

std::unique_ptr<EngineDiagnostics> makePlaceholderDiagnostics(Executor& queue, double maximumDuration) {
    return std::make_unique<PlaceholderDiagnostics>(queue, maximumDuration);
}

} // namespace zelvor
