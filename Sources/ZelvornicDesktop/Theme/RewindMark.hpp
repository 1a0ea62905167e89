#pragma once
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

namespace zelvor {

// The rewind glyph that stands for the product: two left-pointing
// triangles on a 24-unit grid of whatever rectangle it is drawn in.
QPainterPath rewindMarkPath(const QRectF& rect);

// The glyph filled with the accent colour, 32 by 32 unless sized otherwise.
class RewindMark final : public QWidget {
public:
    explicit RewindMark(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace zelvor
