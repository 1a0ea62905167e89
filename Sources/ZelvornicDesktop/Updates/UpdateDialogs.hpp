#pragma once
#include "ZelvorPlatform/Async/Published.hpp"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

namespace zelvor {

class MacUpdater;
struct UpdateMessage;

// Shows the updater's messages as they come (up to date, the reason a check
// failed, a found update to install now or later) in a window of their own
// that does not block the application, and hands the chosen button back to
// the updater. Closing the window answers with its last button.
class UpdateDialogs final : public QObject {
public:
    explicit UpdateDialogs(MacUpdater& updater, QObject* parent = nullptr);
    ~UpdateDialogs() override;

    // The message window while one is shown.
    QMessageBox* shown() const { return box_; }

    static constexpr const char* kBoxName = "updateMessage";

private:
    void show(const UpdateMessage& message);
    void close();

    MacUpdater& updater_;
    QPointer<QMessageBox> box_;
    Subscription subscription_;
};

} // namespace zelvor
