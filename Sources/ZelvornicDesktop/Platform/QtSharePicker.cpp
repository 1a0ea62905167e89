#include "ZelvornicDesktop/Platform/QtSharePicker.hpp"

#include "ZelvornicDesktop/Platform/QtClipboard.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>
#include <QWidget>

namespace zelvor {

bool QtSharePicker::share(const std::filesystem::path& file) {
    QWidget* window = QApplication::activeWindow();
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
