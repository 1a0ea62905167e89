/*
 * Measures the silence since the last tick and hands it out once, then stays quiet until
 * noteTick() rearms it.
 */
#include "ZelvorPlatform/X11/StreamWatchdog.hpp"

namespace zelvor {

// A count of 0 or less acts as 1.
StreamWatchdog::StreamWatchdog(double interval, int missedIntervals)
    : interval_(interval), missedIntervals_(missedIntervals < 1 ? 1 : missedIntervals) {}

void StreamWatchdog::noteTick(double now) {
    lastTick_ = now;
    reported_ = false;
}

std::optional<double> StreamWatchdog::check(double now) {
    if (!lastTick_ || reported_)
        return std::nullopt;
    const double silence = now - *lastTick_;
    if (silence <= limit())
        return std::nullopt;
    reported_ = true;
    return silence;
}

} // namespace zelvor
