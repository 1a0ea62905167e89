/*
 * Paints a push button entirely by itself, without the style's drawing. The constructor fixes the
 * font, sizeHint() measures the text with it, and paintEvent() draws a shape of exactly that size.
 * Colours are worked out at each paint from the enabled and pressed state and the current
 * palettes, so a palette change needs only a repaint.
 */
#include "ZelvornicDesktop/Theme/NativePrimaryButton.hpp"

#include "ZelvornicDesktop/Theme/NativeTheme.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace zelvor {

namespace {

// A brightness change as an offset of every colour channel.
QColor brightened(const QColor& colour, double amount) {
    // Clamping keeps each channel valid: with -0.06, 0.65 becomes 0.59, while 0.03 stops at 0.
    // Alpha is passed through unchanged.
    const auto shift = [amount](float channel) { return static_cast<float>(std::clamp(channel + amount, 0.0, 1.0)); };
    return QColor::fromRgbF(shift(colour.redF()), shift(colour.greenF()), shift(colour.blueF()), colour.alphaF());
}

} // namespace

NativePrimaryButton::NativePrimaryButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    QFont label = font();
    label.setPixelSize(13);
    label.setWeight(QFont::DemiBold);
    setFont(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize NativePrimaryButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Padding counts on both sides: text 40 wide and 16 high gives 72 by 36.
    return {metrics.horizontalAdvance(text()) + 2 * kHorizontalPadding, metrics.height() + 2 * kVerticalPadding};
}

QColor NativePrimaryButton::backgroundColour() const {
    if (!isEnabled()) {
        // Read from the Active group, since a disabled widget would otherwise get the Disabled
        // group's colour and fade it a second time.
        QColor neutral = palette().color(QPalette::Active, QPalette::WindowText);
        neutral.setAlphaF(0.08f);
        return neutral;
    }
    const QColor accent = NativeTheme::accent();
    return isDown() ? brightened(accent, kPressedBrightness) : accent;
}

QColor NativePrimaryButton::textColour() const {
    return isEnabled() ? NativeTheme::onAccent() : NativeTheme::secondaryText(palette());
}

void NativePrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSize natural = sizeHint();
    // The shape keeps its natural size and is centred, so a layout that makes the widget larger
    // does not stretch the button.
    QRectF shape(QPointF(0, 0), natural);
    shape.moveCenter(QRectF(rect()).center());
    QPainterPath background;
    background.addRoundedRect(shape, kCornerRadius, kCornerRadius);
    painter.fillPath(background, backgroundColour());
    painter.setPen(textColour());
    painter.setFont(font());
    painter.drawText(shape, Qt::AlignCenter, text());
    if (hasFocus()) {
        QPen ring(NativeTheme::controlAccent(palette()), 2);
        painter.setPen(ring);
        // No brush is set, so this strokes the outline and leaves the fill and text visible.
        painter.drawPath(background);
    }
}

void NativePrimaryButton::changeEvent(QEvent* event) {
    // Both events matter: the accent comes from the application's palette, the disabled colours
    // from the widget's own.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) update();
    QPushButton::changeEvent(event);
}

} // namespace zelvor
