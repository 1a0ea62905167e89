#pragma once
#include "ZelvorCore/Replay/ReplayFrame.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace zelvor {

// A clip chosen from the ring: its frames (never empty, first a keyframe),
// where its coverage ends and how long before the trigger that was.
template <class T>
struct ReplaySelection {
    std::vector<ReplayFrame<T>> frames;
    double end = 0;
    double endedBeforeTrigger = 0;
};

// The in-memory replay buffer: encoded frames in time order, trimmed by whole
// groups of pictures to a byte limit and a span limit.
//
// After every operation timestamps strictly increase, the first frame is a
// keyframe, and byteCount and span are within their limits (when the only
// group of pictures left would break one, the ring is emptied instead).
// Frames are appended at the end and evicted as a prefix, each once.
template <class T>
class ReplayRing {
public:
    using Frame = ReplayFrame<T>;

    ReplayRing(std::int64_t maximumBytes, double maximumDuration)
        : maximumBytes_(maximumBytes), maximumDuration_(maximumDuration) {}

    std::int64_t maximumBytes() const { return maximumBytes_; }
    double maximumDuration() const { return maximumDuration_; }
    const std::deque<Frame>& frames() const { return frames_; }
    std::int64_t byteCount() const { return byteCount_; }
    bool empty() const { return frames_.empty(); }

    // Last frame's coverage end minus the first frame's timestamp, never below 0.
    double span() const {
        if (frames_.empty()) return 0;
        return std::max(frames_.back().coverageEnd() - frames_.front().timestamp, 0.0);
    }

    std::optional<double> coverageEnd() const {
        if (frames_.empty()) return std::nullopt;
        return frames_.back().coverageEnd();
    }

    // Adds a frame at the end; a frame that cannot be stored leaves the ring
    // unchanged. A frame that starts inside the last one's coverage shortens it.
    void append(Frame frame) {
        if (frame.byteCount <= 0 || !std::isfinite(frame.timestamp) || !std::isfinite(frame.duration) ||
            frame.duration <= 0)
            return;
        if (!frames_.empty()) {
            Frame& last = frames_.back();
            if (frame.timestamp <= last.timestamp) return;
            if (frame.timestamp < last.coverageEnd()) last.duration = frame.timestamp - last.timestamp;
        } else if (!frame.isKeyframe) {
            return;
        }
        byteCount_ += frame.byteCount;
        frames_.push_back(std::move(frame));
        evictExpired();
    }

    // Cuts the last frame so the coverage ends at time; never lengthens.
    void limitCoverage(double time) {
        if (!std::isfinite(time) || frames_.empty()) return;
        Frame& last = frames_.back();
        if (time > last.timestamp && time < last.coverageEnd()) last.duration = time - last.timestamp;
    }

    // Stretches the last frame so the coverage ends at time (a still screen).
    void advanceCoverage(double time) {
        if (!std::isfinite(time) || frames_.empty()) return;
        Frame& last = frames_.back();
        if (time <= last.coverageEnd()) return;
        last.duration = time - last.timestamp;
        evictExpired();
    }

    // Frames from the first keyframe in [end - seconds, end) up to, not
    // including, the first frame at or after end; empty when there is none.
    std::vector<Frame> snapshot(double seconds, double end) const {
        std::vector<Frame> out;
        if (!(seconds > 0) || !std::isfinite(seconds) || !std::isfinite(end) || frames_.empty()) return out;
        auto it = firstAtOrAfter(end - seconds);
        while (it != frames_.end() && it->timestamp < end && !it->isKeyframe) ++it;
        for (; it != frames_.end() && it->timestamp < end; ++it) out.push_back(*it);
        return out;
    }

    // The clip of the last seconds before trigger, starting at the first
    // retained keyframe at or after the requested start and cut at the
    // trigger; nothing when no keyframe lies in that interval.
    std::optional<ReplaySelection<T>> selection(double seconds, double trigger) const {
        if (!std::isfinite(seconds) || !(seconds > 0) || !std::isfinite(trigger)) return std::nullopt;
        auto after = firstAtOrAfter(trigger);
        if (after == frames_.begin()) return std::nullopt;
        const Frame& last = *std::prev(after);
        const double end = std::min(last.coverageEnd(), trigger);
        const double start = trigger - std::min(maximumDuration_, seconds);
        auto frames = snapshot(end - start, end);
        if (frames.empty()) return std::nullopt;
        return ReplaySelection<T>{std::move(frames), end, std::max(trigger - end, 0.0)};
    }

    // Drops every frame.
    void removeAll() {
        frames_.clear();
        byteCount_ = 0;
    }

private:
    typename std::deque<Frame>::const_iterator firstAtOrAfter(double time) const {
        return std::lower_bound(frames_.begin(), frames_.end(), time,
                                [](const Frame& frame, double t) { return frame.timestamp < t; });
    }

    // Evicts whole groups of pictures from the front until both limits hold.
    void evictExpired() {
        while (!frames_.empty() && (byteCount_ > maximumBytes_ || span() > maximumDuration_)) {
            auto next = std::find_if(std::next(frames_.begin()), frames_.end(),
                                     [](const Frame& frame) { return frame.isKeyframe; });
            if (next == frames_.end()) {
                removeAll();
                return;
            }
            for (auto it = frames_.begin(); it != next; ++it) byteCount_ -= it->byteCount;
            frames_.erase(frames_.begin(), next);
        }
    }

    std::int64_t maximumBytes_;
    double maximumDuration_;
    std::deque<Frame> frames_;
    std::int64_t byteCount_ = 0;
};

} // namespace zelvor
