#pragma once
#include <QColor>
#include <QFont>

#include <optional>
#include <string>

class QLabel;
class QWidget;

namespace zelvor {

// The label styles of the editor's views. Every label made here shows plain
// text: a model's or a report's text is never read as markup.
namespace EditorText {

QLabel* plainLabel(QWidget* parent, const char* name = nullptr);
// In the caption font and the secondary colour.
QLabel* secondaryLabel(QWidget* parent, const char* name = nullptr);

void useCaptionFont(QWidget& widget);
// The font scaled and weighted (title 1.6, title-2 1.35, headline 1.1 …).
void scaleFont(QWidget& widget, double factor, QFont::Weight weight);
void makeSelectable(QLabel& label);
void colour(QWidget& widget, const QColor& text);
// Shows the text, or hides the label when there is none.
void show(QLabel& label, const std::optional<std::string>& text);

// The standard status colours.
QColor red();
QColor green();
QColor orange();
QColor gray();

} // namespace EditorText

} // namespace zelvor
