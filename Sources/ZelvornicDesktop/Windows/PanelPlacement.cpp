#include "ZelvornicDesktop/Windows/PanelPlacement.hpp"

#include <algorithm>

namespace zelvor::PanelPlacement {

namespace {

// Any fixed axis works for the arithmetic; the top of the desktop keeps y-up values positive.
double axisFor(const QRectF& a, const QRectF& b) { return std::max(a.bottom(), b.bottom()); }

} // namespace

// In a y-up QRectF, top() is the lower edge (minY) and bottom() the upper one.
QRectF flippedVertically(const QRectF& rect, double axis) {
    return QRectF(rect.x(), axis - rect.y() - rect.height(), rect.width(), rect.height());
}

std::optional<Screen> screenUnder(const std::vector<Screen>& screens, const std::optional<Screen>& mainScreen,
                                  QPointF point) {
    for (const Screen& screen : screens) {
        const QRectF& f = screen.frame;
        // Half-open on every side, so a point on a shared edge belongs to one screen only.
        if (point.x() >= f.left() && point.x() < f.right() && point.y() >= f.top() && point.y() < f.bottom())
            return screen;
    }
    return mainScreen;
}

std::optional<QPointF> newPanelOrigin(const std::vector<Screen>& screens, const std::optional<Screen>& mainScreen,
                                      QPointF mouse, QSizeF panel) {
    const std::optional<Screen> screen = screenUnder(screens, mainScreen, mouse);
    if (!screen) return std::nullopt;
    const double axis = screen->visibleFrame.bottom();
    const QRectF visible = flippedVertically(screen->visibleFrame, axis);
    const double x = visible.center().x() - panel.width() * 0.5;
    const double bottom = visible.top() + (visible.height() - panel.height()) * kFreeHeightBelow;
    return flippedVertically(QRectF(QPointF(x, bottom), panel), axis).topLeft();
}

double panelHeight(const QRectF& area, bool expanded, double contentHeight) {
    const double room = area.height() - kExpandedAreaMargin;
    const double base = expanded ? std::min(room, kExpandedMaximumHeight) : kCollapsedHeight;
    return std::max(base, std::min(contentHeight, room));
}

QRectF resizedFrame(const QRectF& frame, const QRectF& area, bool expanded, double contentHeight) {
    const double axis = axisFor(frame, area);
    const QRectF up = flippedVertically(frame, axis);
    const QRectF upArea = flippedVertically(area, axis);
    const double height = panelHeight(area, expanded, contentHeight);
    // In y-up terms: the bottom edge is the larger of the area's bottom plus 16 and the top less the height.
    const double top = up.top() + up.height();
    const double bottom = std::max(upArea.top() + kBottomMargin, top - height);
    return flippedVertically(QRectF(up.left(), bottom, up.width(), height), axis);
}

} // namespace zelvor::PanelPlacement
