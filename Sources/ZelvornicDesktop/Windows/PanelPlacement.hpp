#pragma once
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace zelvor {

// Where the review panel goes and how tall it gets. Qt's screen coordinates
// run y downward; the rules read naturally from the bottom of a screen
// upward (a bottom edge kept above the area's bottom, the free height below
// the panel), so they are worked out in y-up coordinates through
// flippedVertically(), the one conversion between the two. Pure functions.
namespace PanelPlacement {

struct Screen {
    QRectF frame;
    // The frame less panels and docks.
    QRectF visibleFrame;
};

inline constexpr double kCollapsedHeight = 376;
inline constexpr double kExpandedMaximumHeight = 680;
inline constexpr double kExpandedAreaMargin = 32;
inline constexpr double kBottomMargin = 16;
// The share of the free height below a new panel.
inline constexpr double kFreeHeightBelow = 0.65;

// The rectangle mirrored about the horizontal line y = axis: y-down to y-up
// and back (the function is its own inverse).
QRectF flippedVertically(const QRectF& rect, double axis);

// The first screen (in the desktop's order) whose frame holds the point,
// else the main screen; none without screens.
std::optional<Screen> screenUnder(const std::vector<Screen>& screens, const std::optional<Screen>& mainScreen,
                                  QPointF point);

// A new panel's top-left corner on the screen under the mouse: centred
// horizontally in its visible frame with 65 % of the free height below it;
// none without screens (the caller centres the panel).
std::optional<QPointF> newPanelOrigin(const std::vector<Screen>& screens, const std::optional<Screen>& mainScreen,
                                      QPointF mouse, QSizeF panel);

// The panel's height within `area` (the visible frame of its screen):
// expanded, the smaller of the area's height less 32 and 680; collapsed, 376.
// Content that needs more to show whole (`contentHeight`, a long message)
// makes it taller, up to the area's height less 32.
double panelHeight(const QRectF& area, bool expanded, double contentHeight = 0);

// The panel's frame after its preview grew or shrank or its content
// changed, at panelHeight(). The top edge stays unless that would bring the
// bottom edge closer than 16 to the area's bottom. Left edge and width stay.
QRectF resizedFrame(const QRectF& frame, const QRectF& area, bool expanded, double contentHeight = 0);

} // namespace PanelPlacement

} // namespace zelvor
