/*
 * Counts unchanged responses and cuts each wait to a fixed deadline.
 */
#include "ZelvorApp/Hosted/HostedStatusSchedule.hpp"

#include <algorithm>
#include <limits>

namespace zelvor {

void HostedStatusSchedule::recordResponse(bool changedRecord) {
    if (changedRecord)
        unchangedResponses_ = 0;
    else if (unchangedResponses_ < std::numeric_limits<int>::max())
        ++unchangedResponses_;
}

std::optional<double> HostedStatusSchedule::waitBeforeNextRequest(double now, double delay) const {
    const double remaining = deadline_ - now;
    // The negated test also ends the following when remaining is NaN.
    if (!(remaining > 0)) return std::nullopt;
    // With 5 s left and a delay of 12, the wait is 5.
    return std::min(remaining, std::max(delay, 0.0));
}

} // namespace zelvor
