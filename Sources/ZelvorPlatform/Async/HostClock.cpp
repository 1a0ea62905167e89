#include "ZelvorPlatform/Async/HostClock.hpp"

#include <ctime>

namespace zelvor {

double hostClockSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const HostClock& HostClock::shared() {
    // Never destroyed: a worker that is still ending while the process exits
    // may read it after static destruction has begun.
    static const HostClock* const clock = new HostClock();
    return *clock;
}

} // namespace zelvor
