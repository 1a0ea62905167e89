#pragma once
class QLabel;
class QWidget;

namespace zelvor {

// The text styles of the clip list, relative to the application font so
// they follow the desktop's size: the window title, headlines, the row
// title, the callout and caption sizes, and the secondary and error colours.
namespace ClipListStyle {

void useTitleFont(QWidget& widget);        // "Clips"
void useEmptyTitleFont(QWidget& widget);   // "No clips yet"
void useHeadlineFont(QWidget& widget);     // the connection notice's title
void useRowTitleFont(QWidget& widget);     // 14 pixels, medium
void useCalloutFont(QWidget& widget);
void useCaptionFont(QWidget& widget);
void usePairingCodeFont(QWidget& widget);  // monospaced, a size up
void useSecondaryColour(QLabel& label);
void useErrorColour(QLabel& label);
// Borderless buttons take the accent as their text colour.
void useAccentText(QWidget& button);

} // namespace ClipListStyle

} // namespace zelvor
