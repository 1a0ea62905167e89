/*
 * Draws one clip row from a ClipList::Row and reports what the user does by capture id. The
 * constructor builds the widgets once and show fills them, so first and later contents take the
 * same path. Mouse, menus and assistive technology all end in the same Handlers, and the items of
 * every menu are asked for when needed instead of being stored in the row. The handlers may be
 * left unset, in which case the matching action does nothing.
 */
#include "ZelvornicDesktop/Clips/ClipRowView.hpp"

#include "ZelvornicDesktop/Clips/ClipListStyle.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvornicDesktop/Theme/ThemeIcons.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvor {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The row as one element: its spoken label, no children, the model's named
// actions and, as the default one, what Return does.
class ClipRowAccessible final : public QAccessibleWidget {
public:
    explicit ClipRowAccessible(ClipRowView* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    // The labels and buttons inside are kept out of the accessibility tree; their actions are
    // reached through actionNames instead.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return QString::fromStdString(row()->row().accessibleLabel);
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override {
        // The press action comes first and leads to activate in doAction; the other names are item
        // titles, and doAction passes them on as text.
        QStringList names{pressAction()};
        for (const std::string& name : row()->accessibilityActionNames())
            names << QString::fromStdString(name);
        return names;
    }
    void doAction(const QString& name) override {
        if (name == pressAction())
            row()->activate();
        else
            row()->runAccessibilityAction(name.toStdString());
    }

private:
    ClipRowView* row() const { return static_cast<ClipRowView*>(widget()); }
};

// Qt offers this factory a class name together with the object. Null for other classes lets Qt go
// on to its own interfaces, and the name match is what makes the cast valid, so the string has to
// follow the class if it is renamed or moved to another namespace.
QAccessibleInterface* accessibleRow(const QString& className, QObject* object) {
    if (className == QLatin1String("zelvor::ClipRowView") && object && object->isWidgetType())
        return new ClipRowAccessible(static_cast<ClipRowView*>(object));
    return nullptr;
}

void installAccessibleRows() {
    // A function's static is initialised once, so the factory is installed by the first row and
    // not again by later ones.
    static const bool installed = (QAccessible::installFactory(accessibleRow), true);
    (void)installed;
}

} // namespace

ClipRowView::ClipRowView(ClipList::Row row, Handlers handlers, QWidget* parent)
    : QWidget(parent), row_(std::move(row)), handlers_(std::move(handlers)) {
    installAccessibleRows();
    setObjectName(kRowName);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);

    auto* line = new QHBoxLayout;
    line->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    ClipListStyle::useRowTitleFont(*title_);
    // Room for two lines of text: a line spacing of 18 gives 36 pixels. The metrics depend on the
    // font, so the title font has to be set first.
    title_->setMaximumHeight(2 * title_->fontMetrics().lineSpacing());
    detail_ = new QLabel(this);
    detail_->setTextFormat(Qt::PlainText);
    ClipListStyle::useCaptionFont(*detail_);
    ClipListStyle::useSecondaryColour(*detail_);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    line->addLayout(texts, 1);

    button_ = new QPushButton(this);
    button_->setFlat(true);
    ClipListStyle::useAccentText(*button_);
    // Tab reaches the row's controls after the list; a click leaves the focus in the list.
    button_->setFocusPolicy(Qt::TabFocus);
    // The state is read from row_ at the click, so a button updated in place sends the command for
    // what it now shows. States other than viewProgress send the primary command.
    connect(button_, &QPushButton::clicked, this, [this] {
        const auto command =
            row_.button == ClipList::Row::Button::viewProgress ? ClipList::Command::viewProgress : ClipList::Command::primary;
        if (handlers_.run) handlers_.run(row_.captureID, command);
    });
    line->addWidget(button_, 0, Qt::AlignVCenter);

    more_ = new QToolButton(this);
    more_->setAutoRaise(true);
    more_->setFocusPolicy(Qt::TabFocus);
    more_->setIcon(ThemeIcons::tinted(ThemeIcons::kEllipsis, palette().color(QPalette::WindowText)));
    more_->setIconSize(QSize(20, 20));
    more_->setPopupMode(QToolButton::InstantPopup);
    more_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    more_->setToolTip(QString::fromUtf8(ClipList::moreActionsHelp));
    moreMenu_ = new QMenu(more_);
    more_->setMenu(moreMenu_);
    // The menu is refilled each time it is about to open, so its items match the clip's state at
    // that moment and not the one when the row was made.
    connect(moreMenu_, &QMenu::aboutToShow, this, [this] {
        fillMenu(*moreMenu_, handlers_.moreActions ? handlers_.moreActions(row_.captureID)
                                                   : std::vector<ClipList::Item>{});
    });
    line->addWidget(more_, 0, Qt::AlignVCenter);
    column->addLayout(line);

    attention_ = new QLabel(this);
    attention_->setTextFormat(Qt::PlainText);
    attention_->setWordWrap(true);
    attention_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ClipListStyle::useCalloutFont(*attention_);
    ClipListStyle::useSecondaryColour(*attention_);
    column->addWidget(attention_);

    show(row_);
}

// Replaces the stored row and refreshes every widget from it. The captureID may change as well,
// since the handlers read it from row_ when they run.
void ClipRowView::show(const ClipList::Row& row) {
    row_ = row;
    title_->setText(text(row.title));
    detail_->setText(text(row.detailLine));
    button_->setVisible(row.button != ClipList::Row::Button::none);
    button_->setText(text(row.buttonTitle));
    button_->setEnabled(row.buttonEnabled);
    button_->setAccessibleName(text(row.buttonAccessibleLabel));
    more_->setAccessibleName(text(row.moreAccessibleLabel));
    attention_->setVisible(row.attentionLine.has_value());
    // With no attention line the label is hidden and its former text cleared.
    attention_->setText(text(row.attentionLine.value_or("")));
    setAccessibleName(text(row.accessibleLabel));
    // The selection is painted by this widget from row_.selected, which none of the setters above
    // touches, so the repaint has to be asked for.
    update();
}

std::vector<std::string> ClipRowView::accessibilityActionNames() const {
    std::vector<std::string> names;
    if (handlers_.accessibilityActions)
        for (const ClipList::Item& item : handlers_.accessibilityActions(row_.captureID))
            names.push_back(item.title);
    return names;
}

// The items are asked for again, so a title that has gone or been disabled since the names were
// read runs nothing. Of several enabled items with the same title, the first runs.
void ClipRowView::runAccessibilityAction(const std::string& name) {
    if (!handlers_.accessibilityActions || !handlers_.run) return;
    for (const ClipList::Item& item : handlers_.accessibilityActions(row_.captureID)) {
        if (item.title != name || !item.enabled) continue;
        handlers_.run(row_.captureID, item.command);
        return;
    }
}

void ClipRowView::activate() {
    if (handlers_.activated) handlers_.activated(row_.captureID);
}

// clear() deletes the actions the menu owns, and their connections go with them, so refilling
// moreMenu_ does not leave a command connected twice.
void ClipRowView::fillMenu(QMenu& menu, const std::vector<ClipList::Item>& items) {
    menu.clear();
    for (const ClipList::Item& item : items) {
        QAction* action = menu.addAction(text(item.title));
        action->setEnabled(item.enabled);
        // Copied because the item belongs to the caller's vector, which may be gone when the
        // action is triggered. The capture id is read from row_ at that time instead.
        const auto command = item.command;
        connect(action, &QAction::triggered, this, [this, command] {
            if (handlers_.run) handlers_.run(row_.captureID, command);
        });
        // "Copy for agent" stands apart from the video's actions.
        if (command == ClipList::Command::copyForAgent) menu.addSeparator();
    }
}

// Paints the selection behind the row's labels and buttons, which draw themselves afterwards; an
// unselected row leaves the background showing. A dark palette gets a stronger tint, 22 per cent
// against 14.
void ClipRowView::paintEvent(QPaintEvent*) {
    if (!row_.selected) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = NativeTheme::accent(palette());
    fill.setAlphaF(NativeTheme::isDark(palette()) ? 0.22f : 0.14f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Half a pixel in on each side: a row 100 wide is filled from 0.5 to 99.5, which keeps the
    // smoothed edge inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

// Selection happens on the press, before any release. Other buttons go straight to the base class,
// so a right click does not call clicked.
void ClipRowView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && handlers_.clicked) handlers_.clicked(row_.captureID);
    QWidget::mousePressEvent(event);
}

// Qt delivers an ordinary press before the double click, so the row has already been reported as
// clicked. The base class is left out because its version would call mousePressEvent and report
// the click again.
void ClipRowView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) activate();
}

void ClipRowView::contextMenuEvent(QContextMenuEvent* event) { showContextMenu(event->globalPos()); }

// The items are read before the menu is made, so an empty list or an unset handler opens nothing
// rather than an empty frame. Mouse and keyboard requests both come through here.
void ClipRowView::showContextMenu(const QPoint& globalPosition) {
    const auto items = handlers_.contextActions ? handlers_.contextActions(row_.captureID) : std::vector<ClipList::Item>{};
    if (items.empty()) return;
    QMenu menu(this);
    menu.setObjectName(kContextMenuName);
    fillMenu(menu, items);
    menu.exec(globalPosition);
}

// The 12 pixels match the row's left margin, and the height is its middle: a row 60 high opens the
// menu at (12, 30), mapped to the screen.
QPoint ClipRowView::keyboardMenuPosition() const { return mapToGlobal(QPoint(12, height() / 2)); }

} // namespace zelvor
