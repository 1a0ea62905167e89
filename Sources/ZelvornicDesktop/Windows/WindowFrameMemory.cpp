/*
 * Stores window geometry as base64 text, since the defaults hold it as a string, and decodes it on
 * restore.
 */
#include "ZelvornicDesktop/Windows/WindowFrameMemory.hpp"

#include "ZelvorPlatform/Settings/UserDefaults.hpp"

#include <QByteArray>
#include <QWidget>

namespace zelvor {

bool WindowFrameMemory::restore(QWidget& window) const {
    const std::optional<std::string> stored = defaults_.string(name_);
    if (!stored) return false;
    // Decoding stops at the first invalid character, so a damaged entry returns false before
    // touching the window.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*stored),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    return window.restoreGeometry(*decoded);
}

void WindowFrameMemory::save(const QWidget& window) const {
    defaults_.set(name_, window.saveGeometry().toBase64().toStdString());
}

} // namespace zelvor
