/*
 * Passes close and minimise events to the delegate. An agreed close notifies the delegate and then
 * stores the frame; a refused one does neither.
 */
#include "ZelvornicDesktop/Windows/MainWindow.hpp"

#include "ZelvornicDesktop/Windows/WindowDelegate.hpp"

#include <QCloseEvent>

namespace zelvor {

MainWindow::MainWindow(WindowDelegate& delegate, WindowFrameMemory frame, std::unique_ptr<QWidget> content)
    : delegate_(delegate), frame_(std::move(frame)) {
    // Null content gets an empty widget in its place; the window owns either one.
    setCentralWidget(content ? content.release() : new QWidget);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!delegate_.windowShouldClose(*this)) {
        event->ignore();
        return;
    }
    delegate_.windowWillClose(*this);
    saveFrame();
    event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) delegate_.windowDidMiniaturize(*this);
}

} // namespace zelvor
