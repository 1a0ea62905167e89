#include "ZelvorCore/Engine/CaptureEngine.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"

#include <algorithm>
#include <utility>

namespace zelvor {

namespace {

// Gaps of the engine (host seconds) that overlap the clip [first, end), in
// seconds from its first frame.
std::vector<CaptureGap> clipGaps(const CaptureGapList& gaps, double first, double end) {
    std::vector<CaptureGap> out;
    for (const auto& gap : gaps.entries()) {
        if (!(first < gap.endSeconds && gap.startSeconds < end)) continue;
        out.push_back(CaptureGap{std::max(gap.startSeconds - first, 0.0), std::min(gap.endSeconds, end) - first,
                                 gap.reason});
    }
    return out;
}

} // namespace

// The encoder's flush first, then the selection in a later turn of the
// queue, so the frames the flush delivers reach the ring before it. The
// flush is not waited for on the queue: a hung encoder fails the save at its
// deadline, and the queue (stops, ticks, later saves) carries on meanwhile.
Task<CaptureSnapshot> CaptureEngine::snapshot(double seconds) {
    const double trigger = queue_.now();
    Promise<CaptureSnapshot> done;
    queue_.post([self = shared_from_this(), seconds, trigger, done] { self->flushThenSnapshot(seconds, trigger, done); });
    return done.task();
}

void CaptureEngine::flushThenSnapshot(double seconds, double trigger, Promise<CaptureSnapshot> done) {
    auto select = [weak = weak_from_this(), seconds, trigger, done] {
        const auto self = weak.lock();
        if (!self) return; // the promise is abandoned with the engine
        try {
            done.resolve(self->takeSnapshot(seconds, trigger));
        } catch (...) {
            done.reject(std::current_exception());
        }
    };
    if (!encoder_) {
        queue_.post(std::move(select));
        return;
    }
    // Whichever comes first, the flush or its deadline, answers the save.
    struct Flush {
        bool settled = false;
        TimerHandle deadline;
    };
    const auto flush = std::make_shared<Flush>();
    flush->deadline = queue_.after(kSnapshotFlushSeconds, [flush, done] {
        if (std::exchange(flush->settled, true)) return;
        done.reject(CaptureError::unavailable(kEncoderFlushTimedOutMessage));
    });
    encoder_->completeFrames([queue = queue_.ref(), flush, select = std::move(select)] {
        queue.post([flush, select] {
            if (std::exchange(flush->settled, true)) return;
            flush->deadline.cancel();
            select();
        });
    });
}

void CaptureEngine::checkSnapshotSource() {
    auto recordedFailureOr = [this](CaptureFailure fallback) { return startGate_.failure.value_or(std::move(fallback)); };
    if (!usesScreenStream()) {
        if (!checkAVPermission(queue_.now(), true))
            throw recordedFailureOr(CaptureFailure::classify(CaptureError::unavailable("Rewind is not recording.")));
        if (!avTiming_.isAvailable(queue_.now()))
            throw CaptureError::unavailable("The screen is not delivering current frames.");
        return;
    }
    if (ring_.empty()) return;
    const bool current = checkSCKAccess(queue_.now(), true);
    const double now = queue_.now();
    if (!current || !sckTiming_.isAvailable(now)) {
        invalidateSCKHistory();
        throw recordedFailureOr(engineFailure(1, "The screen is not delivering current frames."));
    }
    // A still screen is covered up to now, and so up to the trigger.
    sckTiming_.advanceIdleCoverage(now);
    advanceSCKCoverage();
}

CaptureSnapshot CaptureEngine::takeSnapshot(double seconds, double trigger) {
    checkSnapshotSource();
    if (ring_.empty() || !source_)
        throw CaptureError::unavailable("The replay buffer is warming up. Wait for a few seconds and try again.");
    auto selection = ring_.selection(seconds, trigger);
    if (!selection) throw CaptureError::unavailable("No decodable frames are available in the requested interval.");

    const double first = selection->frames.front().timestamp;
    const double end = selection->end;
    CaptureSnapshot snapshot;
    snapshot.gaps = clipGaps(absoluteGaps_, first, end);
    snapshot.diagnostics = diagnostics_->snapshot(first, end);
    snapshot.frames = std::move(selection->frames);
    snapshot.end = end;
    snapshot.endedBeforeTrigger = selection->endedBeforeTrigger;
    snapshot.source = *source_;
    return snapshot;
}

} // namespace zelvor
