/*
 * Shows the saved clips in a fixed-size dialog and passes the chosen one to the state. Changes to
 * the watched state fields lead to refresh, which updates the error line and the empty note and
 * rebuilds the list when the rows differ. The list and rows_ share one order, so a clicked row's
 * index finds its clip in choose.
 */
#include "ZelvornicDesktop/Editor/HistorySheet.hpp"

#include "ZelvornicDesktop/Editor/EditorText.hpp"
#include "ZelvorApp/Editor/EditorPresentation.hpp"
#include "ZelvorApp/State/AppState.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvor {

namespace {

QWidget* rowWidget(const EditorPresentation::HistoryRow& row, QWidget* parent) {
    auto* widget = new QWidget(parent);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(4, 7, 4, 7);
    column->setSpacing(5);
    QLabel* name = EditorText::plainLabel(widget);
    name->setText(QString::fromStdString(row.name));
    name->setWordWrap(true);
    // Wrapped names are cut off after two lines of text, so a long name cannot stretch its row.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2);
    QLabel* date = EditorText::secondaryLabel(widget);
    date->setText(QString::fromStdString(row.date));
    column->addWidget(name);
    column->addWidget(date);
    return widget;
}

} // namespace

HistorySheet::HistorySheet(AppState& state, ClipDateFormat dates, QWidget* parent)
    : QDialog(parent), state_(state), dates_(std::move(dates)), observation_([this] { refresh(); }) {
    setWindowTitle(QString::fromUtf8(EditorPresentation::kYourCaptures));
    setFixedSize(500, 480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    QLabel* title = EditorText::plainLabel(this);
    title->setText(QString::fromUtf8(EditorPresentation::kYourCaptures));
    EditorText::scaleFont(*title, 1.35, QFont::DemiBold);
    auto* done = new QPushButton(QString::fromUtf8(EditorPresentation::kDone), this);
    done->setObjectName(kDoneName);
    // Push buttons in a QDialog are auto-default; without this, Enter could press Done and close
    // the sheet.
    done->setAutoDefault(false);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(done);
    column->addLayout(header);

    error_ = EditorText::plainLabel(this, kErrorName);
    EditorText::useCaptionFont(*error_);
    EditorText::colour(*error_, EditorText::red());
    EditorText::makeSelectable(*error_);
    error_->setWordWrap(true);
    column->addWidget(error_);

    empty_ = EditorText::plainLabel(this, kEmptyName);
    empty_->setText(QString::fromUtf8(EditorPresentation::kNoCaptures));
    EditorText::colour(*empty_, EditorText::gray());
    column->addWidget(empty_);

    list_ = new QListWidget(this);
    list_->setObjectName(kListName);
    column->addWidget(list_, 1);

    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(list_->row(item)); });

    // Watching starts after the widgets are built, because refresh dereferences error_, empty_ and
    // list_, which are null until then.
    observation_.watch(state_.inventory().captures)
        .watch(state_.editing().selectedID)
        .watch(state_.error)
        .watch(state_.editing().saveError);
}

void HistorySheet::choose(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
    // The sheet closes as accepted only when the state takes the selection; otherwise it stays
    // open.
    if (state_.select(rows_[static_cast<std::size_t>(row)].captureID)) accept();
}

void HistorySheet::refresh() {
    EditorText::show(*error_, EditorPresentation::historyError(state_));
    auto rows = EditorPresentation::historyRows(state_, dates_);
    empty_->setVisible(rows.empty());
    // An unchanged list is left alone, so a change of the error text alone does not recreate the
    // items or lose the scroll position.
    if (rows == rows_ && list_->count() == static_cast<int>(rows.size())) return;
    rows_ = std::move(rows);
    list_->clear();
    for (const auto& row : rows_) {
        auto* item = new QListWidgetItem(list_);
        QWidget* widget = rowWidget(row, list_);
        // The list does not size an item from its widget, so the row's height has to be handed
        // over here.
        item->setSizeHint(widget->sizeHint());
        // The list owns the widget from here on, and the next clear() deletes it with its item.
        list_->setItemWidget(item, widget);
        if (row.selected) list_->setCurrentItem(item);
    }
}

} // namespace zelvor
