/*
 * Converts between clip times and x coordinates for the trim control, and derives from that what
 * to draw and which handle a press takes. The track is the common base: position() maps an
 * endpoint onto it, seconds() maps an x back, and the shades, selection and filmstrip cells are
 * cut from it. Nothing but the control's size is stored, so results follow a resize without any
 * update step.
 */
#include "ZelvorApp/Review/TrimGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace zelvor {

namespace {

bool positiveFinite(double value) { return std::isfinite(value) && value > 0; }

} // namespace

TrimRect TrimGeometry::track() const {
    // A control of 224 by 36 gives a track at (12, 5), 200 wide and 26 high. At a width of 24 or
    // less the track has no width, which seconds() must check before dividing; the height stays at
    // least 1.
    return TrimRect{trackInsetX, trackInsetY, std::max(width - 2 * trackInsetX, 0.0),
                    std::max(height - 2 * trackInsetY, 1.0)};
}

double TrimGeometry::position(const ClipRangeValues& values, ClipRangeEndpoint endpoint) const {
    const TrimRect t = track();
    // Negated rather than written as <= 0 so that a NaN duration also takes this way out.
    if (!(values.duration > 0)) return t.x;
    return t.x + t.width * values.seconds(endpoint) / values.duration;
}

double TrimGeometry::seconds(double x, double duration) const {
    const TrimRect t = track();
    if (!(t.width > 0) || !(duration > 0)) return 0;
    // With a 200-wide track and a 10-second clip, x = 62 gives (62 - 12) / 200 * 10 = 2.5, and x =
    // 5 falls below zero and becomes 0. The check above also guarantees the ordered bounds
    // std::clamp requires.
    return std::clamp((x - t.x) / t.width * duration, 0.0, duration);
}

TrimRect TrimGeometry::handleFrame(double position) const {
    return TrimRect{position - handleWidth / 2, 0, handleWidth, height};
}

TrimRect TrimGeometry::handleBody(double position) const {
    return TrimRect{position - handleBodyWidth / 2, handleBodyInset, handleBodyWidth,
                    std::max(height - 2 * handleBodyInset, 1.0)};
}

ClipRangeEndpoint TrimGeometry::nearerEndpoint(const ClipRangeValues& values, double x) const {
    const double toStart = std::abs(x - position(values, ClipRangeEndpoint::start));
    const double toEnd = std::abs(x - position(values, ClipRangeEndpoint::end));
    return toStart < toEnd ? ClipRangeEndpoint::start : ClipRangeEndpoint::end;
}

double TrimGeometry::grabOffset(double x, double position) {
    const double offset = x - position;
    // For a handle at 100, a press at 112 keeps the offset 12, the limit included, while a press
    // at 113 gives 0.
    return std::abs(offset) <= grabDistance ? offset : 0;
}

TrimRect TrimGeometry::shadeBefore(const ClipRangeValues& values) const {
    const TrimRect t = track();
    return TrimRect{t.x, t.y, std::max(position(values, ClipRangeEndpoint::start) - t.x, 0.0), t.height};
}

TrimRect TrimGeometry::shadeAfter(const ClipRangeValues& values) const {
    const TrimRect t = track();
    const double endX = position(values, ClipRangeEndpoint::end);
    return TrimRect{endX, t.y, std::max(t.maxX() - endX, 0.0), t.height};
}

TrimRect TrimGeometry::selection(const ClipRangeValues& values) const {
    const TrimRect t = track();
    const double startX = position(values, ClipRangeEndpoint::start);
    return TrimRect{startX, t.y, std::max(position(values, ClipRangeEndpoint::end) - startX, 0.0), t.height};
}

std::optional<double> TrimGeometry::playheadX(const ClipRangeValues& values, std::optional<double> seconds) const {
    if (!seconds || !std::isfinite(*seconds) || !(values.duration > 0)) return std::nullopt;
    const TrimRect t = track();
    // Unlike std::clamp, this nesting stays defined if start is greater than end; the result is
    // then end.
    const double shown = std::min(std::max(*seconds, values.start), values.end);
    return t.x + t.width * shown / values.duration;
}

std::vector<TrimRect> TrimGeometry::filmstripCells(int count) const {
    std::vector<TrimRect> cells;
    if (count <= 0) return cells;
    const TrimRect t = track();
    const double cellWidth = t.width / count;
    // Each x is computed from the index instead of by adding widths, so rounding errors do not
    // build up along the strip.
    for (int i = 0; i < count; ++i) cells.push_back(TrimRect{t.x + cellWidth * i, t.y, cellWidth, t.height});
    return cells;
}

std::optional<TrimRect> TrimGeometry::aspectFillSourceRect(TrimSize image, TrimSize cell) {
    if (!positiveFinite(image.width) || !positiveFinite(image.height) || !positiveFinite(cell.width) ||
        !positiveFinite(cell.height))
        return std::nullopt;
    // The larger ratio makes the scaled image cover the cell in both directions, cropping the
    // excess. An image of 200 by 100 in a 50 by 50 cell has ratios 0.25 and 0.5; at 0.5 the source
    // is 100 by 100, starting at (50, 0).
    const double scale = std::max(cell.width / image.width, cell.height / image.height);
    const double sourceWidth = cell.width / scale;
    const double sourceHeight = cell.height / scale;
    return TrimRect{(image.width - sourceWidth) / 2, (image.height - sourceHeight) / 2, sourceWidth, sourceHeight};
}

} // namespace zelvor
