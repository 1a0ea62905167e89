/*
 * Judges a frame source by two times, when its last frame was presented and when it arrived, and
 * both must be recent. Accepted frames refresh the pair, a silence check flags a stale source, and
 * the next accepted frame reports the break and clears the flag.
 */
#include "ZelvorCore/Replay/AVSourceTiming.hpp"

#include <cmath>

namespace zelvor {

// Both last times present, neither after now nor older than maximumAge.
bool AVSourceTiming::isFresh(double now) const {
    return std::isfinite(now) && lastPresentationTime && lastReceiptTime && *lastReceiptTime <= now &&
           now - *lastReceiptTime <= maximumAge && *lastPresentationTime <= now &&
           now - *lastPresentationTime <= maximumAge;
}

std::optional<AVSourceTiming::Acceptance> AVSourceTiming::receive(double presentationTime, double now) {
    const double p = presentationTime;
    if (!std::isfinite(p) || !std::isfinite(now) || p > now || now - p > maximumAge ||
        (lastPresentationTime && p <= *lastPresentationTime))
        return std::nullopt;
    // Tested before the new times overwrite the old ones, so a break shows even if no silence
    // check ran: with maximumAge 2, frames at 10 and 13 make the second start a new history.
    const bool startsNewHistory = lastPresentationTime ? needsNewHistory || !isFresh(now) : needsNewHistory;
    lastPresentationTime = p;
    lastReceiptTime = now;
    needsNewHistory = false;
    return Acceptance{startsNewHistory};
}

bool AVSourceTiming::observeSilence(double now) {
    if (!lastPresentationTime || needsNewHistory) return false;
    if (isFresh(now)) return false;
    needsNewHistory = true;
    return true;
}

bool AVSourceTiming::isAvailable(double now) const { return !needsNewHistory && isFresh(now); }

void AVSourceTiming::reset() {
    lastPresentationTime.reset();
    lastReceiptTime.reset();
    needsNewHistory = false;
}

} // namespace zelvor
