#pragma once
// One QApplication for the whole test program: the offscreen platform, the
// Fusion style and a scale factor of 1, made before the first test and
// destroyed after the last. Screenshots of views go to the build's
// artefacts folder.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace zelvor::testing {

class DesktopEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_SCALE_FACTOR", "1");
        qputenv("QT_QPA_PLATFORMTHEME", "");
        static int argc = 1;
        static char name[] = "ZelvornicDesktopTests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};

// A palette with a dark window, as a dark desktop theme gives one.
inline QPalette darkPalette() {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, QColor(45, 45, 45));
    palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
    palette.setColor(QPalette::Base, QColor(30, 30, 30));
    palette.setColor(QPalette::Text, QColor(230, 230, 230));
    palette.setColor(QPalette::Button, QColor(55, 55, 55));
    palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    return palette;
}

// How long a test waits for work of other threads, real timers or the X
// server: far above what a loaded machine takes, since a passing wait ends
// as soon as its event arrives.
inline constexpr int kPatienceMs = 60000;

// Runs the event loop until `done` holds, for work that arrives from other
// threads or real timers; false after `timeoutMs`.
inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = kPatienceMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Saves what the widget shows as <artefacts>/screenshots/<name>.png; the path.
inline std::string saveScreenshot(QWidget& widget, const std::string& name) {
    QDir().mkpath(QStringLiteral(ZELVOR_SCREENSHOT_DIR));
    const QString path = QStringLiteral(ZELVOR_SCREENSHOT_DIR "/") + QString::fromStdString(name) + ".png";
    widget.grab().save(path);
    return path.toStdString();
}

// Shows a window and makes it the active one, as a click on it would.
inline void showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    processEventsUntil([&] { return window.isActiveWindow(); });
}

} // namespace zelvor::testing
