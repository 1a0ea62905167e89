#pragma once
#include "ZelvorApp/Desktop/Alert.hpp"

#include <functional>

class QMessageBox;
class QWidget;

namespace zelvor {

// Alerts as modal QMessageBoxes: the buttons in the given order (the first is
// the default, the last answers Escape when there are several), and the
// optional one-line text field at its given size below the explanation.
class QtAlertPresenter final : public AlertPresenter {
public:
    // `parent` may be null (an application-modal box of its own).
    explicit QtAlertPresenter(QWidget* parent = nullptr) : parent_(parent) {}

    AlertAnswer present(const Alert& alert) override;

    // Called with every box just before it runs; tests answer it from here.
    std::function<void(QMessageBox&)> onShown;

    // The object names of the parts a test answers through.
    static constexpr const char* kTextFieldName = "alertTextField";

private:
    QWidget* parent_;
};

} // namespace zelvor
