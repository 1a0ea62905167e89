#pragma once
// One QApplication for the whole test program: the offscreen platform, the
// Fusion style and a scale factor of 1, made before the first test and
// destroyed after the last. Screenshots of views go to the build's
// artefacts folder, each checked for what a user would see wrong in it
// (LayoutCheck.hpp); the looks a view is shown in are light and dark, each
// at the desktop's font and one point larger.

#include "ZelvornicDesktop/LayoutCheck.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zelvor::testing {

class DesktopEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // One screen of the size the desktop was found wanting on; another
        // for a look at the screenshots: ZELVOR_TEST_SCREEN=1366x768.
        const QStringList size = qEnvironmentVariable("ZELVOR_TEST_SCREEN", QStringLiteral("1920x1080")).split('x');
        config_ = QDir::temp().filePath(QStringLiteral("zelvornic-offscreen-%1.json").arg(::getpid()));
        {
            QFile file(config_);
            if (file.open(QIODevice::WriteOnly))
                file.write(QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, "height": %2,
                              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                               .arg(size.value(0, QStringLiteral("1920")), size.value(1, QStringLiteral("1080")))
                               .toUtf8());
        }
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config_).toLocal8Bit());
        qputenv("QT_SCALE_FACTOR", "1");
        qputenv("QT_QPA_PLATFORMTHEME", "");
        static int argc = 1;
        static char name[] = "ZelvornicDesktopTests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
        desktopFont() = QApplication::font();
    }
    void TearDown() override {
        application_.reset();
        QFile::remove(config_);
    }

    // The application font as the desktop gives it.
    static QFont& desktopFont() {
        static QFont font;
        return font;
    }

private:
    QString config_;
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

// A look of the desktop the views are shown in.
struct Look {
    bool dark = false;
    bool largerFont = false;
    std::string name() const { return std::string(dark ? "dark" : "light") + (largerFont ? "-larger-font" : ""); }
};
inline const std::vector<Look>& everyLook() {
    static const std::vector<Look> looks = {{false, false}, {true, false}, {false, true}, {true, true}};
    return looks;
}
inline void PrintTo(const Look& look, std::ostream* out) { *out << look.name(); }
// For parameterised tests: "light", "dark_larger_font".
inline std::string lookTestName(const ::testing::TestParamInfo<Look>& info) {
    std::string name = info.param.name();
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The palette and the application font of a look, for as long as the scope
// lasts; then the desktop's own again. Views take their look when they are
// made: open the scope before making them.
class LookScope {
public:
    explicit LookScope(const Look& look) {
        QApplication::setPalette(look.dark ? darkPalette() : QApplication::style()->standardPalette());
        QFont font = DesktopEnvironment::desktopFont();
        if (look.largerFont) {
            if (font.pointSizeF() > 0)
                font.setPointSizeF(font.pointSizeF() + 1);
            else
                font.setPixelSize(font.pixelSize() + 1);
        }
        QApplication::setFont(font);
    }
    ~LookScope() {
        QApplication::setPalette(QApplication::style()->standardPalette());
        QApplication::setFont(DesktopEnvironment::desktopFont());
    }
    LookScope(const LookScope&) = delete;
    LookScope& operator=(const LookScope&) = delete;
};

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

// Saves what the widget shows as <artefacts>/screenshots/<name>.png and
// fails the test for every fault a user would see in it; the path.
inline std::string saveScreenshot(QWidget& widget, const std::string& name, const LayoutCheckOptions& options = {}) {
    QDir().mkpath(QStringLiteral(ZELVOR_SCREENSHOT_DIR));
    const QString path = QStringLiteral(ZELVOR_SCREENSHOT_DIR "/") + QString::fromStdString(name) + ".png";
    widget.grab().save(path);
    const std::vector<std::string> faults = layoutFaults(widget, options);
    std::string listed;
    for (const std::string& fault : faults) listed += "\n  " + fault;
    EXPECT_TRUE(faults.empty()) << name << " shows what a user would see wrong:" << listed;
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
