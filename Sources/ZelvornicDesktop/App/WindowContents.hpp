#pragma once
#include <functional>
#include <memory>

class QWidget;

namespace zelvor {

class AppState;
class CaptureReview;
class MacUpdater;

// The practice guide's window as the application delegate drives it; the
// controller makes its window on first show and keeps it until closed.
class PracticeWindow {
public:
    virtual ~PracticeWindow() = default;
    virtual void show() = 0;
    // Closes the window if there is one and forgets it.
    virtual void closeWindow() = 0;
};

// What the delegate's windows hold, made when a window is first opened. The
// program fills these with the application's views; tests may give their own.
struct WindowContents {
    // The main window without a hosted service: the report editor.
    std::function<std::unique_ptr<QWidget>(AppState&)> editor;
    // The main window with a hosted service: the clip list.
    std::function<std::unique_ptr<QWidget>(AppState&)> clipList;
    std::function<std::unique_ptr<QWidget>(AppState&, MacUpdater&)> preferences;
    // The review panel's content for one review; onPreviewExpanded resizes the panel.
    std::function<std::unique_ptr<QWidget>(AppState&, std::shared_ptr<CaptureReview>,
                                           std::function<void(bool expanded)> onPreviewExpanded)>
        review;
    std::function<std::unique_ptr<PracticeWindow>(AppState&)> practice;
};

} // namespace zelvor
