// The capture shortcut on the test's own X server, pressed with xdotool.

#include "ZelvorApp/AppPrinters.hpp"
#include "ZelvorApp/Shortcut/GlobalHotKey.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"
#include "ZelvorPlatform/X11/X11HotKeyGrabber.hpp"
#include "Support/XvfbFixture.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

using namespace zelvor;
using zelvor::testing::XvfbFixture;

namespace {

// Runs GlobalHotKey with the real X11 grabber against a private X server, where xdotool plays the
// user. A press travels from the server to the grabber, is posted to the manual queue and raises
// captures once the test runs that queue. Key and layout changes arrive on their own time, so the
// tests wait for a count or poll for a result instead of checking at once.
constexpr std::uint32_t kChord = CaptureShortcut::kControl | CaptureShortcut::kOption | CaptureShortcut::kCommand;

class GlobalHotKeyX11Test : public ::testing::Test {
protected:
    // The hot key is built in the body, when the members are ready: the grabber needs the running
    // server's display name.
    GlobalHotKeyX11Test() {
        hotKey = std::make_unique<GlobalHotKey>(GlobalHotKey::Options{
            defaults, "captureShortcut.v1", std::make_unique<X11HotKeyGrabber>(xvfb.displayName()), main.ref()});
        hotKey->action = [this] { ++captures; };
    }

    // The ASSERT returns from this helper alone, so a failed xdotool marks the test as failed but
    // the test body goes on.
    void press(const std::string& keys) { ASSERT_EQ(xvfb.run({"xdotool", "key", keys}), 0); }
    // Succeeds at count or more, so a test that needs an exact number drains the queue and
    // compares captures afterwards.
    bool waitForCaptures(int count) {
        return main.runUntil([&] { return captures >= count; });
    }

    XvfbFixture xvfb;
    test::TemporaryTree tree;
    UserDefaults defaults{tree.root() / "defaults.json"};
    ManualQueue main;
    // Declared after the server, store and queue, so it is destroyed before them and can still use
    // them while it shuts down.
    std::unique_ptr<GlobalHotKey> hotKey;
    int captures = 0;
};

TEST_F(GlobalHotKeyX11Test, EveryPressOfTheDefaultShortcutSavesOneClipEvenWhenHeld) {
    ASSERT_TRUE(hotKey->isInForce());
    EXPECT_EQ(hotKey->displayName(*hotKey->shortcut().value()), "Ctrl+Alt+Super+F");
    press("ctrl+alt+super+f");
    ASSERT_TRUE(waitForCaptures(1));
    // Held long enough for the server to repeat it many times.
    ASSERT_EQ(xvfb.run({"xset", "r", "rate", "20", "50"}), 0);
    // With a 20 ms delay and 50 repeats a second, holding for 0.3 s gives about 14 repeats, yet it
    // must count as one press: 1 before, 1 held and 1 after make 3.
    ASSERT_EQ(xvfb.run({"xdotool", "keydown", "ctrl+alt+super+f", "sleep", "0.3", "keyup", "ctrl+alt+super+f"}), 0);
    press("ctrl+alt+super+f");
    ASSERT_TRUE(waitForCaptures(3));
    main.runUntilIdle();
    EXPECT_EQ(captures, 3);
}

// X refuses a key and modifier combination that another client has grabbed. The checked request
// waits for the server's answer, so the other client surely holds the combination before
// setShortcut tries it.
TEST_F(GlobalHotKeyX11Test, ACombinationAnotherClientHoldsIsRefusedAndThePreviousShortcutStays) {
    xcb_connection_t* other = xcb_connect(xvfb.displayName().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const std::uint16_t ctrlAltSuper = hot_key_modifier::kControl | hot_key_modifier::kAlt | hot_key_modifier::kSuper;
    // G is keycode 42 in the server's keymap.
    ASSERT_EQ(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, ctrlAltSuper, 42, XCB_GRAB_MODE_ASYNC,
                                                            XCB_GRAB_MODE_ASYNC)),
              nullptr);
    try {
        hotKey->setShortcut(CaptureShortcut{5, kChord});
        FAIL() << "a combination another client holds was taken";
    } catch (const ShortcutError& error) {
        EXPECT_EQ(error.kind(), ShortcutError::Kind::registration);
        EXPECT_EQ(error.status(), hot_key_status::kBadAccess);
    }
    EXPECT_EQ(hotKey->lastError().value(), "That shortcut is unavailable. Your previous shortcut is unchanged.");
    EXPECT_EQ(hotKey->shortcut().value(), CaptureShortcut::defaultShortcut());
    // The default was in force unsaved, and the failed change must not write anything either.
    EXPECT_FALSE(defaults.contains("captureShortcut.v1"));
    press("ctrl+alt+super+f");
    EXPECT_TRUE(waitForCaptures(1));
    xcb_disconnect(other);
}

// The old combination is pressed first, so if it were still grabbed its capture would add to the
// count beside that of the new one.
TEST_F(GlobalHotKeyX11Test, AChangedShortcutFiresAndTheOldOneNoLonger) {
    hotKey->setShortcut(CaptureShortcut{122, CaptureShortcut::kCommand | CaptureShortcut::kShift});
    EXPECT_EQ(hotKey->displayName(*hotKey->shortcut().value()), "Ctrl+Shift+F1");
    press("ctrl+alt+super+f");
    press("ctrl+shift+F1");
    ASSERT_TRUE(waitForCaptures(1));
    main.runUntilIdle();
    EXPECT_EQ(captures, 1);
}

// The shortcut names a key position, so its grab has to move when the keymap gives that key
// another keycode. The hot key learns of the change some time later, so the press is repeated, up
// to 200 times with a 0.05 s wait.
TEST_F(GlobalHotKeyX11Test, TheShortcutFollowsAKeymapChange) {
    hotKey->setShortcut(CaptureShortcut{126, kChord});
    press("ctrl+alt+super+Up");
    ASSERT_TRUE(waitForCaptures(1));
    // The Up arrow moves to another keycode.
    ASSERT_EQ(xvfb.run({"setxkbmap", "-keycodes", "xfree86"}), 0);
    bool followed = false;
    for (int attempt = 0; attempt < 200 && !followed; ++attempt) {
        press("ctrl+alt+super+Up");
        followed = main.runUntil([&] { return captures >= 2; }, 0.05);
    }
    EXPECT_TRUE(followed);
}

// Key code 16 is a position: it types Y at first and Z on the German layout. The loop polls for
// about two seconds and does not run the queue, so the new name has to appear without it.
TEST_F(GlobalHotKeyX11Test, KeysAreShownWithTheCurrentLayoutsCharacter) {
    const CaptureShortcut yPosition{16, CaptureShortcut::kCommand};
    EXPECT_EQ(hotKey->displayName(yPosition), "Ctrl+Y");
    ASSERT_EQ(xvfb.run({"setxkbmap", "de"}), 0);
    bool followed = false;
    for (int attempt = 0; attempt < 2000 && !followed; ++attempt) {
        followed = hotKey->displayName(yPosition) == "Ctrl+Z";
        if (!followed) usleep(1000);
    }
    EXPECT_TRUE(followed);
}

} // namespace
