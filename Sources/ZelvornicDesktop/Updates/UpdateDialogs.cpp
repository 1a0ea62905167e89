/*
 * Follows the updater's published message: a value opens a new non-modal box, an empty one closes
 * the current box. box_ names the box whose answer still counts, and the finished handler passes
 * the chosen button's index to the updater only for that box.
 */
#include "ZelvornicDesktop/Updates/UpdateDialogs.hpp"

#include "ZelvorApp/Updates/MacUpdater.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace zelvor {

UpdateDialogs::UpdateDialogs(MacUpdater& updater, QObject* parent) : QObject(parent), updater_(updater) {
    subscription_ = updater_.message().subscribe([this](const std::optional<UpdateMessage>& message) {
        if (message)
            show(*message);
        else
            close();
    });
}

UpdateDialogs::~UpdateDialogs() {
    // Unsubscribed first, then the box is disconnected, so that tearing down neither shows a
    // message nor sends an answer.
    subscription_ = {};
    if (box_) {
        box_->disconnect(this);
        delete box_.data();
    }
}

void UpdateDialogs::show(const UpdateMessage& message) {
    close();
    auto* box = new QMessageBox;
    box->setObjectName(kBoxName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Software Update"));
    box->setIcon(message.kind == UpdateMessage::Kind::failed ? QMessageBox::Warning : QMessageBox::Information);
    box->setText(QString::fromStdString(message.title));
    box->setInformativeText(QString::fromStdString(message.text));
    box->setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> buttons;
    for (const std::string& title : message.buttons)
        buttons.push_back(box->addButton(QString::fromStdString(title), QMessageBox::ActionRole));
    if (!buttons.empty()) {
        box->setDefaultButton(buttons.front());
        box->setEscapeButton(buttons.back());
    }
    connect(box, &QMessageBox::finished, this, [this, box, buttons] {
        // close() clears box_ before closing, so a replaced or withdrawn box ends here unanswered.
        if (box != box_) return;
        // Cleared before answering, since the answer may bring a new message that sets box_ again.
        box_ = nullptr;
        // Without a clicked button the last one counts: index 1 of two, or 0 when there are none.
        std::size_t answer = buttons.empty() ? 0 : buttons.size() - 1;
        for (std::size_t index = 0; index < buttons.size(); ++index)
            if (box->clickedButton() == buttons[index]) answer = index;
        updater_.answerMessage(answer);
    });
    box_ = box;
    box->show();
    box->raise();
    box->activateWindow();
}

// The message went away without an answer here (answered elsewhere, or replaced).
void UpdateDialogs::close() {
    QMessageBox* box = box_;
    box_ = nullptr;
    if (box) box->close();
}

} // namespace zelvor
