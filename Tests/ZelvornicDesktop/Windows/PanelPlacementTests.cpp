// Where a new review panel goes on one and two screens, and how it grows and
// shrinks with its preview, in Qt's y-down screen coordinates.

#include "ZelvornicDesktop/Windows/PanelPlacement.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zelvor;
using zelvor::PanelPlacement::Screen;

namespace {

// A 1920x1080 screen with a 27 high top bar, and a 1280x1024 screen to its right.
const Screen kLeft{QRectF(0, 0, 1920, 1080), QRectF(0, 27, 1920, 1053)};
// Its visible frame is its whole frame. It ends 56 above the left screen's bottom, so a point such
// as (2500, 1050) lies on neither screen.
const Screen kRight{QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 1024)};
const QSizeF kPanel(640, 376);

// An origin of nullopt means that no place is expected. The first entry of screens serves as the
// main screen.
struct OriginCase {
    std::string name;
    std::vector<Screen> screens;
    QPointF mouse;
    std::optional<QPointF> origin;
};

// Centred in the visible frame, 65 % of the free height below the panel.
QPointF expectedOn(const Screen& screen) {
    const QRectF& v = screen.visibleFrame;
    const double freeHeight = v.height() - kPanel.height();
    // On kLeft the free height is 1053 - 376 = 677, so y is 1080 - 376 - 440.05 = 263.95 and x is
    // 960 - 320 = 640. QRectF's bottom is top plus height, without the one-off of QRect.
    return QPointF(v.center().x() - kPanel.width() / 2, v.bottom() - kPanel.height() - freeHeight * 0.65);
}

void PrintTo(const OriginCase& c, std::ostream* out) { *out << c.name; }

class NewPanelOriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(NewPanelOriginTest, ThePanelOpensOnTheScreenUnderTheMouse) {
    const OriginCase& c = GetParam();
    const std::optional<Screen> mainScreen = c.screens.empty() ? std::nullopt : std::optional(c.screens.front());
    const auto origin = PanelPlacement::newPanelOrigin(c.screens, mainScreen, c.mouse, kPanel);
    // Both must have a place or both must have none. After this check, an empty origin means that
    // the case has passed.
    ASSERT_EQ(origin.has_value(), c.origin.has_value());
    if (!origin) return;
    // The expected values reach the same place by a different sum, such as 27 + 677 * 0.35, so
    // rounding may differ in the last digits.
    EXPECT_NEAR(origin->x(), c.origin->x(), 1e-9);
    EXPECT_NEAR(origin->y(), c.origin->y(), 1e-9);
}

// A screen owns its left edge but not its right one: x = 1920 is on the right screen and 1919 on
// the left, where a plain QRectF::contains would accept 1920 for both. The point (1919, 10) lies
// in the top bar, so it is the full frame that decides which screen is meant, while the visible
// frame decides the place.
INSTANTIATE_TEST_SUITE_P(
    OneAndTwoScreens, NewPanelOriginTest,
    ::testing::Values(
        OriginCase{"OneScreenCentredAboveTheMiddle", {kLeft}, QPointF(100, 900), QPointF(640, 27 + 677 * 0.35)},
        OriginCase{"TheSecondScreenWhenTheMouseIsOnIt", {kLeft, kRight}, QPointF(2500, 500), expectedOn(kRight)},
        OriginCase{"TheSharedEdgeBelongsToTheRightScreen", {kLeft, kRight}, QPointF(1920, 10), expectedOn(kRight)},
        OriginCase{"TheLastColumnOfTheLeftScreenIsTheLeftScreen", {kLeft, kRight}, QPointF(1919, 10),
                   expectedOn(kLeft)},
        OriginCase{"BelowTheShorterScreenTheMainScreen", {kLeft, kRight}, QPointF(2500, 1050), expectedOn(kLeft)},
        OriginCase{"OffEveryScreenTheMainScreen", {kRight, kLeft}, QPointF(-40, -40), expectedOn(kRight)},
        OriginCase{"NoScreenNoPlace", {}, QPointF(10, 10), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(PanelPlacementTest, SixtyFivePercentOfTheFreeHeightIsBelowANewPanel) {
    const auto origin = PanelPlacement::newPanelOrigin({kLeft}, kLeft, QPointF(5, 5), kPanel);
    ASSERT_TRUE(origin);
    // For kLeft this gives 440.05 below and 236.95 above, together the free 677.
    const double below = kLeft.visibleFrame.bottom() - (origin->y() + kPanel.height());
    const double above = origin->y() - kLeft.visibleFrame.top();
    EXPECT_NEAR(below / (below + above), 0.65, 1e-9);
}

TEST(PanelPlacementTest, FlippingIsItsOwnInverseAndMirrorsAboutTheAxis) {
    const QRectF rect(10, 20, 300, 40);
    // The new top is the axis minus the old bottom: 100 - (20 + 40) = 40. The x position and the
    // size stay as they are.
    EXPECT_EQ(PanelPlacement::flippedVertically(rect, 100), QRectF(10, 40, 300, 40));
    EXPECT_EQ(PanelPlacement::flippedVertically(PanelPlacement::flippedVertically(rect, 1080), 1080), rect);
}

// A contentHeight of 0 asks for nothing, so cases without one get the plain heights of 376 and
// 680.
struct ResizeCase {
    std::string name;
    QRectF frame;
    QRectF area;
    bool expanded;
    QRectF resized;
    double contentHeight = 0;
};

void PrintTo(const ResizeCase& c, std::ostream* out) { *out << c.name; }

class ResizedFrameTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizedFrameTest, TheTopStaysUnlessTheBottomWouldComeTooClose) {
    const ResizeCase& c = GetParam();
    EXPECT_EQ(PanelPlacement::resizedFrame(c.frame, c.area, c.expanded, c.contentHeight), c.resized);
}

// The height is the larger of the plain height and the content's, cut to the area's height less
// 32. Then the top moves up if the bottom would end less than 16 above the area's. From a top of
// 600, a height of 680 would end at 1280, past the limit of 984, so the top becomes 304. In the
// area that starts at 1080 the limit is 2064, which gives 1384.
INSTANTIATE_TEST_SUITE_P(
    ExpandAndShrink, ResizedFrameTest,
    ::testing::Values(
        ResizeCase{"OnAScreen600HighItBecomes568", QRectF(100, 16, 640, 376), QRectF(0, 0, 800, 600), true,
                   QRectF(100, 16, 640, 568)},
        ResizeCase{"OnAScreen1000HighItBecomes680WithItsTopKept", QRectF(100, 100, 640, 376),
                   QRectF(0, 0, 1920, 1000), true, QRectF(100, 100, 640, 680)},
        ResizeCase{"NearTheBottomItsBottomStays16AboveAndTheTopMovesUp", QRectF(100, 600, 640, 376),
                   QRectF(0, 0, 1920, 1000), true, QRectF(100, 304, 640, 680)},
        ResizeCase{"ShrinkingReturnsTo376WithItsTopKept", QRectF(100, 304, 640, 680), QRectF(0, 0, 1920, 1000),
                   false, QRectF(100, 304, 640, 376)},
        ResizeCase{"OnTheSecondScreenOfAnArrangementTheAreaIsItsOwn", QRectF(2000, 50, 640, 376),
                   QRectF(1920, 0, 1280, 1024), true, QRectF(2000, 50, 640, 680)},
        ResizeCase{"AScreenBelowTheFirstWorksTheSame", QRectF(0, 1700, 640, 376), QRectF(0, 1080, 1920, 1000), true,
                   QRectF(0, 1384, 640, 680)},
        ResizeCase{"ContentThatNeedsMoreMakesTheCollapsedPanelTaller", QRectF(100, 100, 640, 376),
                   QRectF(0, 0, 1920, 1000), false, QRectF(100, 100, 640, 430), 430},
        ResizeCase{"ContentThatNeedsLessKeeps376", QRectF(100, 100, 640, 430), QRectF(0, 0, 1920, 1000), false,
                   QRectF(100, 100, 640, 376), 300},
        ResizeCase{"ContentTallerThanTheScreenGrowsItOnlyToTheAreaLess32", QRectF(100, 16, 640, 376),
                   QRectF(0, 0, 800, 600), false, QRectF(100, 16, 640, 568), 900},
        ResizeCase{"ContentThatNeedsMoreThan680MakesTheExpandedPanelTaller", QRectF(100, 100, 640, 376),
                   QRectF(0, 0, 1920, 1000), true, QRectF(100, 100, 640, 720), 720}),
    [](const auto& info) { return info.param.name; });

} // namespace
