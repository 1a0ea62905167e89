#include "ZelvornicDesktop/Theme/ThemeIcons.hpp"

#include <QFile>
#include <QImage>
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

// Dark ink takes the colour; light parts (the white glyph inside a filled
// circle) become holes, so a filled symbol keeps its glyph in any colour.
QIcon tinted(std::string_view name, const QColor& colour) {
    const QIcon source = icon(name);
    if (source.isNull()) return source;
    QIcon result;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QImage image = source.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = line[x];
                const int ink = qAlpha(pixel) * (255 - qGray(pixel)) / 255;
                line[x] = qRgba(colour.red(), colour.green(), colour.blue(), ink * colour.alpha() / 255);
            }
        }
        result.addPixmap(QPixmap::fromImage(image));
    }
    return result;
}

} // namespace zelvor::ThemeIcons
