/*
 * Shows the practice guide in a top-level window and routes requests to close it through the
 * guide's state. The window's keys and close button call its finish callback, which runs
 * finishGuide(); the window itself goes away only when closeWindow() hides it and queues its
 * deletion. Layout requests from the content travel the other way, through contentChanged to
 * fitWindow(), which grows the window. show() builds the window on first use and later brings the
 * same one forward.
 */
#include "ZelvornicDesktop/Practice/RewindPracticeWindowController.hpp"

#include "ZelvornicDesktop/Practice/RewindPracticeView.hpp"
#include "ZelvorApp/Practice/RewindPracticeWindowSize.hpp"
#include "ZelvorApp/State/AppState.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace zelvor {

namespace {

// The usable height of the main screen; none without one.
std::optional<double> visibleHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? std::optional<double>(screen->availableGeometry().height()) : std::nullopt;
}

} // namespace

RewindPracticeWindow::RewindPracticeWindow(std::function<void()> finish) : finish_(std::move(finish)) {
    // CustomizeWindowHint turns off the default title bar buttons, so the hints listed here are
    // the whole set; leaving out the minimise hint is what removes that button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    setWindowTitle(QString::fromUtf8(RewindPracticePresentation::kWindowTitle));
}

bool RewindPracticeWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Qt posts LayoutRequest when a child's size hint or visibility changes, so a new phase
    // reaches fitWindow() without an explicit call.
    if (event->type() == QEvent::LayoutRequest && contentChanged) contentChanged();
    return handled;
}

void RewindPracticeWindow::closeEvent(QCloseEvent* event) {
    // The guide closes the window itself once it has finished.
    event->ignore();
    if (finish_) finish_();
}

void RewindPracticeWindow::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is masked out because the test for Ctrl+W compares for equality:
    // Ctrl+Shift+W does not match. Escape counts with any modifier.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool escape = event->key() == Qt::Key_Escape;
    const bool closeKey = event->key() == Qt::Key_W && modifiers == Qt::ControlModifier;
    if ((escape || closeKey) && finish_) {
        event->accept();
        finish_();
        return;
    }
    QWidget::keyPressEvent(event);
}

RewindPracticeWindowController::RewindPracticeWindowController(AppState& state) : state_(state) {}

RewindPracticeWindowController::~RewindPracticeWindowController() {
    // closeWindow() moves a live window into closed_, so one loop covers both. Entries the event
    // loop has already deleted read as null, and deleting null does nothing. The rest go now
    // because their callbacks capture this controller.
    closeWindow();
    for (const auto& closed : closed_) delete closed.data();
}

void RewindPracticeWindowController::show() {
    if (state_.rewindPractice().phase().value() == RewindPractice::Phase::inactive) return;
    if (!window_) {
        auto* window = new RewindPracticeWindow([this] { finishGuide(); });
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new RewindPracticeView(state_, [this] { finishGuide(); }, window);
        layout->addWidget(view_);
        const QScreen* screen = QGuiApplication::primaryScreen();
        const int width = static_cast<int>(RewindPracticeWindowSize::kWidth);
        window->setMinimumSize(static_cast<int>(RewindPracticeWindowSize::kMinimumWidth),
                               static_cast<int>(RewindPracticeWindowSize::kMinimumHeight));
        window->resize(width, static_cast<int>(std::lround(RewindPracticeWindowSize::contentHeight(visibleHeight()))));
        window->contentChanged = [this] { fitWindow(); };
        // Assigned before the fit, which returns at once while window_ is null.
        window_ = window;
        // Measured once shown: before, its rows are not laid out yet.
        window_->show();
        fitWindow();
        if (screen) {
            // Centred after the fit, so the grown height counts. A later show() skips this and
            // leaves a moved window where it is.
            QRect frame = window->geometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    state_.desktop().windows.activate();
}

void RewindPracticeWindowController::fitWindow() {
    if (!window_ || !view_) return;
    const int wanted = static_cast<int>(
        std::lround(RewindPracticeWindowSize::contentHeight(visibleHeight(), view_->fittingHeight(window_->width()))));
    // A window 600 high grows when 640 is wanted and stays when 560 is wanted, which keeps a
    // larger size the user chose.
    if (wanted <= window_->height()) return;
    QRect frame = window_->geometry();
    frame.setHeight(wanted);
    // Grown downwards, and moved up where that would leave the screen's usable area.
    if (const QScreen* screen = window_->screen()) {
        const QRect area = screen->availableGeometry();
        // With an area from 0 to 999, a frame at 500 and 700 high ends at 1199 and moves up to
        // 300. The top edge is corrected last, so it wins when the frame is taller than the area.
        if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
        if (frame.top() < area.top()) frame.moveTop(area.top());
    }
    window_->setGeometry(frame);
}

void RewindPracticeWindowController::closeWindow() {
    if (!window_) return;
    RewindPracticeWindow* window = window_;
    // Cleared before the deletion happens, so a show() in between builds a new window. Dropping
    // contentChanged keeps a late layout request of the old window from fitting the new one.
    window_ = nullptr;
    view_ = nullptr;
    window->contentChanged = nullptr;
    window->hide();
    window->deleteLater();
    // Drops entries whose windows are gone, so repeated opening and closing does not pile up null
    // pointers.
    std::erase_if(closed_, [](const QPointer<RewindPracticeWindow>& gone) { return gone.isNull(); });
    closed_.emplace_back(window);
}

void RewindPracticeWindowController::finishGuide() {
    state_.rewindPractice().dismiss(true);
    if (state_.closeRewindPractice) state_.closeRewindPractice();
    state_.desktop().windows.hide();
}

} // namespace zelvor
