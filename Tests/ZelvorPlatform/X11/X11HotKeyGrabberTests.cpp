// System-wide key grabs on the test's own X server, pressed with xdotool.

#include "ZelvorPlatform/AsyncTestSupport.hpp"
#include "ZelvorPlatform/Eventually.hpp"
#include "ZelvorPlatform/X11/X11HotKeyGrabber.hpp"
#include "Support/XvfbFixture.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

using namespace zelvor;
using zelvor::testing::XvfbFixture;
namespace mod = hot_key_modifier;

namespace {

// Presses real key chords with xdotool on a private Xvfb server and checks which registration ids
// the grabber reports. The fixture starts the server, connects the grabber to it and collects the
// reported ids in a handover that the test reads. Tests about reports grab, press, then call
// pressesUntilMarker, which ends the sequence with one more chord so that a missing report can be
// checked without a fixed wait. The others check status codes, changes of keymap and the naming of
// keys.
const KeyCombination kCtrlAltSuperF{"AC04", mod::kControl | mod::kAlt | mod::kSuper};
const KeyCombination kCtrlAltSuperG{"AC05", mod::kControl | mod::kAlt | mod::kSuper};
// Pressed last in a test: once it is reported, every earlier press has been.
const KeyCombination kMarker{"AC06", mod::kControl | mod::kAlt | mod::kSuper};
// Must differ from the ids the tests register, here 1 to 8, because the wait ends as soon as the
// latest id equals it.
constexpr std::uint32_t kMarkerID = 999;

class X11HotKeyGrabberTest : public ::testing::Test {
protected:
    X11HotKeyGrabberTest() : grabber(xvfb.displayName()) {
        grabber.setPressHandler([this](std::uint32_t id) { presses.push(id); });
    }

    // The presses reported before the marker.
    std::vector<std::uint32_t> pressesUntilMarker() {
        // EXPECT rather than ASSERT here, because a fatal assertion returns without a value and so
        // needs a void function.
        EXPECT_EQ(grabber.grab(kMarkerID, kMarker), hot_key_status::kOk);
        EXPECT_EQ(xvfb.run({"xdotool", "key", "ctrl+alt+super+h"}), 0);
        EXPECT_TRUE(presses.waitForLatest([](std::uint32_t id) { return id == kMarkerID; }));
        auto values = presses.values();
        values.pop_back();
        return values;
    }

    // Members are built in this order and destroyed in reverse, so the server is up before the
    // grabber connects and outlives it.
    XvfbFixture xvfb;
    // Before the grabber, so its thread has been joined when this goes.
    test::Handover<std::uint32_t> presses;
    X11HotKeyGrabber grabber;
};

TEST_F(X11HotKeyGrabberTest, APressOfTheCombinationIsReportedOnceWithItsRegistration) {
    ASSERT_EQ(grabber.status(), hot_key_status::kOk);
    ASSERT_EQ(grabber.grab(7, kCtrlAltSuperF), hot_key_status::kOk);
    ASSERT_EQ(xvfb.run({"xdotool", "key", "ctrl+alt+super+f"}), 0);
    EXPECT_EQ(pressesUntilMarker(), (std::vector<std::uint32_t>{7}));
}

TEST_F(X11HotKeyGrabberTest, APressCountsWhateverTheLockKeysSay) {
    ASSERT_EQ(grabber.grab(7, kCtrlAltSuperF), hot_key_status::kOk);
    // X counts Caps Lock and Num Lock as modifiers, so a grab on the bare combination alone would
    // miss this press. Both are tapped again afterwards, which leaves them off for the marker.
    ASSERT_EQ(xvfb.run({"xdotool", "key", "Caps_Lock", "Num_Lock", "ctrl+alt+super+f", "Caps_Lock", "Num_Lock"}), 0);
    EXPECT_EQ(pressesUntilMarker(), (std::vector<std::uint32_t>{7}));
}

TEST_F(X11HotKeyGrabberTest, AHeldKeyIsOnePressNotOneARepeat) {
    ASSERT_EQ(grabber.grab(7, kCtrlAltSuperF), hot_key_status::kOk);
    // The server repeats a held key after 20 ms, 50 times a second.
    ASSERT_EQ(xvfb.run({"xset", "r", "rate", "20", "50"}), 0);
    // Held for 300 ms with repeats every 20 ms, the key yields around a dozen repeats that must
    // not be reported.
    ASSERT_EQ(xvfb.run({"xdotool", "keydown", "ctrl+alt+super+f", "sleep", "0.3", "keyup", "ctrl+alt+super+f"}), 0);
    ASSERT_EQ(xvfb.run({"xdotool", "key", "ctrl+alt+super+f"}), 0);
    // The second 7 comes from the separate press, so letting go of the key makes it count again.
    EXPECT_EQ(pressesUntilMarker(), (std::vector<std::uint32_t>{7, 7}));
}

TEST_F(X11HotKeyGrabberTest, OtherModifiersAndReleasedRegistrationsAreNotReported) {
    ASSERT_EQ(grabber.grab(7, kCtrlAltSuperF), hot_key_status::kOk);
    // One chord lacks Super and the other adds Shift: the modifiers must match exactly, neither
    // fewer nor more.
    ASSERT_EQ(xvfb.run({"xdotool", "key", "ctrl+alt+f", "ctrl+alt+super+shift+f"}), 0);
    ASSERT_EQ(grabber.release(7), hot_key_status::kOk);
    ASSERT_EQ(xvfb.run({"xdotool", "key", "ctrl+alt+super+f"}), 0);
    EXPECT_TRUE(pressesUntilMarker().empty());
}

TEST_F(X11HotKeyGrabberTest, ReleasingAnEarlierRegistrationOfTheSameCombinationKeepsTheGrab) {
    ASSERT_EQ(grabber.grab(1, kCtrlAltSuperF), hot_key_status::kOk);
    ASSERT_EQ(grabber.grab(2, kCtrlAltSuperF), hot_key_status::kOk);
    ASSERT_EQ(grabber.release(1), hot_key_status::kOk);
    ASSERT_EQ(xvfb.run({"xdotool", "key", "ctrl+alt+super+f"}), 0);
    ASSERT_EQ(grabber.release(2), hot_key_status::kOk);
    ASSERT_EQ(xvfb.run({"xdotool", "key", "ctrl+alt+super+f"}), 0);
    // The press between the two releases reports 2, and the one after both reports nothing. If
    // releasing 1 dropped the shared grab, the list would be empty.
    EXPECT_EQ(pressesUntilMarker(), (std::vector<std::uint32_t>{2}));
}

TEST_F(X11HotKeyGrabberTest, ACombinationAnotherClientHoldsIsRefusedWithBadAccess) {
    xcb_connection_t* other = xcb_connect(xvfb.displayName().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    // G is keycode 42 in the server's evdev keymap.
    ASSERT_EQ(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, kCtrlAltSuperG.modifiers, 42,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
              nullptr);
    // The server allows one client at a time to grab a given key and modifiers, and answers the
    // second with BadAccess.
    EXPECT_EQ(grabber.grab(3, kCtrlAltSuperG), hot_key_status::kBadAccess);
    // Released with a round trip: a disconnect is handled by the server in its
    // own time, after which the next grab could still find the key held.
    ASSERT_EQ(xcb_request_check(other, xcb_ungrab_key_checked(other, 42, root, kCtrlAltSuperG.modifiers)), nullptr);
    xcb_disconnect(other);
    EXPECT_EQ(grabber.grab(4, kCtrlAltSuperG), hot_key_status::kOk);
}

TEST_F(X11HotKeyGrabberTest, AKeyTheKeymapLacksIsRefused) {
    EXPECT_EQ(grabber.grab(5, KeyCombination{"ZZZZ", mod::kControl}), hot_key_status::kKeyNotInKeymap);
}

TEST_F(X11HotKeyGrabberTest, AGrabFollowsItsKeyToANewKeycode) {
    const KeyCombination up{"UP", mod::kControl | mod::kAlt | mod::kSuper};
    ASSERT_EQ(grabber.grab(8, up), hot_key_status::kOk);
    ASSERT_EQ(xvfb.run({"xdotool", "key", "ctrl+alt+super+Up"}), 0);
    // Waits for the first report, so that a second one can only come from a press after the keymap
    // changes.
    ASSERT_TRUE(presses.waitForLatest([](std::uint32_t id) { return id == 8; }));
    // The Up arrow moves from keycode 111 to 98.
    ASSERT_EQ(xvfb.run({"setxkbmap", "-keycodes", "xfree86"}), 0);
    // The grabber learns of the new keymap in its own time and a press before then may be lost, so
    // each try presses again.
    EXPECT_TRUE(zelvor::testing::eventually([&] {
        xvfb.run({"xdotool", "key", "ctrl+alt+super+Up"});
        return presses.values().size() >= 2;
    }));
    EXPECT_EQ(presses.values().back(), 8u);
}

TEST_F(X11HotKeyGrabberTest, KeysAreNamedByTheirCharacterInTheCurrentLayout) {
    EXPECT_EQ(grabber.keyCharacter("AC04"), "F");
    EXPECT_EQ(grabber.keyCharacter("AE01"), "1");
    EXPECT_EQ(grabber.keyCharacter("AB10"), "/");
    // Return and Escape produce control characters, which do not count as a name.
    EXPECT_EQ(grabber.keyCharacter("RTRN"), std::nullopt);
    EXPECT_EQ(grabber.keyCharacter("ESC"), std::nullopt);
    EXPECT_EQ(grabber.keyCharacter("ZZZZ"), std::nullopt);
    ASSERT_EQ(xvfb.run({"setxkbmap", "de"}), 0);
    // German layouts swap Y and Z, so this key changes from Y to Z. Once it has, the new layout is
    // in place and the next check needs no wait.
    EXPECT_TRUE(zelvor::testing::eventually([&] { return grabber.keyCharacter("AD06") == "Z"; }));
    EXPECT_EQ(grabber.keyCharacter("AC10"), "Ö");
}

TEST_F(X11HotKeyGrabberTest, KeycodesAreNamedByTheServersCurrentKeymap) {
    EXPECT_EQ(grabber.keyName(41), "AC04");
    EXPECT_EQ(grabber.keyName(111), "UP");
    // X keycodes run from 8 to 255, so 0 and 1000 lie outside on either side.
    EXPECT_EQ(grabber.keyName(0), std::nullopt);
    EXPECT_EQ(grabber.keyName(1000), std::nullopt);
    ASSERT_EQ(xvfb.run({"setxkbmap", "-keycodes", "xfree86"}), 0);
    EXPECT_TRUE(zelvor::testing::eventually([&] { return grabber.keyName(98) == "UP"; }));
    EXPECT_EQ(grabber.keyName(111), "PRSC");
}

TEST(X11HotKeyGrabber, WithoutADisplayNothingCanBeGrabbed) {
    // Construction does not throw without a server; the failure shows in the status and in each
    // later call.
    X11HotKeyGrabber grabber(":4199");
    EXPECT_EQ(grabber.status(), hot_key_status::kNoDisplay);
    EXPECT_EQ(grabber.grab(1, kCtrlAltSuperF), hot_key_status::kNoDisplay);
    EXPECT_EQ(grabber.keyCharacter("AC04"), std::nullopt);
    EXPECT_EQ(grabber.keyName(41), std::nullopt);
}

} // namespace
