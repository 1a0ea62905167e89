#pragma once
#include "ZelvorCore/Capture/CaptureTypes.hpp"

#include <cstddef>
#include <deque>
#include <string>

namespace zelvor {

// The engine's gaps in host-clock seconds, oldest first: back-to-back gaps
// of one reason merge, and nothing older than the ring can hold is kept.
class CaptureGapList {
public:
    static constexpr std::size_t capacity = 256;
    // A gap starting this soon after the last one of the same reason extends it.
    static constexpr double mergeTolerance = 0.1;

    explicit CaptureGapList(double maximumDuration) : maximumDuration_(maximumDuration) {}

    void record(double start, double end, std::string reason);
    // Drops the gaps that ended before time.
    void removeEndingBefore(double time);
    void clear() { entries_.clear(); }

    const std::deque<CaptureGap>& entries() const { return entries_; }
    double maximumDuration() const { return maximumDuration_; }

private:
    double maximumDuration_;
    std::deque<CaptureGap> entries_;
};

} // namespace zelvor
