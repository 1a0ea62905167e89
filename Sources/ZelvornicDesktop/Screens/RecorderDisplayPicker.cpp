/*
 * Builds the screen picker and keeps its entries in step with two sources, the directory's list of
 * displays and the recorder's selection. A change of the list first refreshes the stored choices
 * and then rebuilds the entries, while a change of selection only rebuilds them. A user's pick
 * travels the other way: it starts a switch in the recorder, and the entries follow once the
 * selection is published.
 */
#include "ZelvornicDesktop/Screens/RecorderDisplayPicker.hpp"

#include "ZelvornicDesktop/Screens/X11DisplayDirectory.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvorCore/Recording/CaptureController.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace zelvor {

RecorderDisplayPicker::RecorderDisplayPicker(CaptureController& recorder, X11DisplayDirectory& displays,
                                             ExecutorRef main, QWidget* parent)
    : QWidget(parent), recorder_(recorder), displays_(displays), main_(std::move(main)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Screen"), this);
    picker_ = new QComboBox(this);
    picker_->setObjectName(kPickerName);
    picker_->setAccessibleName(QStringLiteral("Screen"));
    label->setBuddy(picker_);
    row->addWidget(label);
    row->addWidget(picker_, 1);
    column->addLayout(row);
    status_ = new QLabel(this);
    status_->setObjectName(kStatusName);
    NativeTheme::styleAsCaption(*status_);
    column->addWidget(status_);
    reconnect_ = new QLabel(QStringLiteral("Reconnect the selected screen or choose another."), this);
    reconnect_->setObjectName(kReconnectName);
    NativeTheme::styleAsCaption(*reconnect_);
    column->addWidget(reconnect_);
    auto* note = new QLabel(QStringLiteral("Changing screens clears unsaved replay. Saved clips stay available."), this);
    NativeTheme::styleAsCaption(*note);
    column->addWidget(note);
    column->addStretch(1); // the lines stay together at the top of a taller space

    // The activated signal comes only from the user's picks, so setting the index in code never
    // starts a switch.
    connect(picker_, &QComboBox::activated, this, &RecorderDisplayPicker::choose);
    connect(&displays_, &X11DisplayDirectory::displaysChanged, this, &RecorderDisplayPicker::reloadChoices);
    selectedSubscription_ = recorder_.selectedDisplayID().subscribe([this](const auto&) { rebuildEntries(); });
    statusSubscription_ = recorder_.status().subscribe(
        [this](const std::string& status) { status_->setText(QString::fromStdString(status)); });
    // Until this first load choices_ is empty and mainDisplayID_ is 0, so any selection would
    // count as missing.
    reloadChoices();
}

std::uint32_t RecorderDisplayPicker::selectedDisplayID() const {
    return recorder_.selectedDisplayID().value().value_or(mainDisplayID_);
}

// An empty list of choices also counts as missing.
bool RecorderDisplayPicker::selectedIsMissing() const {
    const std::uint32_t selected = selectedDisplayID();
    for (const auto& choice : choices_)
        if (choice.id == selected) return false;
    return true;
}

void RecorderDisplayPicker::showEvent(QShowEvent* event) {
    reloadChoices();
    QWidget::showEvent(event);
}

// The main display and the choices must both be stored before the rebuild, which reads them to
// find the selected display and whether it is missing.
void RecorderDisplayPicker::reloadChoices() {
    const DisplayList list = displays_.displays();
    mainDisplayID_ = list.mainDisplayID;
    choices_ = RecorderDisplayChoice::available(list);
    rebuildEntries();
}

void RecorderDisplayPicker::rebuildEntries() {
    // Clearing and refilling moves the current index several times; the blocker keeps those
    // passing states from being signalled.
    const QSignalBlocker blocker(picker_);
    picker_->clear();
    const bool missing = selectedIsMissing();
    // The placeholder carries the missing display's id so that the lookup below finds it. With 9
    // selected and 3 and 5 available, the entries are 9, 3, 5 and index 0 becomes current; with 5
    // selected there is no placeholder and index 1 does.
    if (missing)
        picker_->addItem(QString::fromUtf8(RecorderDisplayChoice::kUnavailable.data(),
                                           static_cast<qsizetype>(RecorderDisplayChoice::kUnavailable.size())),
                         QVariant::fromValue(selectedDisplayID()));
    for (const auto& choice : choices_) picker_->addItem(QString::fromStdString(choice.name), QVariant::fromValue(choice.id));
    const int current = picker_->findData(QVariant::fromValue(selectedDisplayID()));
    picker_->setCurrentIndex(current);
    reconnect_->setVisible(missing);
}

void RecorderDisplayPicker::choose(int index) {
    const std::uint32_t id = picker_->itemData(index).value<std::uint32_t>();
    // An entry without a usable id converts to 0, which is never passed on to the recorder.
    if (id == 0) return;
    // Not awaited: the picker follows the switch through the published selection.
    spawn(main_, [recorder = &recorder_, id] { return recorder->selectDisplay(id); });
}

} // namespace zelvor
