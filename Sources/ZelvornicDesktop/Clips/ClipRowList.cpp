/*
 * Shows clip rows in a scrolling column and turns keys into selection, activation and scrolling.
 * New contents come in through show, which keeps the row widgets when the capture ids match in
 * order and rebuilds them otherwise; rows_ holds the same order as the layout and the Tab chain.
 */
#include "ZelvornicDesktop/Clips/ClipRowList.hpp"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace zelvor {

ClipRowList::ClipRowList(ClipRowView::Handlers rowHandlers, Keys keys, QWidget* parent)
    : QScrollArea(parent), rowHandlers_(std::move(rowHandlers)), keys_(std::move(keys)) {
    setObjectName(kListName);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The paper behind the list shows through.
    viewport()->setAutoFillBackground(false);
    contents_ = new QWidget;
    contents_->setAutoFillBackground(false);
    column_ = new QVBoxLayout(contents_);
    column_->setContentsMargins(10, 6, 10, 6);
    column_->setSpacing(2);
    // This stretch stays the last item and takes up spare height, which keeps a short list at the
    // top.
    column_->addStretch(1);
    setWidget(contents_);
}

void ClipRowList::show(const std::vector<ClipList::Row>& rows) {
    // The four-iterator form compares lengths too, so an added or removed clip counts as a new
    // order.
    const bool sameOrder = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                                      [](const ClipList::Row& row, const ClipRowView* view) {
                                          return row.captureID == view->captureID();
                                      });
    if (sameOrder) {
        for (std::size_t index = 0; index < rows.size(); ++index)
            if (!(rows_[index]->row() == rows[index])) rows_[index]->show(rows[index]);
        return;
    }
    // deleteLater leaves the old rows alive until the event loop runs again, so they are hidden
    // and taken out of the layout at once to make room for the new ones.
    for (ClipRowView* view : rows_) {
        view->hide();
        column_->removeWidget(view);
        view->deleteLater();
    }
    rows_.clear();
    QWidget* previous = this;
    for (const ClipList::Row& row : rows) {
        auto* view = new ClipRowView(row, rowHandlers_, contents_);
        // In front of the stretch: with one row placed the column has two items, and the next row
        // goes in at index 1.
        column_->insertWidget(column_->count() - 1, view);
        rows_.push_back(view);
        // Tab walks from the list through each row's button and "…", in the rows' order.
        const std::array<QWidget*, 2> controls{view->actionButton(), view->moreButton()};
        for (QWidget* control : controls) {
            QWidget::setTabOrder(previous, control);
            previous = control;
        }
    }
}

void ClipRowList::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() != QContextMenuEvent::Keyboard) {
        QScrollArea::contextMenuEvent(event);
        return;
    }
    // The Menu key (or Shift+F10) on the list: the selected row's menu, at that row.
    for (ClipRowView* view : rows_) {
        if (!view->row().selected) continue;
        ensureWidgetVisible(view, 0, 0);
        view->showContextMenu(view->keyboardMenuPosition());
        event->accept();
        return;
    }
    event->ignore();
}

void ClipRowList::scrollToRow(const std::string& captureID, bool centred) {
    ClipRowView* view = row(captureID);
    if (!view) return;
    // Rows made this turn have no geometry yet: lay them out now.
    contents_->layout()->activate();
    // Row titles wrap, so the height depends on the width. A layout without such a dependence
    // answers -1, and the size hint is used instead. The contents are never made shorter than the
    // viewport.
    const int width = viewport()->width();
    int content = contents_->layout()->totalHeightForWidth(width);
    if (content < 0) content = contents_->sizeHint().height();
    contents_->resize(width, std::max(viewport()->height(), content));
    if (!centred) {
        ensureWidgetVisible(view, 0, 0);
        return;
    }
    // A row at y 600 that is 60 high has its middle at 630; in a 400 high viewport the bar goes to
    // 430. Near either end the scroll bar limits the value to its range.
    const int middle = view->y() + view->height() / 2;
    verticalScrollBar()->setValue(middle - viewport()->height() / 2);
}

ClipRowView* ClipRowList::row(const std::string& captureID) const {
    for (ClipRowView* view : rows_)
        if (view->captureID() == captureID) return view;
    return nullptr;
}

std::vector<ClipRowView*> ClipRowList::rows() const { return rows_; }

// A key that its handler declines, or that has no handler, goes on to the scroll area, where the
// arrows scroll the view.
void ClipRowList::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (keys_.arrow) {
            if (const auto target = keys_.arrow(event->key() == Qt::Key_Down)) {
                scrollToRow(*target, false);
                event->accept();
                return;
            }
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (keys_.confirm && keys_.confirm()) {
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QScrollArea::keyPressEvent(event);
}

} // namespace zelvor
