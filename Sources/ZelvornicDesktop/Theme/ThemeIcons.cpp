#include "ZelvornicDesktop/Theme/ThemeIcons.hpp"

#include <QFile>
#include <QPainter>
#include <QPixmap>

// The set lives in this static library: registered before its first use.
static void registerIconResources() { Q_INIT_RESOURCE(zelvornic); }

namespace zelvor::ThemeIcons {

namespace {

void ensureRegistered() {
    static const bool registered = (registerIconResources(), true);
    (void)registered;
}

QString resourcePath(std::string_view name) {
    return QStringLiteral(":/zelvornic/icons/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
           QStringLiteral(".svg");
}

} // namespace

bool has(std::string_view name) {
    ensureRegistered();
    return QFile::exists(resourcePath(name)); }

QIcon icon(std::string_view name) { return has(name) ? QIcon(resourcePath(name)) : QIcon(); }

QIcon tinted(std::string_view name, const QColor& colour) {
    const QIcon source = icon(name);
    if (source.isNull()) return source;
    QIcon result;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = source.pixmap(size, size);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace zelvor::ThemeIcons
