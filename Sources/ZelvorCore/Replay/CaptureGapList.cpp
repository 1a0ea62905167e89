/*
 * Keeps a bounded list of gaps: each new one extends the newest entry or is appended, then old and
 * surplus entries are dropped.
 */
#include "ZelvorCore/Replay/CaptureGapList.hpp"

#include <algorithm>
#include <utility>

namespace zelvor {

void CaptureGapList::record(double start, double end, std::string reason) {
    // Only the newest entry can merge: if it ends at 10.0, a gap of the same reason from 10.05 to
    // 12 stretches it to 12.
    if (!entries_.empty() && entries_.back().reason == reason &&
        start <= entries_.back().endSeconds + mergeTolerance) {
        CaptureGap& last = entries_.back();
        last.startSeconds = std::min(start, last.startSeconds);
        last.endSeconds = std::max(end, last.endSeconds);
    } else {
        entries_.push_back(CaptureGap{start, end, std::move(reason)});
    }
    // Measured from the end passed in, not from a merged end.
    removeEndingBefore(end - maximumDuration_);
    while (entries_.size() > capacity) entries_.pop_front();
}

void CaptureGapList::removeEndingBefore(double time) {
    std::erase_if(entries_, [time](const CaptureGap& gap) { return gap.endSeconds < time; });
}

} // namespace zelvor
