#pragma once
#include <vector>

namespace zelvor {

// How the recording controller retries after passing failures.
struct CaptureRecoveryPolicy {
    // Waits before the first, second, ... retry.
    std::vector<double> delays;
    // The wait of every retry past the listed ones.
    double slowDelay = 0;
    // Healthy source time after which the failure count starts over.
    double stableSourceSeconds = 0;

    // 1, 15, 30 and 60 s, then every 60 s; reset after 600 s of healthy source.
    static CaptureRecoveryPolicy standard();

    // The wait before the retry that follows the given number of failures
    // (counted with the failure that asks for it; 0 reads as 1).
    double delayFor(int failures) const;

    friend bool operator==(const CaptureRecoveryPolicy&, const CaptureRecoveryPolicy&) = default;
};

} // namespace zelvor
