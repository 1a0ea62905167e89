#include "ZelvornicDesktop/Platform/QtApplicationWindows.hpp"

#include <QApplication>
#include <QWidget>

namespace zelvor {

namespace {

void bringForward(QWidget* window) {
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

// Our windows and panels only: menus, tool tips and pop-ups are top-level
// widgets too, and so is the tray icon, a window that bypasses the window
// manager because the tray host embeds it (hidden, it leaves the tray for good).
bool QtApplicationWindows::isApplicationWindow(const QWidget& widget) {
    const Qt::WindowType type = widget.windowType();
    return widget.isWindow() && (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool) &&
           !widget.windowFlags().testFlag(Qt::BypassWindowManagerHint);
}

bool QtApplicationWindows::hiddenByApplication() { return hiddenByApplication_; }

void QtApplicationWindows::windowShown() { hiddenByApplication_ = false; }

void QtApplicationWindows::activate() {
    if (QWidget* active = QApplication::activeWindow()) {
        bringForward(active);
        return;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (isApplicationWindow(*widget) && widget->isVisible()) {
            bringForward(widget);
            return;
        }
    }
}

void QtApplicationWindows::hide() {
    hiddenByApplication_ = true;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (isApplicationWindow(*widget) && widget->isVisible()) widget->hide();
}

bool QtApplicationWindows::raiseWindowTitled(const std::string& title) {
    const QString wanted = QString::fromStdString(title);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (isApplicationWindow(*widget) && widget->windowTitle() == wanted) {
            bringForward(widget);
            return true;
        }
    }
    return false;
}

} // namespace zelvor
