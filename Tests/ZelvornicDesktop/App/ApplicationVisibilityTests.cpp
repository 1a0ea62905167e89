// The hosted workflow hears when the application's windows are hidden (the
// application hid them, or all of them are minimized) and shown again; no
// window open is not hidden, and the tray icon's window is not one of them.

#include "ZelvornicDesktop/DelegateFixture.hpp"
#include "ZelvornicDesktop/Platform/QtApplicationWindows.hpp"
#include "ZelvornicDesktop/Windows/MainWindow.hpp"

#include <QApplication>

#include <gtest/gtest.h>

namespace zelvor::testing {
namespace {

class ApplicationVisibilityTest : public DelegateFixture {
protected:
    bool hidden() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return appState().hosted().applicationHidden;
    }
};

TEST_F(ApplicationVisibilityTest, MinimizingEveryWindowHidesTheApplicationAndShowingOneShowsIt) {
    AppDelegate& delegate = makeDelegate();
    EXPECT_FALSE(hidden()) << "no window open is not hidden";
    delegate.showMainWindow();
    EXPECT_FALSE(hidden());
    QWidget* window = QApplication::activeWindow() ? QApplication::activeWindow() : nullptr;
    for (QWidget* each : QApplication::topLevelWidgets())
        if (each->isVisible() && each->windowType() != Qt::Popup) window = each;
    ASSERT_NE(window, nullptr);
    window->showMinimized();
    EXPECT_TRUE(hidden());
    window->showNormal();
    EXPECT_FALSE(hidden());
    window->showMinimized();
    EXPECT_TRUE(hidden());
    window->close();
    EXPECT_FALSE(hidden()) << "closing the last window leaves no window open";
}

TEST_F(ApplicationVisibilityTest, HidingTheApplicationHidesItUntilOneOfItsWindowsShowsAgainWhateverTheTrayShows) {
    AppDelegate& delegate = makeDelegate();
    // A window the tray host embeds stays visible while the application hides.
    QWidget trayIcon(nullptr, Qt::Window | Qt::BypassWindowManagerHint);
    trayIcon.resize(22, 22);
    trayIcon.show();
    delegate.showMainWindow();
    EXPECT_FALSE(hidden());
    QtApplicationWindows().hide();
    EXPECT_TRUE(hidden());
    EXPECT_TRUE(trayIcon.isVisible());
    delegate.showMainWindow();
    EXPECT_FALSE(hidden());
}

} // namespace
} // namespace zelvor::testing
