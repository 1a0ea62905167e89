// A tray host that arrives after the program, on a private X server: the
// watcher sees it take the tray selection, the tray item puts its icon into
// it, and the main window opened for want of a tray loses the tray menu and
// its word about it.

#include "Support/XvfbFixture.hpp"
#include "ZelvornicDesktop/DelegateFixture.hpp"
#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/Tray/TrayHostWatcher.hpp"
#include "ZelvornicDesktop/TrayMenuFixture.hpp"
#include "ZelvorPlatform/X11/XcbConnection.hpp"

#include <QMenuBar>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// A tray host as far as arriving goes: it owns the screen's tray selection
// and tells the root window's listeners with a MANAGER message.
class ArrivingTrayHost {
public:
    // The host gets an X connection of its own, apart from the watcher's, so its arrival reaches
    // the watcher through the X server as another program's would.
    explicit ArrivingTrayHost(const std::string& display) : connection_(XcbConnection::open(display)) {}

    // Takes the selection first and announces it second, so a listener that asks for the owner on
    // hearing the message already finds this window. The window is never destroyed here: it and
    // the ownership last as long as connection_, so a test must keep the host alive while it
    // expects a tray.
    void arrive() {
        xcb_connection_t* c = connection_.get();
        const xcb_window_t window = xcb_generate_id(c);
        // The window is never mapped and serves just to own the selection. An input-only window
        // must have depth 0 and border 0, which is what is passed here.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection_.root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
        xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
        // Zero-initialised, so the two data words not set below go out as 0.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = connection_.root();
        message.type = atom("MANAGER");
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = selection;
        message.data.data32[2] = window;
        // Addressed to the root window with the structure mask, so it reaches the clients that
        // selected that mask on the root.
        xcb_send_event(c, 0, connection_.root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        // Waiting for the MANAGER atom has already pushed out the earlier requests, but the event
        // itself may still sit in the output buffer. Without the flush the watcher could wait in
        // vain.
        xcb_flush(c);
    }

private:
    // A blocking round trip to the server. The 0 asks it to create a name it doesn't know yet, as
    // a freshly started server may not have the tray atoms.
    xcb_atom_t atom(const std::string& name) {
        const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection_.get(),
            xcb_intern_atom(connection_.get(), 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
        return reply->atom;
    }

    XcbConnection connection_;
};

// The signal is connected and the absence checked before the host exists, so the one arrival
// counted comes from arrive().
TEST(TrayHostWatcherTest, SeesATrayHostArriveAndTakeTheSelection) {
    XvfbFixture display;
    TrayHostWatcher watcher(display.displayName());
    int arrivals = 0;
    QObject::connect(&watcher, &TrayHostWatcher::trayAppeared, [&] { ++arrivals; });
    EXPECT_FALSE(watcher.trayPresent());
    ArrivingTrayHost host(display.displayName());
    host.arrive();
    EXPECT_TRUE(processEventsUntil([&] { return arrivals == 1; }, 20000));
    EXPECT_TRUE(watcher.trayPresent());
}

// No server is expected at this display number. The constructor has to come through the failed
// connection without throwing, and the watcher then answers false.
TEST(TrayHostWatcherTest, WithoutADisplaySeesNoTray) {
    TrayHostWatcher watcher(":9999");
    EXPECT_FALSE(watcher.trayPresent());
}

class ArrivingTrayItemTest : public TrayMenuFixture {
protected:
    // Declared first, so the server runs before the watcher and the host connect to it, and stops
    // after both are gone.
    XvfbFixture display;
    TrayHostWatcher watcher{display.displayName()};
    ArrivingTrayHost host{display.displayName()};
};

TEST_F(ArrivingTrayItemTest, TheIconGoesIntoATrayHostThatArrivesLaterAndTheMenuLeavesTheBar) {
    makeState();
    // Must come before makeItem, which copies this pointer into the item's options; set later, the
    // item would know of no watcher.
    trayWatcher = &watcher;
    RecorderStatusItem& tray = makeItem(false);
    QMenuBar bar;
    tray.fillMenuBar(bar);
    // The starting count that the 2 further down is measured against: one menu, the tray's, has to
    // go.
    ASSERT_EQ(bar.actions().size(), 3);
    EXPECT_FALSE(tray.trayIcon().isVisible());
    host.arrive();
    ASSERT_TRUE(processEventsUntil([&] { return tray.isInTray(); }, 20000));
    EXPECT_TRUE(tray.trayIcon().isVisible());
    ASSERT_EQ(bar.actions().size(), 2);
    // File is now in front, so the menu that left is the one that stood before it.
    EXPECT_EQ(bar.actions().front()->text(), QString::fromUtf8(RecorderStatusItem::kFileMenuTitle));
    EXPECT_EQ(tray.trayIcon().contextMenu(), &tray.menu());
}

// Covers an item made after the arrival, when no new signal is due: makeItem passes trayAvailable
// as false and no events run before isInTray is read, so the item must ask the watcher for its
// present state.
TEST_F(ArrivingTrayItemTest, ATrayHostAlreadyThereWhenTheWatchBeginsIsTaken) {
    makeState();
    host.arrive();
    ASSERT_TRUE(processEventsUntil([&] { return watcher.trayPresent(); }, 20000));
    trayWatcher = &watcher;
    EXPECT_TRUE(makeItem(false).isInTray());
    // The same object that makeItem returned; the fixture keeps it in item.
    EXPECT_TRUE(item->trayIcon().isVisible());
}

class ArrivingTrayDelegateTest : public DelegateFixture {
protected:
    // The order matters here too: both other members need the server's display name.
    XvfbFixture display;
    TrayHostWatcher watcher{display.displayName()};
    ArrivingTrayHost host{display.displayName()};
};

TEST_F(ArrivingTrayDelegateTest, TheNoTrayWindowLosesTheTrayMenuAndItsWordOnceTheIconIsInTheTray) {
    trayAvailable = false;
    trayWatcher = &watcher;
    AppDelegate& delegate = makeDelegate();
    ASSERT_NE(delegate.mainWindow(), nullptr);
    // Makes sure the message was there to begin with; otherwise the empty one expected later would
    // prove nothing.
    ASSERT_EQ(delegate.state().message.value(), AppDelegate::kNoTrayMessage);
    host.arrive();
    ASSERT_TRUE(processEventsUntil([&] { return delegate.statusItem()->isInTray(); }, 20000));
    EXPECT_EQ(delegate.state().message.value(), "");
    const QList<QAction*> menus = delegate.mainWindow()->menuBar()->actions();
    // front() on an empty list is undefined, so the test stops here if the bar has no menus.
    ASSERT_FALSE(menus.isEmpty());
    EXPECT_NE(menus.front()->text(), QString::fromUtf8(RecorderStatusItem::kTrayMenuTitle));
    EXPECT_TRUE(delegate.mainWindow()->isVisible()) << "the window the user has stays";
    // Closing the window now leaves the application in the tray.
    EXPECT_TRUE(delegate.mainWindow()->close());
    EXPECT_TRUE(exitLoopCalls.empty());
    // Compares the last "app" entry, so anything logged there after the arrival, even by the close
    // above, fails the test.
    EXPECT_EQ(logs->messages("app").back(), "A tray host arrived; the tray item is in the tray");
}

// The message is replaced before the host arrives, so the state no longer holds kNoTrayMessage.
// Clearing the message without comparing it first would pass the test above and fail this one.
TEST_F(ArrivingTrayDelegateTest, AnotherMessageIsNotTakenAway) {
    trayAvailable = false;
    trayWatcher = &watcher;
    AppDelegate& delegate = makeDelegate();
    delegate.state().message = "Clip saved.";
    host.arrive();
    ASSERT_TRUE(processEventsUntil([&] { return delegate.statusItem()->isInTray(); }, 20000));
    EXPECT_EQ(delegate.state().message.value(), "Clip saved.");
}

} // namespace
