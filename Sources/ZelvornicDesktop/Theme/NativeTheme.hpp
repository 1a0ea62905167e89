#pragma once
#include <QColor>
#include <QPalette>

class QLabel;
class QWidget;

namespace zelvor {

// The application's three colours, each with a dark and a light value. Qt
// 6.4 has no colour-scheme role, so the palette's window colour decides: a
// dark window is the dark appearance. The default palette is the
// application's, read on every call, so a view that resolves its colours
// while painting follows a change between light and dark by itself.
namespace NativeTheme {

bool isDark(const QPalette& palette);
bool isDark();

// The brand colour: the rewind glyph, primary buttons, links in the practice guide.
QColor accent(const QPalette& palette);
QColor accent();
// Text and symbols drawn on the accent.
QColor onAccent(const QPalette& palette);
QColor onAccent();
// The window background of the practice guide, Settings and the clip list.
QColor paper(const QPalette& palette);
QColor paper();

// The system's accent for controls (a recording field's outline): the
// palette's highlight, as Qt 6.4 has no accent role.
QColor controlAccent(const QPalette& palette);
// Explanatory lines: the window text, faded.
QColor secondaryText(const QPalette& palette);

// Explanatory lines: the caption size in the secondary colour, wrapping,
// shown as plain text.
void styleAsCaption(QLabel& label);

// Paints `widget`'s background with paper, and again after every change of
// the application's palette.
void usePaperBackground(QWidget& widget);

} // namespace NativeTheme

} // namespace zelvor
