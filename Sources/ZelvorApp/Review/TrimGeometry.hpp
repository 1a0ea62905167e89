#pragma once
#include "ZelvorApp/Review/ClipRangeValues.hpp"

#include <optional>
#include <vector>

namespace zelvor {

struct TrimRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    friend bool operator==(const TrimRect&, const TrimRect&) = default;
};

struct TrimSize {
    double width = 0;
    double height = 0;
};

// Where the trim control draws and hits things, for a control of one size:
// the track inset 12 at the sides and 5 at top and bottom, time running
// left to right across it, and a 24-wide handle centred on each endpoint.
struct TrimGeometry {
    static constexpr double trackInsetX = 12;
    static constexpr double trackInsetY = 5;
    static constexpr double handleWidth = 24;
    static constexpr double handleBodyWidth = 12;
    static constexpr double handleBodyInset = 3;
    static constexpr double gripLength = 8;
    // A press this near a handle drags it from where it was grabbed.
    static constexpr double grabDistance = 12;
    static constexpr double preferredHeight = 36;

    double width = 0;
    double height = 0;

    TrimRect track() const;
    // The x of an endpoint; the track's left edge while the clip has no duration.
    double position(const ClipRangeValues& values, ClipRangeEndpoint endpoint) const;
    // The time at x, clamped into the clip; 0 on a track without width.
    double seconds(double x, double duration) const;

    TrimRect handleFrame(double position) const;
    TrimRect handleBody(double position) const;

    // The handle a press at x takes: the start only when strictly nearer to
    // it, so a press halfway between takes the end.
    ClipRangeEndpoint nearerEndpoint(const ClipRangeValues& values, double x) const;
    // How far from the handle's centre a press grabbed it: kept while
    // dragging, so pressing on a handle does not make it jump; 0 for a press
    // elsewhere on the track, which moves the handle to the pointer.
    static double grabOffset(double x, double position);

    // The darkened parts before the start and after the end, and the outlined selection.
    TrimRect shadeBefore(const ClipRangeValues& values) const;
    TrimRect shadeAfter(const ClipRangeValues& values) const;
    TrimRect selection(const ClipRangeValues& values) const;
    // The playhead's x, kept inside the selection; none without a finite
    // position or a duration.
    std::optional<double> playheadX(const ClipRangeValues& values, std::optional<double> seconds) const;
    // The filmstrip's cells, one per picture, left to right across the track.
    std::vector<TrimRect> filmstripCells(int count) const;

    // The part of an image that fills a cell of another shape, centred;
    // none when a size is not finite and positive.
    static std::optional<TrimRect> aspectFillSourceRect(TrimSize image, TrimSize cell);
};

} // namespace zelvor
