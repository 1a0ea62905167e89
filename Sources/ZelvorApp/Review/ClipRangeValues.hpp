#pragma once
#include <optional>
#include <string>

namespace zelvor {

enum class ClipRangeEndpoint { start, end };

// The trimmed interval of a clip as the trim control keeps it: whenever the
// clip can be trimmed (a duration of at least half a second) the ends stay in
// [0, duration] and at least half a second apart; otherwise all three are 0.
// User changes snap to a tenth of a second, except a move onto the upper
// bound, which lands on it exactly (a 29.97 s clip ends at 29.97).
struct ClipRangeValues {
    static constexpr double minimumLength = 0.5;
    static constexpr double grid = 0.1;
    static constexpr double step = 0.1;
    static constexpr double largeStep = 1.0;

    double duration = 0;
    double start = 0;
    double end = 0;

    ClipRangeValues() = default;
    // Normalises arbitrary numbers: a non-finite end is the duration, a
    // non-finite start 0; nothing is snapped.
    ClipRangeValues(double duration, double start, double end);

    bool canTrim() const { return duration >= minimumLength; }
    double seconds(ClipRangeEndpoint endpoint) const { return endpoint == ClipRangeEndpoint::start ? start : end; }
    // Where an endpoint may go now: Home and End aim here.
    double lowerBound(ClipRangeEndpoint endpoint) const;
    double upperBound(ClipRangeEndpoint endpoint) const;

    // Moves one endpoint towards `target`; the time to preview, or nothing
    // when the values did not change. While the end moves, the preview shows
    // the picture a tenth before it, never before the start.
    std::optional<double> set(ClipRangeEndpoint endpoint, double target);

    // What assistive technology reads and may set: the endpoint's range
    // (0 to 0 while the clip cannot be trimmed) and "2.5 seconds".
    double accessibleMinimum(ClipRangeEndpoint endpoint) const;
    double accessibleMaximum(ClipRangeEndpoint endpoint) const;
    std::string valueText(ClipRangeEndpoint endpoint) const;

    friend bool operator==(const ClipRangeValues&, const ClipRangeValues&) = default;
};

// "Clip start", "Clip end".
const char* clipRangeLabel(ClipRangeEndpoint endpoint);
inline constexpr const char* clipRangeHelp = "Use the arrow keys to adjust by a tenth of a second.";

} // namespace zelvor
