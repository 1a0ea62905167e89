/*
 * Feeds frames to the video encoder and carries its output into the replay ring. A submission gets
 * an increasing timestamp and an id; its completion returns to the queue, where the id and the
 * media generation decide whether the result still counts. Samples then pass time, order and
 * keyframe checks before they join the ring. Failures and drops leave gaps and demand a keyframe,
 * and an unbroken run of them terminates the engine. Clearing the history raises the generation,
 * so results still in flight are discarded.
 */
#include "ZelvorCore/Engine/CaptureEngine.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorCore/Capture/ErrorBridge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelvor {

namespace {

constexpr std::int32_t kNanosecondTimescale = 1'000'000'000;
// Encoder times this much later than their image are recorded as a gap.
constexpr double kRecoveryDelayTolerance = 0.001;

CaptureFailure timingFailure() {
    return CaptureFailure(std::string(kCaptureEngineErrorDomain), 107, CaptureFailure::Kind::sourceUnavailable,
                          "Recording hit a timing problem. Rewind will retry.");
}

// The smallest time later than `time` in a timescale of at least nanoseconds:
// converted rounding away from zero, plus one unit. Absent when it cannot be made.
std::optional<MediaTime> justAfter(const MediaTime& time) {
    if (time.timescale <= 0) return std::nullopt;
    const std::int64_t from = time.timescale;
    const std::int64_t to = std::max<std::int64_t>(from, kNanosecondTimescale);
    // Whole seconds and the remainder are scaled apart, because value * to could leave 64 bits
    // much sooner. For 1/3 the whole part is 0 and the rest gives 333333333, rounded up to
    // 333333334; the result is 333333335 in nanoseconds.
    const std::int64_t whole = time.value / from;
    const std::int64_t rest = time.value % from;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (whole > kMax / to || whole < -(kMax / to)) return std::nullopt;
    const std::int64_t scaledRest = rest * to; // |rest| < 2^31 and to < 2^31
    std::int64_t value = whole * to + scaledRest / from;
    // Division truncates towards zero, so an inexact result is moved one unit outwards, in the
    // direction of its sign.
    if (scaledRest % from != 0) value += scaledRest > 0 ? 1 : -1;
    if (value == kMax) return std::nullopt;
    return MediaTime{value + 1, static_cast<std::int32_t>(to)};
}

std::int32_t statusCode(const ErrorInfo& status) { return static_cast<std::int32_t>(status.code); }

// Consecutive encoder failures and drops that end the engine.
int encoderFailureLimit(int framesPerSecond) { return std::max(30, 2 * framesPerSecond); }

} // namespace

CaptureFailure CaptureEngine::engineFailure(std::int64_t code, const char* message) {
    return CaptureFailure(std::string(kCaptureEngineErrorDomain), code, CaptureFailure::Kind::sourceUnavailable,
                          message);
}

CaptureFailure CaptureEngine::encoderStoppedFailure() {
    return engineFailure(107, "The video encoder stopped returning frames. Rewind will retry.");
}

void CaptureEngine::recordGap(double start, double end, const char* reason) { absoluteGaps_.record(start, end, reason); }

// The two flags end at different points: forceKeyframe_ is cleared when the next frame is
// submitted, awaitingKeyframe_ when a frame has entered the ring. Between them, frames that depend
// on earlier ones are refused.
void CaptureEngine::requireKeyframe() {
    forceKeyframe_ = true;
    awaitingKeyframe_ = true;
}

void CaptureEngine::encode(const std::shared_ptr<const VideoFrame>& frame, MediaTime presentationTime) {
    const double now = queue_.now();
    // A full encoder costs this frame. Returning before previousEncodeTime_ changes leaves the
    // dropped frame out of the timing checks for the next one.
    if (pendingEncoderSubmissions_.size() >= kMaximumPendingEncodes) {
        if (running_ && !startGate_.invalidated) recordGap(now - frameInterval(), now, "Screen capture dropped a frame.");
        return;
    }
    const double p = presentationTime.seconds();
    // The negated comparison also covers equal times, so a repeated frame is skipped without a
    // gap.
    if (!std::isfinite(p) || (previousEncodeTime_ && !(p > *previousEncodeTime_))) return;
    // A jump from 10.0 to 10.6 records a gap that starts one frame interval after 10.0 and ends at
    // 10.6; a jump of exactly 0.5 does not. Screen stream sources are exempt.
    if (!usesScreenStream() && previousEncodeTime_ && p - *previousEncodeTime_ > 0.5) {
        recordGap(*previousEncodeTime_ + frameInterval(), p, "Capture was interrupted.");
        requireKeyframe();
    }
    previousEncodeTime_ = p;

    MediaTime pts = presentationTime;
    // clearMediaHistory forgets previousEncodeTime_ but keeps this mark, so source time may step
    // back while the encoder still receives strictly increasing stamps. The mark is reset along
    // with the encoder.
    if (encoderPresentationHighWater_ && !(*encoderPresentationHighWater_ < pts)) {
        const auto later = justAfter(*encoderPresentationHighWater_);
        if (!later || !(*encoderPresentationHighWater_ < *later)) {
            terminate(timingFailure());
            return;
        }
        pts = *later;
    }
    encoderPresentationHighWater_ = pts;
    // With the mark at 10.005 and an image at 10.000, the frame is stamped just after 10.005 and
    // the 5 ms between are recorded as a gap.
    if (pts.seconds() - p > kRecoveryDelayTolerance) recordGap(p, pts.seconds(), "Video encoding recovery delayed a frame.");

    const bool keyframe = forceKeyframe_;
    forceKeyframe_ = false;
    // The progress clock starts when nothing was pending. With older submissions outstanding it
    // keeps its value, so new frames do not hide an encoder that has stalled.
    if (pendingEncoderSubmissions_.empty()) lastEncoderProgressTime_ = now;
    const std::uint64_t id = ++nextEncoderSubmissionID_;
    pendingEncoderSubmissions_.insert(id);
    if (onEncoderSubmission_) onEncoderSubmission_(pts);

    // The generation and image time are captured at submission, since both may have moved on when
    // the output arrives. The engine is held weakly, so a late completion does not keep it alive.
    auto completion = [queue = queue_.ref(), weak = weak_from_this(), id, generation = mediaGeneration_,
                       imageSourceTime = latestCompleteSourceTime_](VideoEncoderOutput output) {
        queue.post([weak, id, generation, imageSourceTime, output = std::move(output)] {
            if (auto self = weak.lock()) self->receiveEncoderOutput(id, generation, imageSourceTime, output);
        });
    };
    try {
        encoder_->encode(frame, pts, MediaTime{1, configuration_.framesPerSecond}, keyframe, std::move(completion));
    } catch (const std::exception& error) {
        // Whichever comes first, this exception or a completion, takes the id, so one submission
        // is not counted as two failures.
        if (!completeEncoderSubmission(id)) return;
        countEncoderFailure(p, p + frameInterval(), "Video encoding failed.", "Video encoding", bridgeError(error));
    }
}

void CaptureEngine::countEncoderFailure(double gapStart, double gapEnd, const char* gapReason, const char* operation,
                                        const ErrorInfo& status) {
    ++consecutiveEncoderFailures_;
    // At 15 frames per second the limit is 30, at 60 it is 120. The failure that reaches it
    // terminates at once and records no gap, as termination clears the gaps anyway.
    if (consecutiveEncoderFailures_ >= encoderFailureLimit(configuration_.framesPerSecond)) {
        terminate(encoderStoppedFailure());
        return;
    }
    recordGap(gapStart, gapEnd, gapReason);
    requireKeyframe();
    publishStatus(CaptureFailure::classify(CaptureError::status(operation, statusCode(status))), std::nullopt);
}

void CaptureEngine::receiveEncoderOutput(std::uint64_t id, std::uint64_t generation,
                                         std::optional<double> imageSourceTime, const VideoEncoderOutput& output) {
    // The id is completed first, so output of an older generation still frees its pending slot
    // before it is discarded.
    if (!completeEncoderSubmission(id) || generation != mediaGeneration_) return;
    // Output with neither status nor sample counts as a drop with an empty error.
    if (output.status || !output.sample) {
        receiveEncoderDrop(output.status.value_or(ErrorInfo{}));
        return;
    }
    if (encoderOutputFailure_) {
        if (auto status = encoderOutputFailure_(*output.sample)) {
            receiveEncoderDrop(*status);
            return;
        }
    }
    receiveEncodedFrame(output.sample, imageSourceTime);
}

bool CaptureEngine::completeEncoderSubmission(std::uint64_t id) {
    // An id is unknown once it has been completed or invalidateEncoder has cleared the set.
    if (pendingEncoderSubmissions_.erase(id) == 0) return false;
    if (pendingEncoderSubmissions_.empty())
        lastEncoderProgressTime_.reset();
    else
        lastEncoderProgressTime_ = queue_.now();
    return true;
}

void CaptureEngine::receiveEncoderDrop(const ErrorInfo& status) {
    if (!mediaMayFlow()) return;
    const double now = queue_.now();
    countEncoderFailure(now - frameInterval(), now, "The hardware encoder dropped a frame.",
                        "Hardware encoder dropped a frame", status);
}

void CaptureEngine::receiveEncodedFrame(const std::shared_ptr<const VideoSampleBuffer>& sample,
                                        std::optional<double> imageSourceTime) {
    if (!mediaMayFlow()) return;
    // A returned sample breaks the run of failures even if a check below refuses it.
    consecutiveEncoderFailures_ = 0;
    if (usesScreenStream() && !sckTiming_.hasImage) return;
    const double p = sample->presentationTime.seconds();
    // Written so that NaN is refused too. After discardUntriggeredMedia the minimum is infinity,
    // which no finite time reaches.
    if (!(p >= minimumAcceptedTime_)) return;
    if (!ring_.empty() && !(p > ring_.frames().back().timestamp)) {
        // The refused sample may be one that later frames refer to, so the ring resumes at a
        // keyframe.
        requireKeyframe();
        return;
    }
    const double imageTime = imageSourceTime.value_or(p);
    // With the newest complete image at 5.1, an image from 5.0 stamped 5.2 is refused. Stamped
    // 5.05 it is kept, and coverage is limited to 5.1 further down.
    if (usesScreenStream() && latestCompleteSourceTime_ && imageTime < *latestCompleteSourceTime_ &&
        p >= *latestCompleteSourceTime_) {
        requireKeyframe(); // an older image stamped at or after the newest one
        return;
    }
    if (!sample->isKeyframe && awaitingKeyframe_) return;

    const double duration = sample->duration.seconds();
    // A zero, negative or non-finite duration is replaced by one frame interval.
    ring_.append(ReplayFrame<EncodedSample>{p, duration > 0 && std::isfinite(duration) ? duration : frameInterval(),
                                            static_cast<std::int64_t>(sample->totalSampleSize()), sample->isKeyframe,
                                            EncodedSample{sample}});
    // The frame counts as accepted if it is now the last one in the ring; otherwise the wait for a
    // keyframe continues.
    if (ring_.empty() || ring_.frames().back().timestamp != p) return;

    awaitingKeyframe_ = false;
    lastEncodedImageSourceTime_ = imageTime;
    if (usesScreenStream()) {
        if (latestCompleteSourceTime_ && imageTime < *latestCompleteSourceTime_)
            ring_.limitCoverage(*latestCompleteSourceTime_);
        advanceSCKCoverage();
    }
    // With a maximum duration of 30, a frame at 100 removes the gaps that ended before 70.
    absoluteGaps_.removeEndingBefore(p - configuration_.maximumDuration);
    if (p - lastStatusTime_ >= kStatusInterval) {
        lastStatusTime_ = p;
        publishStatus(std::nullopt, std::nullopt);
    }
}

// The encoder keeps running here: the raised generation discards its outstanding output, and the
// keyframe request lets the emptied ring begin with a decodable frame.
void CaptureEngine::clearMediaHistory(double time) {
    ++mediaGeneration_;
    lastEncodedImageSourceTime_.reset();
    minimumAcceptedTime_ = time;
    ring_.removeAll();
    diagnostics_->clear();
    absoluteGaps_.clear();
    previousEncodeTime_.reset();
    requireKeyframe();
}

void CaptureEngine::advanceSCKCoverage() {
    // Coverage moves on when the newest complete image is already in the ring. While a newer one
    // is still being encoded, extending it would present the older image as current.
    if (awaitingKeyframe_ || !latestCompleteSourceTime_ || !lastEncodedImageSourceTime_ ||
        *latestCompleteSourceTime_ > *lastEncodedImageSourceTime_ || !sckTiming_.coverageTime)
        return;
    ring_.advanceCoverage(*sckTiming_.coverageTime);
}

// Unlike clearMediaHistory, this also forgets the source's images and timing, and stops the
// diagnostics instead of restarting them.
void CaptureEngine::discardUntriggeredMedia() {
    ++mediaGeneration_;
    lastEncodedImageSourceTime_.reset();
    minimumAcceptedTime_ = std::numeric_limits<double>::infinity();
    ring_.removeAll();
    diagnostics_->stop();
    absoluteGaps_.clear();
    latestPixelBuffer_.reset();
    latestCompleteSourceTime_.reset();
    latestCompleteSourcePTS_.reset();
    avTiming_.reset();
    avStartedAt_.reset();
    sckTiming_.reset();
    sckStartedAt_.reset();
    previousEncodeTime_.reset();
    requireKeyframe();
    firstHealthySourceTime_.reset();
    latestHealthySourceTime_.reset();
}

void CaptureEngine::invalidateEncoder() {
    if (!encoder_) return;
    // Moved out first, so encoder_ is already null while invalidate runs. Clearing the pending ids
    // then makes late completions count for nothing.
    auto encoder = std::move(encoder_);
    encoder->invalidate();
    pendingEncoderSubmissions_.clear();
    lastEncoderProgressTime_.reset();
    encoderPresentationHighWater_.reset();
    consecutiveEncoderFailures_ = 0;
}

void CaptureEngine::terminate(const CaptureFailure& failure) {
    // The first failure wins; later ones, and those after invalidation, change nothing.
    if (startGate_.failure || startGate_.invalidated) return;
    startGate_.failure = failure;
    running_ = false;
    discardUntriggeredMedia();
    invalidateEncoder();
    timer_.cancel();
    timer_ = {};
    latestPixelBuffer_.reset();
    firstHealthySourceTime_.reset();
    latestHealthySourceTime_.reset();
    // Published last, so the status shows the engine stopped with an empty ring.
    publishStatus(failure, std::nullopt);
}

void CaptureEngine::publishThrottled(double now) {
    if (now - lastStatusTime_ < kStatusInterval) return;
    lastStatusTime_ = now;
    publishStatus(std::nullopt, now);
}

void CaptureEngine::publishStatus(const std::optional<CaptureFailure>& failure, std::optional<double> at) {
    const double now = at.value_or(queue_.now());
    CaptureEngineStatus status;
    if (!ring_.empty()) {
        const auto& frames = ring_.frames();
        // Measured from the start of the first frame to the end of the last: frames at 10.0 and
        // 12.0, the last lasting 0.1, give 2.1 seconds.
        const double seconds = frames.back().timestamp + frames.back().duration - frames.front().timestamp;
        status.seconds = seconds > 0 ? seconds : 0; // NaN too
    }
    status.bytes = ring_.byteCount();
    // A terminal failure takes precedence over the one passed in.
    status.failure = startGate_.failure ? startGate_.failure : failure;
    status.running = running_;
    status.sourceAvailable = usesScreenStream() ? sckTiming_.isAvailable(now) : avTiming_.isAvailable(now);
    status.source = source_;
    if (firstHealthySourceTime_) {
        // An idle screen may send no new images, so its healthy time runs on to now. With the
        // first healthy time at 100, the latest at 104 and now at 110, the result is 10 when idle
        // and available, otherwise 4.
        const bool idleAndAvailable = usesScreenStream() && sckTiming_.isAvailable(now) && sckTiming_.isIdle;
        const double end = idleAndAvailable ? now : latestHealthySourceTime_.value_or(0);
        status.healthySourceSeconds = std::max(end - *firstHealthySourceTime_, 0.0);
    }
    if (onStatus_) onStatus_(status);
}

} // namespace zelvor
