/*
 * Tracks a stream's latest image by when its frames are presented and received. Accepted frames
 * set the state, idle ones only once a complete image is held, and the queries judge that state
 * against the caller's now.
 */
#include "ZelvorCore/Replay/SCKSourceTiming.hpp"

#include <algorithm>
#include <cmath>

namespace zelvor {

// An image that has been received, not in the future and not after now.
bool SCKSourceTiming::hasCurrentImage(double now) const {
    return hasImage && !needsNewImage && std::isfinite(now) && lastPresentationTime && lastReceiptTime &&
           *lastReceiptTime <= now && *lastPresentationTime - now <= maximumFutureSkew;
}

bool SCKSourceTiming::isFresh(double now) const {
    // Reads both times unchecked, so hasCurrentImage must have returned true first.
    return now - *lastReceiptTime <= maximumAge && now - *lastPresentationTime <= maximumAge;
}

bool SCKSourceTiming::isAvailable(double now) const {
    if (!hasCurrentImage(now)) return false;
    return isIdle || isFresh(now);
}

bool SCKSourceTiming::receive(double presentationTime, double now, bool isComplete) {
    const double p = presentationTime;
    if (!std::isfinite(p) || !std::isfinite(now) || p - now > maximumFutureSkew || now - p > maximumAge ||
        (lastPresentationTime && p <= *lastPresentationTime))
        return false;
    // Placed after the refusals above, so a late or repeated frame cannot discard the image. After
    // this reset an idle frame is refused below.
    if (lastReceiptTime && !isAvailable(now)) reset();
    if (isComplete) {
        hasImage = true;
        needsNewImage = false;
    } else if (!hasImage || needsNewImage) {
        return false;
    }
    isIdle = !isComplete;
    lastPresentationTime = p;
    lastReceiptTime = now;
    // A frame may be stamped slightly ahead of now, and coverage must not reach into the future.
    coverageTime = std::min(now, p);
    return true;
}

void SCKSourceTiming::advanceIdleCoverage(double now) {
    if (!isIdle || !hasCurrentImage(now)) return;
    coverageTime = std::max(now, coverageTime.value_or(now));
}

std::optional<double> SCKSourceTiming::checkpointTime(double now) const {
    if (!hasCurrentImage(now)) return std::nullopt;
    // Stays close behind now however old the image is: at now 100 with maximumAge 2, an image
    // presented at 90 gives 97.75, one at 99 gives 99.
    if (isIdle) return std::max(std::min(*lastPresentationTime, now), now - maximumAge - 0.25);
    if (isFresh(now)) return coverageTime;
    return std::nullopt;
}

void SCKSourceTiming::reset() {
    hasImage = false;
    isIdle = false;
    needsNewImage = true;
    coverageTime.reset();
    lastPresentationTime.reset();
    lastReceiptTime.reset();
}

} // namespace zelvor
