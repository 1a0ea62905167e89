#pragma once
#include "ZelvorApp/Screens/RecorderDisplayChoice.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Async/Published.hpp"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;

namespace zelvor {

class CaptureController;
class X11DisplayDirectory;

// The "Screen" picker of Settings and the practice guide: the recordable
// screens by name, the recorder's status line and what changing screens
// means. It follows the recorder's selected display and status; a choice
// asks the recorder to switch (its failure is the recorder's to report).
// The list is read afresh each time the view is shown and after every
// change of the displays; while the selected display is not among them the
// picker shows "Selected screen unavailable" as the current entry and the
// reconnect line. The recorder and the directory outlive the view.
class RecorderDisplayPicker final : public QWidget {
public:
    RecorderDisplayPicker(CaptureController& recorder, X11DisplayDirectory& displays, ExecutorRef main,
                          QWidget* parent = nullptr);

    const std::vector<RecorderDisplayChoice>& choices() const { return choices_; }
    // The recorder's selected display, or the main display when it has none yet.
    std::uint32_t selectedDisplayID() const;
    bool selectedIsMissing() const;

    static constexpr const char* kPickerName = "screenPicker";
    static constexpr const char* kStatusName = "screenStatus";
    static constexpr const char* kReconnectName = "screenReconnect";

protected:
    void showEvent(QShowEvent* event) override;

private:
    void reloadChoices();
    void rebuildEntries();
    void choose(int index);

    CaptureController& recorder_;
    X11DisplayDirectory& displays_;
    ExecutorRef main_;
    std::vector<RecorderDisplayChoice> choices_;
    std::uint32_t mainDisplayID_ = 0;
    QComboBox* picker_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* reconnect_ = nullptr;
    Subscription selectedSubscription_;
    Subscription statusSubscription_;
};

} // namespace zelvor
