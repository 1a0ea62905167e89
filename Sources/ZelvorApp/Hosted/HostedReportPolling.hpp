#pragma once

namespace zelvor {

// How long the status follower waits between two requests for a report's
// status: doubling from 3 s while the answers bring nothing new, at most
// 30 s, spread by ±10 % jitter, and never under 12 s while the application
// is hidden.
class HostedReportPolling {
public:
    HostedReportPolling() = delete;

    static constexpr double kShortestDelay = 3;
    static constexpr double kShortestHiddenDelay = 12;
    static constexpr double kLongestDelay = 30;

    // unchangedResponses: consecutive answers that changed nothing (clamped
    // to 0...4); jitter: uniform in [0, 1), anything else is tolerated.
    static double delay(int unchangedResponses, bool hidden, double jitter);
};

} // namespace zelvor
