#include "ZelvorPlatform/Async/HostClock.hpp"

#include <ctime>

namespace zelvor {

double hostClockSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const HostClock& HostClock::shared() {
    static const HostClock clock;
    return clock;
}

} // namespace zelvor
