#include "ZelvornicDesktop/Platform/QtSharePicker.hpp"

#include "ZelvornicDesktop/Platform/QtClipboard.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenu>
#include <QUrl>
#include <QWidget>

namespace zelvor {

namespace {

// The active window, else the application's main window when it is shown:
// the focus may have gone elsewhere while the package was made.
QWidget* anchorWindow() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(widget) && widget->isVisible()) return widget;
    return nullptr;
}

} // namespace

bool QtSharePicker::share(const std::filesystem::path& file) {
    QWidget* window = anchorWindow();
    if (!window) return false;
    auto* menu = new QMenu(window);
    menu->setObjectName(kMenuName);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(kCopy, [file] { QtClipboard::copyFile(file); });
    menu->addAction(kShowInFiles, [this, file] { fileManager_.showItems({file}); });
    menu->addAction(kOpen, [file] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    });
    menu->popup(anchorPoint(*window));
    return true;
}

QPoint QtSharePicker::anchorPoint(const QWidget& window) {
    for (const QWidget* candidate : window.findChildren<QWidget*>()) {
        if (!candidate->property(kAnchorProperty).toBool() || !candidate->isVisibleTo(&window)) continue;
        // Below the button, left-aligned with it, as a menu button's menu opens.
        return candidate->mapToGlobal(QPoint(0, candidate->height()));
    }
    return window.mapToGlobal(window.rect().center());
}

} // namespace zelvor
