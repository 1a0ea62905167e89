/*
 * Sounds the desktop's bell through Qt's application object.
 */
#include "ZelvornicDesktop/Platform/QtSystemSound.hpp"

#include <QApplication>

namespace zelvor {

void QtSystemSound::beep() { QApplication::beep(); }

} // namespace zelvor
