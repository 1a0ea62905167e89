// A decided quit ends the event loop even while a window refuses to close, as
// the review panel does (closing it is a dismissal): Qt's own quit would first
// ask every window and give up.

#include "ZelvornicDesktop/App/AppDelegate.hpp"
#include "ZelvornicDesktop/DesktopTestSupport.hpp"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace zelvor::testing {
namespace {

class RefusingWindow final : public QWidget {
public:
    int closeRequests = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++closeRequests;
        event->ignore();
    }
};

TEST(EventLoopExit, EndsTheLoopWhileAWindowRefusesToClose) {
    RefusingWindow panel;
    panel.show();
    bool gaveUp = false;
    QTimer::singleShot(0, [] { AppDelegate::exitEventLoop(); });
    QTimer::singleShot(kPatienceMs, [&] {
        gaveUp = true;
        QCoreApplication::exit(1);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(gaveUp);
    EXPECT_TRUE(panel.isVisible());
}

} // namespace
} // namespace zelvor::testing
