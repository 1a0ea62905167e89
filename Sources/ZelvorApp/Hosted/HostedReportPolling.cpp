/*
 * Turns a count of unchanged answers into a wait in seconds by backoff, cap, jitter and a final
 * clamp.
 */
#include "ZelvorApp/Hosted/HostedReportPolling.hpp"

#include <algorithm>
#include <cmath>

namespace zelvor {

namespace {

double jitterFactor(double jitter) {
    if (!std::isfinite(jitter)) return 1;
    if (jitter < 0) return 0.9;
    return 0.9 + 0.2 * std::min(jitter, 1.0);
}

} // namespace

double HostedReportPolling::delay(int unchangedResponses, bool hidden, double jitter) {
    const int doublings = std::clamp(unchangedResponses, 0, 4);
    const double backoff = std::min(kShortestDelay * std::ldexp(1.0, doublings), kLongestDelay) * jitterFactor(jitter);
    const double floor = hidden ? kShortestHiddenDelay : kShortestDelay;
    // Clamped after the jitter: 3 × 0.9 = 2.7 becomes 3, and 30 × 1.1 = 33 becomes 30.
    return std::min(kLongestDelay, std::max(floor, backoff));
}

} // namespace zelvor
