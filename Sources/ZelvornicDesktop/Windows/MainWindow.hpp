#pragma once
#include "ZelvornicDesktop/Windows/WindowFrameMemory.hpp"

#include <QMainWindow>

#include <memory>

namespace zelvor {

class WindowDelegate;

// The application's main window: the editor or the clip list, a menu bar
// for the commands, and its frame remembered under its autosave name.
// Closing asks the delegate first (a false answer keeps it open); a closed
// window is hidden, never destroyed, and comes back as it was.
class MainWindow final : public QMainWindow {
public:
    MainWindow(WindowDelegate& delegate, WindowFrameMemory frame, std::unique_ptr<QWidget> content);

    const WindowFrameMemory& frameMemory() const { return frame_; }
    // Restores the remembered frame; false when there is none.
    bool restoreFrame() { return frame_.restore(*this); }
    void saveFrame() const { frame_.save(*this); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    WindowDelegate& delegate_;
    WindowFrameMemory frame_;
};

} // namespace zelvor
