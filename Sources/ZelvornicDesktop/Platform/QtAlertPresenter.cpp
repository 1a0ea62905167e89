/*
 * Runs an alert as a modal message box and turns the outcome into a button index and the field's
 * text. The box lives on the stack of present, which blocks in a nested event loop until it
 * closes, so the answer is read before the box and its children are destroyed.
 */
#include "ZelvornicDesktop/Platform/QtAlertPresenter.hpp"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <vector>

namespace zelvor {

namespace {

// The field goes between the box's texts and its buttons, in the text column.
QLineEdit* addTextField(QMessageBox& box, const Alert::TextField& field) {
    // The box owns the field. If the layout is not the expected grid, the field is returned
    // without a place in it, and its text can still be read.
    auto* edit = new QLineEdit(QString::fromStdString(field.text), &box);
    edit->setObjectName(QtAlertPresenter::kTextFieldName);
    edit->setFixedSize(field.width, field.height);
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* buttonBox = box.findChild<QDialogButtonBox*>();
    if (!grid || !buttonBox) return edit;
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    // The field takes the button box's row and the buttons move one row down. With the buttons in
    // row 2, the field lands in row 2, column 1 and the buttons in row 3.
    grid->getItemPosition(grid->indexOf(buttonBox), &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(buttonBox);
    grid->addWidget(edit, row, 1, 1, 1, Qt::AlignLeft);
    grid->addWidget(buttonBox, row + 1, column, rowSpan, columnSpan);
    return edit;
}

} // namespace

AlertAnswer QtAlertPresenter::present(const Alert& alert) {
    QMessageBox box(parent_);
    box.setIcon(QMessageBox::NoIcon);
    box.setText(QString::fromStdString(alert.message));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QPushButton*> buttons;
    // An alert without buttons gets a single OK, so buttons.front() below is valid.
    const std::vector<std::string> titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // ActionRole keeps Qt from reordering the buttons by role.
        buttons.push_back(box.addButton(QString::fromStdString(titles[i]), QMessageBox::ActionRole));
    }
    box.setDefaultButton(buttons.front());
    if (buttons.size() > 1) box.setEscapeButton(buttons.back());
    QLineEdit* field = alert.textField ? addTextField(box, *alert.textField) : nullptr;
    // Zero-delay timers queued here fire once exec runs its event loop, when the box is up and can
    // take focus. Their context objects cancel them if the field or box is gone.
    if (field) QTimer::singleShot(0, field, [field] { field->setFocus(); field->selectAll(); });
    if (onShown) QTimer::singleShot(0, &box, [this, &box] { onShown(box); });
    box.exec();

    AlertAnswer answer;
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) answer.button = i;
    // A box closed without a clicked button counts as its last one, index 2 of three. With a
    // single button, answer.button keeps its initial value.
    if (!box.clickedButton() && buttons.size() > 1) answer.button = buttons.size() - 1;
    if (field) answer.text = field->text().toStdString();
    return answer;
}

} // namespace zelvor
