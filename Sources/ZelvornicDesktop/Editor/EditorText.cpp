/*
 * Makes the labels of the editor's views and restyles existing widgets. The font and colour
 * helpers keep no state: they copy the widget's current font or palette, change the copy and set
 * it back.
 */
#include "ZelvornicDesktop/Editor/EditorText.hpp"

#include "ZelvornicDesktop/Theme/NativeTheme.hpp"

#include <QLabel>
#include <QPalette>

namespace zelvor::EditorText {

QLabel* plainLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    // QLabel's default format guesses whether a string is markup, so the format is fixed before a
    // caller sets text.
    label->setTextFormat(Qt::PlainText);
    if (name) label->setObjectName(name);
    return label;
}

QLabel* secondaryLabel(QWidget* parent, const char* name) {
    QLabel* label = plainLabel(parent, name);
    useCaptionFont(*label);
    colour(*label, NativeTheme::secondaryText(label->palette()));
    return label;
}

void useCaptionFont(QWidget& widget) {
    QFont font = widget.font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    widget.setFont(font);
}

void scaleFont(QWidget& widget, double factor, QFont::Weight weight) {
    QFont font = widget.font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    widget.setFont(font);
}

void makeSelectable(QLabel& label) { label.setTextInteractionFlags(Qt::TextSelectableByMouse); }

void colour(QWidget& widget, const QColor& text) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    widget.setPalette(palette);
}

// Only an absent text hides the label; a present but empty string leaves it visible.
void show(QLabel& label, const std::optional<std::string>& text) {
    label.setVisible(text.has_value());
    label.setText(text ? QString::fromStdString(*text) : QString());
}

QColor red() { return QColor(0xE5, 0x39, 0x35); }
QColor green() { return QColor(0x34, 0xC7, 0x59); }
QColor orange() { return QColor(0xFF, 0x95, 0x00); }
QColor gray() { return QColor(0x8E, 0x8E, 0x93); }

} // namespace zelvor::EditorText
