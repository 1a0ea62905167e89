#pragma once
#include "ZelvorApp/Desktop/SavePanel.hpp"

#include <functional>

class QFileDialog;
class QWidget;

namespace zelvor {

// "Save as" through a modal QFileDialog: the request's title, proposed name
// and one file type; an existing file is confirmed by the dialog itself.
class QtSavePanel final : public SavePanel {
public:
    explicit QtSavePanel(QWidget* parent = nullptr) : parent_(parent) {}

    std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& request) override;

    // Called with every dialog just before it runs; tests answer it from here.
    std::function<void(QFileDialog&)> onShown;
    // Qt's own dialog instead of the desktop's, so tests can drive it.
    bool useQtDialog = false;

private:
    QWidget* parent_;
};

} // namespace zelvor
