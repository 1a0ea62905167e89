#pragma once
#include <cstdint>

namespace zelvor {

// The bounds every check of a saved clip holds it to, whether it is prepared
// for a report or for an upload. They cap the work one clip can cause.
struct MediaLimits {
    static constexpr std::int64_t maximumClipBytes = 134'217'728;
    // A clip's duration lies above 0 and at most this.
    static constexpr double maximumDurationSeconds = 65;
    static constexpr std::int64_t maximumFrameCount = 10'000;
    static constexpr std::int64_t maximumFrameSide = 8'192;
    static constexpr std::int64_t maximumFramePixels = 16'777'216;

    // Both sides above 0 and within the side limit, and the area within the pixel limit.
    static constexpr bool frameSizeAllowed(std::int64_t width, std::int64_t height) {
        return width > 0 && height > 0 && width <= maximumFrameSide && height <= maximumFrameSide &&
               width * height <= maximumFramePixels;
    }
};

} // namespace zelvor
