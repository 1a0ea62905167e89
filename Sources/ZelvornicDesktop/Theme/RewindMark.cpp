/*
 * Builds the glyph as a path scaled to a given rectangle, and a widget that fills it. The accent
 * is read at each paint.
 */
#include "ZelvornicDesktop/Theme/RewindMark.hpp"

#include "ZelvornicDesktop/Theme/NativeTheme.hpp"

#include <QPainter>

namespace zelvor {

// Width and height scale separately, so a rectangle that is not square stretches the glyph. In a
// 32 by 32 rectangle at the origin, grid point (3, 12) lands on (4, 16).
QPainterPath rewindMarkPath(const QRectF& rect) {
    // Multiply first, then divide, so the points land exactly on the grid.
    const auto x = [&](double k) { return rect.left() + rect.width() * k / 24; };
    const auto y = [&](double k) { return rect.top() + rect.height() * k / 24; };
    QPainterPath path;
    path.moveTo(x(12), y(5));
    path.lineTo(x(3), y(12));
    path.lineTo(x(12), y(19));
    path.closeSubpath();
    path.moveTo(x(21), y(5));
    path.lineTo(x(12), y(12));
    path.lineTo(x(21), y(19));
    path.closeSubpath();
    return path;
}

RewindMark::RewindMark(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void RewindMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(rewindMarkPath(QRectF(rect())), NativeTheme::accent());
}

} // namespace zelvor
