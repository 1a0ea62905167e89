/*
 * Looks a failure count up in a list of waits: under the standard policy 2 failures give 15 s, and
 * 5 run past the list to the slow 60 s.
 */
#include "ZelvorCore/Recording/CaptureRecoveryPolicy.hpp"

#include <cstddef>

namespace zelvor {

CaptureRecoveryPolicy CaptureRecoveryPolicy::standard() {
    return CaptureRecoveryPolicy{{1, 15, 30, 60}, 60, 600};
}

double CaptureRecoveryPolicy::delayFor(int failures) const {
    if (failures > static_cast<int>(delays.size())) return slowDelay;
    const std::size_t position = failures > 0 ? static_cast<std::size_t>(failures - 1) : 0;
    return position < delays.size() ? delays[position] : slowDelay;
}

} // namespace zelvor
