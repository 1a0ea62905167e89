/*
 * Takes samples, stops and drops from the two capture sources and turns them into encoder input,
 * history resets or the end of the engine. A sample passes the access check, then checks of its
 * status, clock and format, and its timing object must accept it before it is encoded. In the
 * stream mode an unusable sample drops the history and reports an outage that a later sample can
 * end, but a wrong picture format is terminal in both modes.
 */
#include "ZelvorCore/Engine/CaptureEngine.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"

#include <algorithm>
#include <cmath>

namespace zelvor {

namespace {

constexpr const char* kUnexpectedFormatMessage = "Screen capture returned an unexpected video format.";
constexpr std::int64_t kUnusableImageCode = 106;

// Empty for complete and idle, the two statuses that let a sample go on to the timing checks.
std::optional<std::int64_t> unavailabilityCode(ScreenFrameStatus status) {
    switch (status) {
    case ScreenFrameStatus::blank:
        return 101;
    case ScreenFrameStatus::suspended:
        return 102;
    case ScreenFrameStatus::stopped:
        return 103;
    case ScreenFrameStatus::complete:
    case ScreenFrameStatus::idle:
        break;
    }
    return std::nullopt;
}

CaptureFailure unavailableFailure(const char* message) {
    return CaptureFailure::classify(CaptureError::unavailable(message));
}

} // namespace

// NV12 in video range at exactly the source's size: what the encoder was made for.
bool CaptureEngine::hasSourceFormat(const VideoFrame& frame) const {
    return source_ && frame.width == source_->width && frame.height == source_->height && frame.hasValidLayout() &&
           frame.colour.range == ColourRange::limited;
}

// Samples already posted to the queue when invalidateMedia clears running_ are dropped here.
void CaptureEngine::receiveScreenSample(const ScreenSample& sample) {
    if (!running_) return;
    receiveSCKSample(sample, std::nullopt);
}

void CaptureEngine::receiveSCKSample(const ScreenSample& sample, std::optional<double> at) {
    const double now = at.value_or(queue_.now());
    if (!checkSCKAccess(now, false)) return;
    if (auto code = unavailabilityCode(sample.status)) {
        invalidateSCKHistory();
        reportSCKSourceUnavailable(*code);
        return;
    }
    const bool complete = sample.status == ScreenFrameStatus::complete;
    // An idle sample may come without a frame, but its time must still be finite.
    if (!std::isfinite(sample.presentationTime) || (complete && !sample.frame)) {
        invalidateSCKHistory();
        reportSCKSourceUnavailable(kUnusableImageCode);
        return;
    }
    // Engine times are ticks of the media timescale, so a frame's time and the
    // time of its encoded sample compare equal.
    const MediaTime pts = MediaTime::fromSeconds(sample.presentationTime);
    const double p = pts.seconds();

    // Read before receive() below updates the timing, because it describes the state this sample
    // ends. It lets a healthy run survive a long idle stretch.
    const bool wasIdle = sckTiming_.isIdle && sckTiming_.isAvailable(now);
    bool hadImage = false;
    if (sckTiming_.hasImage) {
        // Stale history is dropped before the new sample is taken in, so old and new images are
        // not joined across the silence. hadImage is read again afterwards, since the reset may
        // have removed the image.
        if (!sckTiming_.isAvailable(now)) invalidateSCKHistory();
        hadImage = sckTiming_.hasImage;
    }
    if (!sckTiming_.receive(p, now, complete)) {
        invalidateSCKHistory();
        reportSCKSourceUnavailable(kUnusableImageCode);
        return;
    }
    sckSourceUnavailable_ = false;
    recordHealthySourceCallback(now, wasIdle);

    if (complete) {
        if (!hasSourceFormat(*sample.frame)) {
            terminate(unavailableFailure(kUnexpectedFormatMessage));
            return;
        }
        // The first image of a new history raises the lower limit to its own time. The limit never
        // moves back here: with a cut-off at 15.0, an image at 14.8 leaves it at 15.0 and is kept
        // as the latest image but not encoded.
        if (!hadImage) minimumAcceptedTime_ = std::max(minimumAcceptedTime_, p);
        latestPixelBuffer_ = sample.frame;
        latestCompleteSourceTime_ = p;
        latestCompleteSourcePTS_ = pts;
        ring_.limitCoverage(p);
        if (minimumAcceptedTime_ <= p && encoder_) encode(sample.frame, pts);
    }
    advanceSCKCoverage();
    publishThrottled(now);
}

void CaptureEngine::receiveAVSample(const std::shared_ptr<const VideoFrame>& frame) {
    if (!frame || !encoder_) return;
    const double now = queue_.now();
    if (!checkAVPermission(now, false)) return;
    if (!hasSourceFormat(*frame)) {
        terminate(unavailableFailure(kUnexpectedFormatMessage));
        return;
    }
    if (!std::isfinite(frame->presentationTime)) {
        terminate(unavailableFailure("The screen capture clock is unavailable."));
        return;
    }
    const MediaTime pts = MediaTime::fromSeconds(frame->presentationTime);
    const double p = pts.seconds();
    const auto acceptance = avTiming_.receive(p, now);
    if (!acceptance) {
        // A refused frame is not encoded. The health check runs at once instead, so a silent
        // source is noticed without waiting for the next tick.
        checkAVSource(std::nullopt);
        return;
    }
    // Cleared before encode(), so the frame that opens the new history is not removed with the old
    // one.
    if (acceptance->startsNewHistory) clearMediaHistory(p);
    recordHealthySourceCallback(std::nullopt, false);
    encode(frame, pts);
}

// A failure that ends the recording intent is the user's (or an unknown)
// stop: reported once. Any other ends the engine unless it is going anyway.
void CaptureEngine::endAfterSourceStop(const CaptureFailure& failure) {
    if (failure.endsRecordingIntent()) {
        if (reportedUserStop_) return;
        reportedUserStop_ = true;
        terminate(failure);
        if (onUserStopped_) onUserStopped_(failure);
        return;
    }
    if (!startGate_.invalidated) terminate(failure);
}

void CaptureEngine::receiveStreamStop(const ErrorInfo& error) { endAfterSourceStop(CaptureFailure::classify(error)); }

void CaptureEngine::receiveScreenInputFailure(const CaptureFailure& failure) { endAfterSourceStop(failure); }

// The dropped frame has no time of its own, so the gap is taken as the one frame interval that
// ends now.
void CaptureEngine::receiveScreenInputDrop() {
    if (!running_ || startGate_.invalidated) return;
    const double now = queue_.now();
    recordGap(now - frameInterval(), now, "Screen capture dropped a frame.");
}

} // namespace zelvor
