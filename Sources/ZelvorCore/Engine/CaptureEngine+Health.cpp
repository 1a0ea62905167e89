/*
 * Judges whether the screen source still delivers and decides what follows: go on, drop the
 * history and report an outage, or end the engine. checkSCKSource and checkAVSource are the health
 * ticks of the two capture modes, and both pass through an access check that is throttled by
 * lastPermissionCheck_. Sample intake and snapshots call the same access checks, so a lost display
 * can be found on those paths as well. A missing source leaves the engine able to recover, while
 * an unreachable display terminates it.
 */
#include "ZelvorCore/Engine/CaptureEngine.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

#include <limits>

namespace zelvor {

namespace {

// Screen access is asked again at most this often.
constexpr double kAccessCheckInterval = 1;
// A pause this long between healthy callbacks starts a new healthy run.
constexpr double kHealthyRunBreak = 5;

// Codes 101 to 103 come from the frame status, 104 from a stale source on a tick, and 105 from a
// failed source lookup. Code 106, an unusable image, gets the default text.
const char* unavailabilityMessage(std::int64_t code) {
    switch (code) {
    case 101:
    case 102:
    case 103:
        return "The screen capture source is temporarily unavailable.";
    case 104:
        return "The screen is not delivering current frames.";
    case 105:
        return "The selected screen is unavailable.";
    default:
        return "The screen did not deliver a usable current image.";
    }
}

// A time before the last check does not count as recent. With a last check at 10.0, time 10.4 is
// within it, while 11.0 and 9.8 both lead to a new check.
bool withinLastCheck(const std::optional<double>& last, double time) {
    return last && *last <= time && time - *last < kAccessCheckInterval;
}

} // namespace

void CaptureEngine::checkSCKSource(std::optional<double> at) {
    const double now = at.value_or(queue_.now());
    if (!checkSCKAccess(now, false)) return;
    diagnostics_->advance(now);
    if (!sckTiming_.isAvailable(now)) {
        // Without this grace, a stream that has just started would be reported as stale before its
        // first image could arrive.
        const bool awaitingFirstImage =
            !latestPixelBuffer_ && (!sckStartedAt_ || now - *sckStartedAt_ <= sckTiming_.maximumAge);
        if (awaitingFirstImage) return;
        invalidateSCKHistory();
        reportSCKSourceUnavailable(104);
        return;
    }
    // A quiet encoder counts as stalled only while submissions are waiting for output, because a
    // still screen may give it nothing to do.
    if (!pendingEncoderSubmissions_.empty() && lastEncoderProgressTime_ &&
        now - *lastEncoderProgressTime_ > kEncoderStallSeconds) {
        terminate(encoderStoppedFailure());
        return;
    }
    sckTiming_.advanceIdleCoverage(now);
    advanceSCKCoverage();
    submitIdleCheckpoint(now);
    publishThrottled(now);
}

// A still screen sends no images: the latest one is encoded again as a
// keyframe once per checkpoint interval, so the ring keeps recent keyframes.
void CaptureEngine::submitIdleCheckpoint(double now) {
    if (!encoder_ || !latestPixelBuffer_ || !latestCompleteSourceTime_ || !latestCompleteSourcePTS_) return;
    const auto checkpoint = sckTiming_.checkpointTime(now);
    const double minimum = minimumAcceptedTime_;
    if (!checkpoint || *checkpoint < minimum) return;
    const double latest = *latestCompleteSourceTime_;

    // The latest image has not reached the ring although a keyframe is needed. With nothing
    // pending, previousEncodeTime_ goes back to the end of the ring: for an image at 12.0 and a
    // ring ending at 11.9, 11.9 < 12.0 makes the image fresh again, so it is resubmitted under its
    // own time.
    if (awaitingKeyframe_ && minimum <= latest) {
        const double ringLast =
            ring_.empty() ? -std::numeric_limits<double>::infinity() : ring_.frames().back().timestamp;
        if (ringLast < latest) {
            if (!pendingEncoderSubmissions_.empty()) return; // its output may still be the keyframe
            previousEncodeTime_ = ring_.empty() ? std::nullopt : std::optional<double>(ringLast);
        }
    }
    const bool fresh = !previousEncodeTime_ || *previousEncodeTime_ < latest;
    if (fresh && minimum <= latest) {
        forceKeyframe_ = true;
        encode(latestPixelBuffer_, *latestCompleteSourcePTS_);
        return;
    }
    // When fresh is false, previousEncodeTime_ holds a value, so the subtraction is reached only
    // with one. An image older than the cut-off lands here too: image at 12.0, cleared at 15.0,
    // checkpoint at 15.2 encodes it at 15.2.
    const bool due = fresh || awaitingKeyframe_ ||
                     *checkpoint - *previousEncodeTime_ >= configuration_.idleCheckpointInterval;
    if (!due) return;
    forceKeyframe_ = true;
    encode(latestPixelBuffer_, MediaTime::fromSeconds(*checkpoint));
}

void CaptureEngine::checkAVSource(std::optional<double> at) {
    const double now = at.value_or(queue_.now());
    if (!checkAVPermission(now, false)) return;
    diagnostics_->advance(now);
    // A source without a first frame ends the engine after maximumAge. Silence noticed by
    // observeSilence below clears the history but leaves the engine in place.
    if (!avTiming_.lastPresentationTime && avStartedAt_ && now - *avStartedAt_ > avTiming_.maximumAge) {
        terminate(CaptureFailure::classify(CaptureError::unavailable("Screen capture did not deliver current frames.")));
        return;
    }
    if (avTiming_.observeSilence(now)) {
        clearMediaHistory(now);
        firstHealthySourceTime_.reset();
        latestHealthySourceTime_.reset();
        publishStatus(engineFailure(1, "The screen is not delivering current frames."), std::nullopt);
    }
}

// Returns the cached source state inside the check interval unless forced, so a missing source
// stays false until the next real check.
bool CaptureEngine::checkSCKAccess(double time, bool force) {
    if (!mediaMayFlow()) return false;
    if (!force && withinLastCheck(lastPermissionCheck_, time)) return lastSCKSourceAvailable_;
    lastPermissionCheck_ = time;
    if (!screenAccess_()) {
        terminate(CaptureFailure::classify(ErrorInfo{std::string(kScreenStreamErrorDomain),
                                                     static_cast<long>(errorCode(ScreenStreamError::permissionDenied)),
                                                     "The screen cannot be captured: the X display is not reachable."}));
        return false;
    }
    if (source_ && sourceIsAvailable_(*source_)) {
        lastSCKSourceAvailable_ = true;
        return true;
    }
    lastSCKSourceAvailable_ = false;
    invalidateSCKHistory();
    reportSCKSourceUnavailable(105);
    return false;
}

bool CaptureEngine::checkAVPermission(double time, bool force) {
    if (!mediaMayFlow()) return false;
    // A refusal terminates the engine and is not cached, so a recent check is answered with true.
    if (!force && withinLastCheck(lastPermissionCheck_, time)) return true;
    lastPermissionCheck_ = time;
    if (screenAccess_()) return true;
    const auto failure = CaptureFailure::classify(ErrorInfo{std::string(kScreenInputErrorDomain),
                                                            static_cast<long>(errorCode(ScreenInputError::notAuthorized)),
                                                            "The screen cannot be captured: the X display is not reachable."});
    avStopGate_->recordPermissionDenied(failure);
    terminate(failure);
    return false;
}

// With the last callback at 12, one at 16 continues the run, and one at 17.5 starts a new run
// because 5.5 exceeds 5. A known idle stretch does not break the run, however long it was.
void CaptureEngine::recordHealthySourceCallback(std::optional<double> at, bool continuesKnownIdle) {
    const double now = at.value_or(queue_.now());
    if (!firstHealthySourceTime_ ||
        (!continuesKnownIdle && now - latestHealthySourceTime_.value_or(now) > kHealthyRunBreak))
        firstHealthySourceTime_ = now;
    latestHealthySourceTime_ = now;
}

void CaptureEngine::invalidateSCKHistory() {
    latestPixelBuffer_.reset();
    latestCompleteSourceTime_.reset();
    latestCompleteSourcePTS_.reset();
    sckTiming_.reset();
    clearMediaHistory(queue_.now());
    firstHealthySourceTime_.reset();
    latestHealthySourceTime_.reset();
}

// Publishes one status per outage: later codes are ignored until receiveSCKSample accepts a sample
// and clears the flag.
void CaptureEngine::reportSCKSourceUnavailable(std::int64_t code) {
    if (sckSourceUnavailable_) return;
    sckSourceUnavailable_ = true;
    publishStatus(engineFailure(code, unavailabilityMessage(code)), std::nullopt);
}

} // namespace zelvor
