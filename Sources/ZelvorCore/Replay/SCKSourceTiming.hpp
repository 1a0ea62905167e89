#pragma once
#include <optional>

namespace zelvor {

// Whether the screen stream is delivering current images. The stream marks
// each frame complete (new content) or idle (unchanged screen); an idle source
// stays available however long the screen stays still, a changing one only
// for maximumAge after its last frame.
struct SCKSourceTiming {
    double maximumAge = 2.0;         // an unchanged non-idle source is stale after this
    double maximumFutureSkew = 0.05; // how far a presentation time may lie ahead of now
    std::optional<double> coverageTime; // known to show the current image up to here
    std::optional<double> lastPresentationTime;
    std::optional<double> lastReceiptTime;
    bool hasImage = false;
    bool isIdle = false;
    bool needsNewImage = false; // history discarded: only a complete image restarts it

    bool isAvailable(double now) const;
    // True when the frame is accepted. A stale source is reset first, and the
    // reset stands even if the frame is then refused.
    bool receive(double presentationTime, double now, bool isComplete);
    // Extends the coverage of an idle image to now.
    void advanceIdleCoverage(double now);
    // When an idle keyframe checkpoint of the latest image may be encoded.
    std::optional<double> checkpointTime(double now) const;
    // Forget the image: only a complete one is accepted next.
    void reset();

private:
    bool hasCurrentImage(double now) const;
    bool isFresh(double now) const;
};

} // namespace zelvor
