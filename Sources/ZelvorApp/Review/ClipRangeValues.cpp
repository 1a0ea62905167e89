/*
 * Keeps a clip's trim interval valid while its ends are moved one at a time. The constructor
 * cleans up the incoming numbers, and set then snaps a target and holds it between lowerBound and
 * upperBound. Those bounds come from the other endpoint, so moving one end never pushes the other.
 */
#include "ZelvorApp/Review/ClipRangeValues.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelvor {

namespace {

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// At or beyond the upper bound the bound itself, unsnapped; otherwise the
// nearest tenth of the target clamped into the clip (halves away from zero);
// times ten and back, so 0.3 stays 0.3 rather than 3 × 0.1.
double snapped(double target, double upper, double duration) {
    if (target >= upper) return upper;
    return std::round(std::clamp(target, 0.0, duration) * 10) / 10;
}

} // namespace

ClipRangeValues::ClipRangeValues(double duration, double start, double end) {
    this->duration = std::isfinite(duration) && duration >= minimumLength ? duration : 0;
    if (this->duration == 0) {
        this->end = 0;
    } else {
        // The end is settled before the start, whose limit depends on it. For a 10 s clip with
        // start 9.8 and end 10, the start becomes 9.5.
        this->end = std::min(std::max(finiteOr(end, this->duration), minimumLength), this->duration);
    }
    this->start = std::min(std::max(finiteOr(start, 0), 0.0), std::max(this->end - minimumLength, 0.0));
}

double ClipRangeValues::lowerBound(ClipRangeEndpoint endpoint) const {
    return endpoint == ClipRangeEndpoint::start ? 0 : std::min(start + minimumLength, duration);
}

double ClipRangeValues::upperBound(ClipRangeEndpoint endpoint) const {
    return endpoint == ClipRangeEndpoint::start ? std::max(end - minimumLength, 0.0) : duration;
}

std::optional<double> ClipRangeValues::set(ClipRangeEndpoint endpoint, double target) {
    if (!canTrim() || !std::isfinite(target)) return std::nullopt;
    const double lower = lowerBound(endpoint);
    const double upper = upperBound(endpoint);
    // Clamped again after snapping, since rounding can step over a bound. With the end at 29.97
    // the start may reach 29.47; a target of 29.46 rounds to 29.5 and is brought back to 29.47.
    const double candidate = std::min(std::max(snapped(target, upper, duration), lower), upper);
    double& value = endpoint == ClipRangeEndpoint::start ? start : end;
    if (candidate == value) return std::nullopt;
    value = candidate;
    if (endpoint == ClipRangeEndpoint::start) return start;
    return std::max(start, end - grid);
}

double ClipRangeValues::accessibleMinimum(ClipRangeEndpoint endpoint) const {
    return canTrim() ? lowerBound(endpoint) : 0;
}

double ClipRangeValues::accessibleMaximum(ClipRangeEndpoint endpoint) const {
    return canTrim() ? upperBound(endpoint) : 0;
}

std::string ClipRangeValues::valueText(ClipRangeEndpoint endpoint) const {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f seconds", seconds(endpoint));
    return text;
}

const char* clipRangeLabel(ClipRangeEndpoint endpoint) {
    return endpoint == ClipRangeEndpoint::start ? "Clip start" : "Clip end";
}

} // namespace zelvor
