#pragma once
#include "ZelvornicDesktop/App/WindowContents.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace zelvor {

class AppState;
class RewindPracticeView;

// The practice window: titled "Try rewind", closable and resizable, not
// minimisable. Escape, Ctrl+W and the close button finish the guide instead
// of closing the window by themselves.
class RewindPracticeWindow final : public QWidget {
public:
    explicit RewindPracticeWindow(std::function<void()> finish);

    // Told when the content's preferred size may have changed (another phase).
    std::function<void()> contentChanged;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> finish_;
};

// Owns the practice window while the guide runs: show() makes it (sized to
// the main screen and to what the guide shows, and grown when a later phase
// needs more) or brings it forward, and every way of closing it
// finishes the guide: the guide is dismissed as seen, the state's close
// callback closes the window, and the application hides so that the user is
// back where they were. Main thread only, like the state it reads.
class RewindPracticeWindowController final : public PracticeWindow {
public:
    explicit RewindPracticeWindowController(AppState& state);
    ~RewindPracticeWindowController() override;
    RewindPracticeWindowController(const RewindPracticeWindowController&) = delete;
    RewindPracticeWindowController& operator=(const RewindPracticeWindowController&) = delete;

    // Nothing while the guide is inactive.
    void show() override;
    void closeWindow() override;
    // What the close button, Escape, Ctrl+W, "Done", "Close guide" and "Skip for now" do.
    void finishGuide();

    // The window while it exists, and its content.
    RewindPracticeWindow* window() const { return window_; }
    RewindPracticeView* view() const { return view_; }

private:
    // The window as tall as its content needs, as far as the screen leaves room; never shrunk.
    void fitWindow();

    AppState& state_;
    QPointer<RewindPracticeWindow> window_;
    QPointer<RewindPracticeView> view_;
    // Closed windows wait for the event loop to delete them (a close may come from their own key handler).
    std::vector<QPointer<RewindPracticeWindow>> closed_;
};

} // namespace zelvor
