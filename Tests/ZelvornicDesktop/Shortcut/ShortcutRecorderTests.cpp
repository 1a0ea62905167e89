// The shortcut recorder control over the real hot key (its grabs scripted,
// or real on a test X server): the key events it records, cancels or passes
// on, the keymap it names keys by, when it records, its options menu and its
// error line.

#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/Shortcut/KeyNames.hpp"
#include "ZelvornicDesktop/Shortcut/ShortcutField.hpp"
#include "ZelvornicDesktop/Shortcut/ShortcutRecorder.hpp"
#include "ZelvorApp/FakeHotKeyGrabber.hpp"
#include "ZelvorApp/Shortcut/GlobalHotKey.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/AsyncTestSupport.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"
#include "ZelvorPlatform/X11/X11HotKeyGrabber.hpp"
#include "Support/XvfbFixture.hpp"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

using namespace zelvor;
using zelvor::testing::saveScreenshot;
using zelvor::testing::showActive;

namespace {

// X keycodes of the evdev set (the key's position).
constexpr quint32 kEscape = 9, kTab = 23, kF = 41, kG = 42, kP = 33, kLeftControl = 37, kF1 = 67, kVolumeUp = 123;

// Expected wherever a test changes nothing: the hot key starts on this shortcut, because the
// fixture's defaults file sits in a fresh temporary tree with nothing stored. The field shows it
// as Ctrl+Alt+Super+F.
const CaptureShortcut kDefault = CaptureShortcut::defaultShortcut();
const Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;

// Puts a recorder between two line edits, so focus has somewhere to go in both directions, and
// connects it to a GlobalHotKey whose grabs are answered by a fake. Key events go in through Qt
// with key(); presses of a grabbed shortcut go in through grabber->press() and need
// main.runUntilIdle() before their effect can be checked. The action only counts, so captures
// tells whether a press led to a capture.
class ShortcutRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is taken before the move below hands the fake to the hot key. It stays
        // usable just as long as hotKey lives.
        auto fake = std::make_unique<test::FakeHotKeyGrabber>();
        grabber = fake.get();
        // Refusals and key names are set before the hot key gets the grabber, so its very first
        // grab already meets them.
        grabber->refusedKeys = {{"AC05", hot_key_status::kBadAccess}}; // G is held by another application
        grabber->keyNames = xkbKeyNameOfKeycode; // a server with evdev's keycodes
        hotKey = std::make_unique<GlobalHotKey>(GlobalHotKey::Options{defaults, "captureShortcut.v1", std::move(fake), main.ref()});
        hotKey->action = [this] { ++captures; };
        auto* column = new QVBoxLayout(&window);
        before = new QLineEdit(&window);
        recorder = new ShortcutRecorder(*hotKey, &window);
        after = new QLineEdit(&window);
        column->addWidget(before);
        column->addWidget(recorder);
        column->addWidget(after);
        window.resize(360, 150);
    }

    ShortcutField& field() { return recorder->field(); }
    // Sends the press alone, without a release, since recording starts on the press. The point
    // (20, 15) lies inside the 225 by 30 field. sendEvent delivers at once and skips the window
    // system, so the press reaches the field even in a window that is not active.
    void click() {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 15), field().mapToGlobal(QPointF(20, 15)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&field(), &press);
    }
    // Delivers to the focused widget as Qt would, and falls back to the field when nothing has
    // focus. The scan code carries the key's position; the native virtual key and native modifiers
    // are 0 and the text is empty, so a recorder can't take the key from those.
    void key(int qtKey, Qt::KeyboardModifiers modifiers, quint32 scanCode, bool autoRepeat = false) {
        QKeyEvent event(QEvent::KeyPress, qtKey, modifiers, scanCode, 0, 0, QString(), autoRepeat);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : &field(), &event);
    }
    QString caption() { return recorder->captionLabel().text(); }

    // Declaration order matters from here on: members are destroyed in reverse, so the window and
    // its recorder go before the hot key they refer to, and the hot key goes before the queue, the
    // defaults and the tree.
    test::TemporaryTree tree;
    UserDefaults defaults{tree.root() / "defaults.json"};
    ManualQueue main;
    // Not owned; hotKey holds the fake.
    test::FakeHotKeyGrabber* grabber = nullptr;
    std::unique_ptr<GlobalHotKey> hotKey;
    int captures = 0;
    QWidget window;
    // This and the two widgets below are children of window, which deletes them.
    QLineEdit* before = nullptr;
    ShortcutRecorder* recorder = nullptr;
    QLineEdit* after = nullptr;
};

// Where the focus is after the key. The next control is the recorder's own options button, not the
// line edit after it; the previous one is the line edit before it.
enum class Focus { none, field, next, previous };

// One key event sent while recording, and the state expected after it. The Qt key and the scan
// code are given separately because the recorder takes the key's position from the scan code.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 scanCode;
    bool autoRepeat;
    std::optional<CaptureShortcut> shortcut; // afterwards
    bool recording;
    Focus focus;
    const char* error; // the line below the field; null: the hint
};

// GoogleTest finds this by the argument's namespace, so it must stay beside KeyCase. Without it a
// failure would dump the struct's bytes.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the fixture's own.
class ShortcutRecorderKeys : public ShortcutRecorderTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ShortcutRecorderKeys, RecordCancelOrPassTheFocusOn) {
    const KeyCase& c = GetParam();
    showActive(window);
    click();
    // Stops here if the click did not start recording. Otherwise a case such as Escape, which
    // expects the default shortcut and no recording, could pass without its key having done
    // anything.
    ASSERT_TRUE(field().isRecording());
    key(c.key, c.modifiers, c.scanCode, c.autoRepeat);
    EXPECT_EQ(hotKey->shortcut().value(), c.shortcut);
    EXPECT_EQ(field().isRecording(), c.recording);
    QWidget* focused = QApplication::focusWidget();
    switch (c.focus) {
    case Focus::none: EXPECT_EQ(focused, nullptr); break;
    case Focus::field: EXPECT_EQ(focused, &field()); break;
    case Focus::next: EXPECT_EQ(focused, &recorder->optionsButton()); break;
    case Focus::previous: EXPECT_EQ(focused, before); break;
    }
    EXPECT_EQ(caption(), QString::fromUtf8(c.error ? c.error : ShortcutRecorder::kHint));
    EXPECT_EQ(captures, 0);
}

// The messages are spelled out here and compared whole, while the hint is read from
// ShortcutRecorder::kHint. A change of wording in the recorder has to be repeated in these three.
const char* const kModifierMessage = "Include Command, Control, or Option with another key.";
const char* const kKeyMessage = "Choose a regular key or function key; Escape cancels.";
const char* const kUnavailable = "That shortcut is unavailable. Your previous shortcut is unchanged.";

// The modifiers change names on the way: Ctrl is stored as kCommand, Alt as kOption and Super as
// kControl. So Ctrl+Shift+F1 becomes key 122 with kCommand and kShift, and Super+Alt+P becomes key
// 35 with kControl and kOption. Tab moves the focus only when plain or with Shift; with Ctrl it is
// recorded as key 48. Escape cancels with Ctrl as well. A refused or ignored key leaves recording
// on. The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Events, ShortcutRecorderKeys,
    ::testing::Values(
        KeyCase{"CtrlShiftF1BecomesTheShortcut", Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier, kF1, false,
                CaptureShortcut{122, CaptureShortcut::kCommand | CaptureShortcut::kShift}, false, Focus::none, nullptr},
        KeyCase{"SuperAltPBecomesTheShortcutByTheKeysPosition", Qt::Key_P, Qt::MetaModifier | Qt::AltModifier, kP,
                false, CaptureShortcut{35, CaptureShortcut::kControl | CaptureShortcut::kOption}, false, Focus::none,
                nullptr},
        KeyCase{"EscapeCancelsAndKeepsTheShortcut", Qt::Key_Escape, Qt::NoModifier, kEscape, false, kDefault, false,
                Focus::none, nullptr},
        KeyCase{"CtrlEscapeCancelsToo", Qt::Key_Escape, Qt::ControlModifier, kEscape, false, kDefault, false,
                Focus::none, nullptr},
        KeyCase{"TabMovesToTheNextControl", Qt::Key_Tab, Qt::NoModifier, kTab, false, kDefault, false, Focus::next,
                nullptr},
        KeyCase{"ShiftTabMovesToThePreviousControl", Qt::Key_Backtab, Qt::ShiftModifier, kTab, false, kDefault, false,
                Focus::previous, nullptr},
        KeyCase{"CtrlTabIsAShortcutAttempt", Qt::Key_Tab, Qt::ControlModifier, kTab, false,
                CaptureShortcut{48, CaptureShortcut::kCommand}, false, Focus::none, nullptr},
        KeyCase{"ShiftAloneIsRefusedAndRecordingGoesOn", Qt::Key_F, Qt::ShiftModifier, kF, false, kDefault, true,
                Focus::field, kModifierMessage},
        KeyCase{"AHeldKeysRepeatIsIgnored", Qt::Key_F1, Qt::ControlModifier, kF1, true, kDefault, true, Focus::field,
                nullptr},
        KeyCase{"AModifierPressedAloneIsNoAttempt", Qt::Key_Control, Qt::ControlModifier, kLeftControl, false,
                kDefault, true, Focus::field, nullptr},
        KeyCase{"AKeyNoShortcutCanUseIsRefused", Qt::Key_VolumeUp, Qt::ControlModifier, kVolumeUp, false, kDefault,
                true, Focus::field, kKeyMessage}),
    [](const auto& info) { return std::string(info.param.name); });

// The fake refuses G, so the attempt fails at the grab and not at the recorder's own checks. The
// default must then be both the stored shortcut and the one in force. Recording goes on after the
// refusal, which is why F1 is sent without a second click.
TEST_F(ShortcutRecorderTest, ACombinationAnotherApplicationHoldsKeepsThePreviousShortcutWorking) {
    showActive(window);
    click();
    key(Qt::Key_G, kCtrlAlt, kG);
    EXPECT_EQ(hotKey->shortcut().value(), kDefault);
    EXPECT_TRUE(hotKey->isInForce());
    EXPECT_TRUE(field().isRecording());
    EXPECT_EQ(caption(), QString::fromUtf8(kUnavailable));
    saveScreenshot(window, "shortcut-recorder-error");
    key(Qt::Key_F1, Qt::ControlModifier, kF1); // a good one clears the error
    EXPECT_EQ(hotKey->shortcut().value(), (CaptureShortcut{122, CaptureShortcut::kCommand}));
    EXPECT_EQ(caption(), QString::fromUtf8(ShortcutRecorder::kHint));
}

// The text on show and the text for assistive technology differ while recording: the first ends in
// an ellipsis, the second doesn't. The hot key must hold a recording session at the same time.
TEST_F(ShortcutRecorderTest, ShowsTheShortcutAndWhileRecordingAsksForOne) {
    showActive(window);
    EXPECT_EQ(field().displayText(), QStringLiteral("Ctrl+Alt+Super+F"));
    EXPECT_EQ(field().accessibleValue(), QStringLiteral("Ctrl+Alt+Super+F"));
    EXPECT_EQ(field().accessibleName(), QStringLiteral("Capture shortcut"));
    EXPECT_EQ(field().size(), QSize(225, 30));
    saveScreenshot(window, "shortcut-recorder-idle");
    click();
    EXPECT_EQ(field().displayText(), QStringLiteral("Press shortcut…"));
    EXPECT_EQ(field().accessibleValue(), QStringLiteral("Press shortcut"));
    ASSERT_TRUE(hotKey->recordingSession());
    saveScreenshot(window, "shortcut-recorder-recording");
}

// The current shortcut stays grabbed during recording, so its press arrives through the grabber
// and not as a key event. It must count as choosing the same shortcut again: recording ends, the
// shortcut stays and no capture runs.
TEST_F(ShortcutRecorderTest, PressingTheCurrentShortcutWhileRecordingKeepsItWithoutACapture) {
    showActive(window);
    click();
    grabber->press(*hotKey->activeRegistrationID());
    main.runUntilIdle();
    EXPECT_EQ(captures, 0);
    EXPECT_FALSE(field().isRecording());
    EXPECT_EQ(hotKey->shortcut().value(), kDefault);
    EXPECT_FALSE(hotKey->recordingSession());
    grabber->press(*hotKey->activeRegistrationID()); // not recording: the capture runs again
    main.runUntilIdle();
    EXPECT_EQ(captures, 1);
}

// The same click is sent twice, first with another window active and then with this one, so only
// the activation can account for the different results.
TEST_F(ShortcutRecorderTest, AClickInAWindowThatIsNotActiveDoesNotRecord) {
    window.show();
    QWidget other;
    showActive(other);
    ASSERT_FALSE(window.isActiveWindow());
    click();
    EXPECT_FALSE(field().isRecording());
    showActive(window);
    click();
    EXPECT_TRUE(field().isRecording());
}

TEST_F(ShortcutRecorderTest, TheWindowGoingInactiveEndsRecording) {
    // Both sides are checked below: the field's own flag and the session on the hot key, which
    // would otherwise outlive the recording.
    showActive(window);
    click();
    ASSERT_TRUE(field().isRecording());
    QWidget other;
    showActive(other);
    EXPECT_FALSE(field().isRecording());
    EXPECT_FALSE(hotKey->recordingSession());
}

// The actions are triggered directly, without opening the menu, and both are tried after a click
// into the field. Remove leaves no shortcut at all, not the default, and turns itself off until
// Reset brings the default back.
TEST_F(ShortcutRecorderTest, RemovingAndResettingEndRecordingAndRemoveIsOffWithoutAShortcut) {
    showActive(window);
    click();
    recorder->removeAction().trigger();
    EXPECT_FALSE(field().isRecording());
    EXPECT_EQ(hotKey->shortcut().value(), std::nullopt);
    EXPECT_FALSE(recorder->removeAction().isEnabled());
    EXPECT_EQ(field().displayText(), QStringLiteral("Click to record"));
    EXPECT_EQ(field().accessibleValue(), QStringLiteral("None"));
    saveScreenshot(window, "shortcut-recorder-none");
    click();
    recorder->resetAction().trigger();
    EXPECT_FALSE(field().isRecording());
    EXPECT_EQ(hotKey->shortcut().value(), kDefault);
    EXPECT_TRUE(recorder->removeAction().isEnabled());
    EXPECT_EQ(recorder->optionsButton().accessibleName(), QStringLiteral("Shortcut options"));
}

// The window is never shown: textX() answers from the field's size and text alone. Centred in 120,
// a text wider than 104 would start left of 8, and the four modifiers together make one that wide.
TEST_F(ShortcutRecorderTest, AVeryLongTextStartsEightFromTheLeftEdgeInsteadOfCentred) {
    EXPECT_GT(field().textX(), 8); // "Ctrl+Alt+Super+F" fits, centred
    hotKey->setShortcut(CaptureShortcut{117, CaptureShortcut::kCommand | CaptureShortcut::kOption |
                                                 CaptureShortcut::kShift | CaptureShortcut::kControl});
    field().setFixedSize(120, 30);
    EXPECT_EQ(field().textX(), 8);
}

TEST_F(ShortcutRecorderTest, OnlyOneSessionAtATimeAndAnotherFieldsSessionIsLeftAlone) {
    showActive(window);
    click();
    ASSERT_TRUE(hotKey->recordingSession());
    // Stands in for a second field taking over the session while this one still believes it is
    // recording. When the focus then leaves, this field must stop but compare ids before clearing,
    // or it would end the other's session.
    hotKey->setRecordingSession(GlobalHotKey::RecordingSession{"another-field", {}});
    after->setFocus();
    EXPECT_FALSE(field().isRecording());
    ASSERT_TRUE(hotKey->recordingSession());
    EXPECT_EQ(hotKey->recordingSession()->id, "another-field");
}

// Keys named by the X server's keymap, not evdev's: under the xfree86
// keycode set, keycode 98 is Up (Katakana in evdev's) and 97 is Home.
TEST(ShortcutRecorderOnAServer, NamesTheKeyTheServersKeymapHasAtTheKeycodeAndGrabsThatKey) {
    // The keymap is switched before the grabber for this display is made. The key events below are
    // built by hand and sent straight to the field; only xdotool presses a key on the server.
    zelvor::testing::XvfbFixture xvfb;
    ASSERT_EQ(xvfb.run({"setxkbmap", "-keycodes", "xfree86"}), 0);
    test::TemporaryTree tree;
    UserDefaults defaults{tree.root() / "defaults.json"};
    ManualQueue main;
    GlobalHotKey hotKey(GlobalHotKey::Options{defaults, "captureShortcut.v1",
                                              std::make_unique<X11HotKeyGrabber>(xvfb.displayName()), main.ref()});
    int captures = 0;
    hotKey.action = [&] { ++captures; };
    // Declared after hotKey, so the recorder is gone before the hot key it refers to.
    QWidget window;
    auto* recorder = new ShortcutRecorder(hotKey, &window);
    showActive(window);
    struct Press {
        int key;
        quint32 scanCode;
        CaptureShortcut shortcut;
    };
    constexpr std::uint32_t kCommandOption = CaptureShortcut::kCommand | CaptureShortcut::kOption;
    // Scan code 98 must give key 126 and 97 must give 115, with Ctrl+Alt stored as kCommand and
    // kOption. Home comes last on purpose: it is the shortcut in force when xdotool presses
    // ctrl+alt+Home.
    for (const Press& press : {Press{Qt::Key_Up, 98, CaptureShortcut{126, kCommandOption}},
                               Press{Qt::Key_Home, 97, CaptureShortcut{115, kCommandOption}}}) {
        // Focus given for a mouse reason starts recording, as a click does. It works again in the
        // second round because a finished recording gives the focus up.
        recorder->field().setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(recorder->field().isRecording());
        QKeyEvent event(QEvent::KeyPress, press.key, kCtrlAlt, press.scanCode, 0, 0);
        QApplication::sendEvent(&recorder->field(), &event);
        EXPECT_EQ(hotKey.shortcut().value(), press.shortcut) << press.scanCode;
        EXPECT_EQ(recorder->captionLabel().text().toStdString(), ShortcutRecorder::kHint);
    }
    // The key recorded is the key the server grabs.
    ASSERT_EQ(xvfb.run({"xdotool", "key", "ctrl+alt+Home"}), 0);
    // The press comes back from the server in its own time, so the queue is drained on each try
    // until the action has run once.
    EXPECT_TRUE(zelvor::testing::eventually([&] {
        main.runUntilIdle();
        return captures == 1;
    }));
}

} // namespace
