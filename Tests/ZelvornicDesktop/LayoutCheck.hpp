#pragma once
// What a user would see wrong in a window as it is laid out now, read off
// the widgets themselves: a widget reaching out of the part of the window
// that shows it (its parent, and a scroll area's viewport unless that area
// is meant to scroll), widgets of one layout lying over each other, and a
// label or a button whose text does not fit where it is drawn. Each fault
// comes back as a sentence naming the widget.
//
// Layers are meant to overlap: the children of a stacked layout, and
// widgets no layout places (an overlay put by hand), are never compared.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QWidget>

#include <string>
#include <vector>

namespace zelvor::testing {

struct LayoutCheckOptions {
    // Scroll areas whose content is meant to run past their viewport (a long
    // form the user scrolls through); the content of any other scroll area
    // has to be seen whole.
    std::vector<const QAbstractScrollArea*> scrolling;
};

namespace layout_check {

inline std::string rectText(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
           std::to_string(r.y());
}

inline QString shown(const QString& text) {
    QString line = text.simplified();
    return line.size() > 40 ? line.left(39) + QChar(0x2026) : line;
}

// The widget as a reader of a failure finds it: its class, its name, what it says.
inline std::string describe(const QWidget& widget) {
    std::string out = widget.metaObject()->className();
    if (!widget.objectName().isEmpty()) out += " " + widget.objectName().toStdString();
    QString words;
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        words = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        words = button->text();
    if (!words.isEmpty()) out += " \"" + shown(words).toStdString() + "\"";
    if (widget.objectName().isEmpty() && words.isEmpty() && widget.parentWidget())
        out += " in " + describe(*widget.parentWidget());
    return out;
}

// A text as a button draws it: "&&" is "&", a lone "&" marks the mnemonic.
inline QString drawnText(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

inline int textWidth(const QWidget& widget, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, widget.fontMetrics().horizontalAdvance(line));
    return widest;
}

// Pixels of rounding the layouts may lose between a hint and a geometry.
inline constexpr int kSlack = 1;

inline void checkLabel(const QLabel& label, std::vector<std::string>& faults) {
    if (label.text().isEmpty() || !label.pixmap().isNull()) return;
    if (label.wordWrap()) {
        const int needed = label.heightForWidth(label.width());
        if (needed > label.height() + kSlack)
            faults.push_back(describe(label) + " is cut: its text needs " + std::to_string(needed) + " px of height at " +
                             std::to_string(label.width()) + " px wide and has " + std::to_string(label.height()));
        return;
    }
    const QSize needed = label.sizeHint();
    if (needed.width() > label.width() + kSlack || needed.height() > label.height() + kSlack)
        faults.push_back(describe(label) + " is cut: its text needs " + std::to_string(needed.width()) + "x" +
                         std::to_string(needed.height()) + " px and has " + std::to_string(label.width()) + "x" +
                         std::to_string(label.height()));
}

inline void checkButton(const QAbstractButton& button, std::vector<std::string>& faults) {
    const QString text = drawnText(button.text());
    if (text.isEmpty()) return;
    int available = button.width();
    int needed = textWidth(button, text);
    if (!button.icon().isNull()) needed += button.iconSize().width() + 4;
    const auto* push = qobject_cast<const QPushButton*>(&button);
    if (push && push->metaObject() == &QPushButton::staticMetaObject) {
        // Where the style draws a plain push button's label.
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        option.icon = push->icon();
        option.iconSize = push->iconSize();
        if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
        available = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
    } else {
        // Check boxes, radio and tool buttons and our own buttons draw their
        // text inside the size they ask for.
        needed = button.sizeHint().width();
    }
    if (needed > available + kSlack)
        faults.push_back(describe(button) + " is cut: its text needs " + std::to_string(needed) + " px and has " +
                         std::to_string(available));
    if (button.fontMetrics().height() > button.height() + kSlack)
        faults.push_back(describe(button) + " is cut: its text is " + std::to_string(button.fontMetrics().height()) +
                         " px high and the button " + std::to_string(button.height()));
}

// The widgets `layout` places, stacked layers left out.
inline void placedWidgets(QLayout& layout, std::vector<QWidget*>& out) {
    if (qobject_cast<QStackedLayout*>(&layout)) return;
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (QWidget* widget = item->widget())
            out.push_back(widget);
        else if (QLayout* inner = item->layout())
            placedWidgets(*inner, out);
    }
}

inline void checkSiblings(const QWidget& parent, const QWidget& window, std::vector<std::string>& faults) {
    if (!parent.layout()) return;
    std::vector<QWidget*> placed;
    placedWidgets(*parent.layout(), placed);
    std::erase_if(placed, [&](QWidget* w) { return !w->isVisibleTo(&window) || w->size().isEmpty(); });
    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            const QRect overlap = placed[i]->geometry().intersected(placed[j]->geometry());
            if (!overlap.isEmpty())
                faults.push_back(describe(*placed[i]) + " and " + describe(*placed[j]) + " lie over each other (" +
                                 rectText(overlap) + ")");
        }
}

inline bool scrollsOnPurpose(const QWidget& content, const LayoutCheckOptions& options) {
    for (const QAbstractScrollArea* area : options.scrolling)
        if (content.parentWidget() == area->viewport()) return true;
    return false;
}

// `area`: the part of the window that shows `widget`'s children, in the window's coordinates.
inline void visit(const QWidget& widget, const QWidget& window, const QRect& area, const LayoutCheckOptions& options,
                  std::vector<std::string>& faults) {
    checkSiblings(widget, window, faults);
    for (QWidget* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() || !child->isVisibleTo(&window) || child->size().isEmpty()) continue;
        const QRect frame(child->mapTo(&window, QPoint(0, 0)), child->size());
        const bool scrolls = scrollsOnPurpose(*child, options);
        if (!scrolls && !area.contains(frame))
            faults.push_back(describe(*child) + " reaches out of what shows it: " + rectText(frame) + " in " +
                             rectText(area));
        if (const auto* label = qobject_cast<const QLabel*>(child)) checkLabel(*label, faults);
        if (const auto* button = qobject_cast<const QAbstractButton*>(child)) checkButton(*button, faults);
        visit(*child, window, scrolls ? frame : area.intersected(frame), options, faults);
    }
}

} // namespace layout_check

// Every fault of `window` as laid out now; empty when it shows cleanly.
inline std::vector<std::string> layoutFaults(const QWidget& window, const LayoutCheckOptions& options = {}) {
    std::vector<std::string> faults;
    layout_check::visit(window, window, window.rect(), options, faults);
    return faults;
}

} // namespace zelvor::testing
