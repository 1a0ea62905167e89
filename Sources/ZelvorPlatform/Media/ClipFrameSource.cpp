#include "ZelvorPlatform/Media/ClipFrameSource.hpp"

#include "ZelvorPlatform/Async/Cancellation.hpp"

#include <algorithm>
#include <cmath>

namespace zelvor {

namespace {

// A forward jump longer than this seeks instead of decoding every picture on the way.
constexpr double kDecodeForwardSeconds = 1.0;

} // namespace

ClipFrameSource::ClipFrameSource(const std::filesystem::path& clip, int decoderThreads, StopRequested stop)
    : reader_(clip), decoder_(reader_, decoderThreads), stop_(std::move(stop)), duration_(reader_.durationSeconds()) {}

double ClipFrameSource::secondsOf(std::int64_t ticks) const {
    const AVRational base = track().timeBase;
    return static_cast<double>(ticks) * base.num / base.den;
}

std::int64_t ClipFrameSource::ticksOf(double seconds) const {
    const AVRational base = track().timeBase;
    // A hair over, so a time written as a frame's own time picks that frame.
    return static_cast<std::int64_t>(std::floor(seconds * base.den / base.num + 1e-6));
}

FramePtr ClipFrameSource::decodeNext() {
    if (stop_ && stop_()) throw CancellationError();
    FramePtr frame = decoder_.nextFrame();
    if (frame && frame->pts == AV_NOPTS_VALUE) frame->pts = frame->best_effort_timestamp;
    return frame;
}

double ClipFrameSource::endOf(const AVFrame* next) const {
    return next ? secondsOf(next->pts) : duration_;
}

ClipPicture ClipFrameSource::takeCurrent() {
    // Called with the wanted picture in lookahead_: decode one more to know its end.
    ClipPicture picture;
    picture.frame = std::move(lookahead_);
    picture.time = secondsOf(picture.frame->pts);
    lastTicks_ = picture.frame->pts;
    lookahead_ = ended_ ? nullptr : decodeNext();
    if (!lookahead_) ended_ = true;
    picture.end = std::max(picture.time, endOf(lookahead_.get()));
    return picture;
}

ClipPicture ClipFrameSource::pictureAt(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const std::int64_t target = ticksOf(seconds);
    // Going on from the picture decoded next is enough when it does not start after the target.
    const bool forward = lastTicks_ && lookahead_ && lookahead_->pts <= target &&
                         seconds - secondsOf(*lastTicks_) <= kDecodeForwardSeconds;
    if (!forward) {
        reader_.seekToKeyframe(target);
        decoder_.restart();
        ended_ = false;
        lastTicks_.reset();
        lookahead_ = decodeNext();
        if (!lookahead_) throw ClipReadError(ClipReadError::Kind::decodeFailed, "The clip has no pictures.");
    }
    // Walk forward while the next picture still starts at or before the target.
    for (;;) {
        FramePtr next = decodeNext();
        if (!next) {
            ended_ = true;
            break;
        }
        if (next->pts > target) {
            ClipPicture picture;
            picture.frame = std::move(lookahead_);
            picture.time = secondsOf(picture.frame->pts);
            picture.end = secondsOf(next->pts);
            lastTicks_ = picture.frame->pts;
            lookahead_ = std::move(next);
            return picture;
        }
        lookahead_ = std::move(next);
    }
    ClipPicture picture;
    picture.frame = std::move(lookahead_);
    picture.time = secondsOf(picture.frame->pts);
    picture.end = std::max(picture.time, duration_);
    lastTicks_ = picture.frame->pts;
    return picture;
}

std::optional<ClipPicture> ClipFrameSource::nextPicture() {
    if (!lookahead_) {
        if (ended_ || lastTicks_) return std::nullopt;
        lookahead_ = decodeNext(); // nothing handed out yet: the first picture
        if (!lookahead_) {
            ended_ = true;
            return std::nullopt;
        }
    }
    return takeCurrent();
}

} // namespace zelvor
