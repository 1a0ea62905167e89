// Where the trim control draws and what a press hits: positions and times
// across the track, the nearer handle, the grab offset, the playhead and the
// filmstrip's cropping.

#include "ZelvorApp/Review/TrimGeometry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>

namespace zelvor {

void PrintTo(const TrimRect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << " × " << r.height << ")";
}

namespace {

constexpr ClipRangeEndpoint kStart = ClipRangeEndpoint::start;
constexpr ClipRangeEndpoint kEnd = ClipRangeEndpoint::end;

// A 324-wide control: its track runs from 12 to 312, ten points a second of a 30 s clip.
const TrimGeometry kControl{324, 36};

TEST(TrimGeometryTest, TheTrackIsInsetAndNeverNegative) {
    EXPECT_EQ(kControl.track(), (TrimRect{12, 5, 300, 26}));
    EXPECT_EQ((TrimGeometry{10, 4}.track()), (TrimRect{12, 5, 0, 1}));
}

TEST(TrimGeometryTest, PositionsAndTimesMapEachOtherAcrossTheTrack) {
    const ClipRangeValues values(30, 6, 24);
    EXPECT_EQ(kControl.position(values, kStart), 72);
    EXPECT_EQ(kControl.position(values, kEnd), 252);
    EXPECT_EQ(kControl.seconds(72, 30), 6);
    EXPECT_EQ(kControl.seconds(-50, 30), 0);
    EXPECT_EQ(kControl.seconds(900, 30), 30);
    // Without a duration everything sits at the track's left edge.
    EXPECT_EQ(kControl.position(ClipRangeValues(), kEnd), 12);
    EXPECT_EQ((TrimGeometry{20, 36}.seconds(15, 30)), 0);
}

TEST(TrimGeometryTest, APressGoesToTheNearerHandleAndHalfwayToTheEnd) {
    const ClipRangeValues values(30, 6, 24); // handles at 72 and 252
    EXPECT_EQ(kControl.nearerEndpoint(values, 20), kStart);
    EXPECT_EQ(kControl.nearerEndpoint(values, 161), kStart);
    EXPECT_EQ(kControl.nearerEndpoint(values, 162), kEnd);
    EXPECT_EQ(kControl.nearerEndpoint(values, 300), kEnd);
}

TEST(TrimGeometryTest, APressOnAHandleKeepsItsGrabPointAndOneElsewhereJumps) {
    EXPECT_EQ(TrimGeometry::grabOffset(77, 72), 5);
    EXPECT_EQ(TrimGeometry::grabOffset(60, 72), -12);
    EXPECT_EQ(TrimGeometry::grabOffset(59, 72), 0);
}

TEST(TrimGeometryTest, HandlesShadesAndTheOutlineFollowTheSelection) {
    const ClipRangeValues values(30, 6, 24);
    EXPECT_EQ(kControl.handleFrame(72), (TrimRect{60, 0, 24, 36}));
    EXPECT_EQ(kControl.handleBody(72), (TrimRect{66, 3, 12, 30}));
    EXPECT_EQ(kControl.shadeBefore(values), (TrimRect{12, 5, 60, 26}));
    EXPECT_EQ(kControl.shadeAfter(values), (TrimRect{252, 5, 60, 26}));
    EXPECT_EQ(kControl.selection(values), (TrimRect{72, 5, 180, 26}));
}

TEST(TrimGeometryTest, ThePlayheadStaysInsideTheSelectionAndNeedsAPosition) {
    const ClipRangeValues values(30, 6, 24);
    EXPECT_EQ(kControl.playheadX(values, 15.0), 162);
    EXPECT_EQ(kControl.playheadX(values, 29.0), 252);
    EXPECT_EQ(kControl.playheadX(values, 1.0), 72);
    EXPECT_EQ(kControl.playheadX(values, std::nullopt), std::nullopt);
    EXPECT_EQ(kControl.playheadX(values, std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(kControl.playheadX(ClipRangeValues(), 1.0), std::nullopt);
}

TEST(TrimGeometryTest, TheFilmstripFillsTheTrackInEqualCells) {
    const auto cells = kControl.filmstripCells(6);
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells.front(), (TrimRect{12, 5, 50, 26}));
    EXPECT_EQ(cells.back(), (TrimRect{262, 5, 50, 26}));
    EXPECT_TRUE(kControl.filmstripCells(0).empty());
}

TEST(TrimGeometryTest, APictureIsCroppedEquallyToFillItsCell) {
    // Wider than its cell: cut left and right.
    EXPECT_EQ(TrimGeometry::aspectFillSourceRect({240, 135}, {26, 26}), (TrimRect{52.5, 0, 135, 135}));
    // Taller than its cell: cut top and bottom.
    EXPECT_EQ(TrimGeometry::aspectFillSourceRect({100, 100}, {50, 25}), (TrimRect{0, 25, 100, 50}));
    EXPECT_EQ(TrimGeometry::aspectFillSourceRect({0, 135}, {50, 26}), std::nullopt);
    EXPECT_EQ(TrimGeometry::aspectFillSourceRect({240, 135}, {50, 0}), std::nullopt);
    EXPECT_EQ(TrimGeometry::aspectFillSourceRect({240, std::numeric_limits<double>::infinity()}, {50, 26}),
              std::nullopt);
}

} // namespace
} // namespace zelvor
