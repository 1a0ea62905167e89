/*
 * Puts text or a file reference on the application's clipboard.
 */
#include "ZelvornicDesktop/Platform/QtClipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace zelvor {

void QtClipboard::copyText(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void QtClipboard::copyFile(const std::filesystem::path& file) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    auto* data = new QMimeData;
    data->setUrls({url});
    data->setText(QString::fromStdString(file.string()));
    data->setData("x-special/gnome-copied-files", "copy\n" + url.toEncoded());
    QGuiApplication::clipboard()->setMimeData(data);
}

} // namespace zelvor
