/*
 * Applies the clip list's fonts and text colours to widgets by changing their own font or palette.
 * The sizes in points are multiples of the size the widget has at the time of the call, so calling
 * a second one on the same widget multiplies the first result.
 */
#include "ZelvornicDesktop/Clips/ClipListStyle.hpp"

#include "ZelvornicDesktop/Theme/NativeTheme.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QWidget>

namespace zelvor::ClipListStyle {

namespace {

// With a 10 point font, a factor of 1.45 gives 14.5 points. A font sized in pixels reports a point
// size of -1, so this cannot follow useRowTitleFont on the same widget.
void scale(QWidget& widget, double factor, QFont::Weight weight = QFont::Normal) {
    QFont font = widget.font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    widget.setFont(font);
}

} // namespace

void useTitleFont(QWidget& widget) { scale(widget, 1.45, QFont::DemiBold); }
void useEmptyTitleFont(QWidget& widget) { scale(widget, 1.25, QFont::DemiBold); }
void useHeadlineFont(QWidget& widget) { scale(widget, 1.0, QFont::Bold); }

void useRowTitleFont(QWidget& widget) {
    QFont font = widget.font();
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    widget.setFont(font);
}

void useCalloutFont(QWidget& widget) { scale(widget, 0.93); }
void useCaptionFont(QWidget& widget) { scale(widget, 0.85); }

// The family comes from the system's fixed font, the size from the widget's present font.
void usePairingCodeFont(QWidget& widget) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(widget.font().pointSizeF() * 1.25);
    widget.setFont(font);
}

void useSecondaryColour(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, NativeTheme::secondaryText(palette));
    label.setPalette(palette);
}

void useErrorColour(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText,
                     NativeTheme::isDark(palette) ? QColor(255, 105, 97) : QColor(200, 40, 30));
    label.setPalette(palette);
}

// The Disabled group is left alone, so a disabled button keeps the palette's own greyed text.
void useAccentText(QWidget& button) {
    QPalette palette = button.palette();
    palette.setColor(QPalette::Active, QPalette::ButtonText, NativeTheme::accent(palette));
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, NativeTheme::accent(palette));
    button.setPalette(palette);
}

} // namespace zelvor::ClipListStyle
