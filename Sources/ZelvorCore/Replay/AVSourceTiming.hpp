#pragma once
#include <optional>

namespace zelvor {

// Whether the screen input is delivering current frames. It has no idle
// frames: a source that stays silent longer than maximumAge has lost its
// history, and the next frame starts a new one.
struct AVSourceTiming {
    struct Acceptance {
        bool startsNewHistory = false;
        friend bool operator==(const Acceptance&, const Acceptance&) = default;
    };

    double maximumAge = 2.0;
    std::optional<double> lastPresentationTime;
    std::optional<double> lastReceiptTime;
    bool needsNewHistory = false; // went silent; the next frame starts a new history

    // Absent when the frame is refused.
    std::optional<Acceptance> receive(double presentationTime, double now);
    // True once per silence, on the first health tick that finds the source stale.
    bool observeSilence(double now);
    bool isAvailable(double now) const;
    void reset();

private:
    bool isFresh(double now) const;
};

} // namespace zelvor
