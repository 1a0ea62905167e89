#pragma once
#include <optional>

namespace zelvor {

// Notices a stream that stopped ticking: once more than `missedIntervals`
// intervals have passed since the last tick, check() reports the stall, once
// per stall. A new tick ends the stall.
class StreamWatchdog {
public:
    StreamWatchdog(double interval, int missedIntervals);

    void noteTick(double now);
    // The seconds since the last tick when a stall is to be reported now.
    std::optional<double> check(double now);
    double limit() const { return interval_ * missedIntervals_; }
    bool stalled() const { return reported_; }

private:
    double interval_;
    int missedIntervals_;
    std::optional<double> lastTick_;
    bool reported_ = false;
};

} // namespace zelvor
