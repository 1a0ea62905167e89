// The screen picker over a real X server with RandR: its names come from
// the display (the output's name, a monitor's EDID name), it follows the
// outputs going off and on, and a choice asks the recorder to switch.

#include "ZelvornicDesktop/Async/QtMainExecutor.hpp"
#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/Screens/RecorderDisplayPicker.hpp"
#include "ZelvornicDesktop/Screens/X11DisplayDirectory.hpp"
#include "ZelvorCore/Recording/CaptureController.hpp"
#include "Support/XvfbFixture.hpp"

#include <QComboBox>
#include <QLabel>

#include <array>
#include <cstring>
#include <xcb/randr.h>

using namespace zelvor;
using zelvor::testing::processEventsUntil;
using zelvor::testing::saveScreenshot;

namespace {

// An EDID base block naming its monitor, as a monitor reports it.
std::array<std::uint8_t, 128> edidNaming(const std::string& name) {
    // The braces zero the whole block, so the bytes not written below are zero.
    std::array<std::uint8_t, 128> edid{};
    const std::uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::memcpy(edid.data(), header, 8);
    std::uint8_t* descriptor = edid.data() + 72; // the second descriptor
    descriptor[3] = 0xfc;
    // The text field holds 13 bytes and is filled with spaces before the name goes in. A longer
    // name is cut at 13 and gets no line end; a shorter one is closed by a newline. "DELL U2720Q"
    // has 11 characters, so the newline follows at offset 16 of the descriptor and one space
    // remains.
    std::memset(descriptor + 5, ' ', 13);
    std::memcpy(descriptor + 5, name.data(), std::min<std::size_t>(name.size(), 13));
    if (name.size() < 13) descriptor[5 + name.size()] = '\n';
    return edid;
}

// Sets the EDID property of the server's first output, as its monitor would.
void setEdid(const std::string& display, const std::array<std::uint8_t, 128>& edid) {
    // Uses a connection of its own, so the change comes from outside the picker, as far as its
    // directory can tell.
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* resources =
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, screen->root), nullptr);
    // The output list lies inside the reply, so the id is copied out before the reply is freed.
    const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
    // The zero asks the server to create the atom if it does not exist yet, and 4 is the length of
    // the name.
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 4, "EDID"), nullptr);
    xcb_randr_change_output_property(c, output, atom->atom, XCB_ATOM_INTEGER, 8, XCB_PROP_MODE_REPLACE, 128,
                                     edid.data());
    // Requests are buffered and the change sends no reply to wait for. Asking for the input focus
    // and waiting for the answer makes sure that the server has handled the change before the
    // connection closes. The replies are the caller's to free.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    free(atom);
    free(resources);
    xcb_disconnect(c);
}

// The members are declared in the order they depend on each other: the directory connects to the
// server, and the picker refers to the recorder, the directory and the executor. Destruction runs
// backwards, so the picker goes first and the server last.
class RecorderDisplayPickerTest : public ::testing::Test {
protected:
    // Called by the test and not during set-up, since one test needs a view over a directory of
    // its own.
    RecorderDisplayPicker& makePicker() {
        picker = std::make_unique<RecorderDisplayPicker>(recorder, displays, main.ref());
        picker->resize(420, 120);
        picker->show();
        return *picker;
    }
    QComboBox& combo() { return *picker->findChild<QComboBox*>(RecorderDisplayPicker::kPickerName); }
    QStringList entries() {
        QStringList texts;
        for (int i = 0; i < combo().count(); ++i) texts << combo().itemText(i);
        return texts;
    }
    QLabel& reconnect() { return *picker->findChild<QLabel*>(RecorderDisplayPicker::kReconnectName); }

    zelvor::testing::XvfbFixture xvfb;
    QtMainExecutor main;
    CaptureController recorder{main, CaptureConfiguration::applicationDefault(), CaptureController::Dependencies{}};
    X11DisplayDirectory displays{xvfb.displayName()};
    std::unique_ptr<RecorderDisplayPicker> picker;
};

// The server's output is called "screen", and the picker adds "(main)" to the main display. With
// no display selected, currentName falls back to the main one.
TEST_F(RecorderDisplayPickerTest, NamesTheServersOutputAsTheDisplayNamesItAndMarksTheMainOne) {
    makePicker();
    const DisplayList list = displays.displays();
    ASSERT_EQ(picker->choices().size(), 1u);
    EXPECT_EQ(picker->choices()[0].id, list.mainDisplayID);
    EXPECT_EQ(picker->choices()[0].name, "screen (main)");
    EXPECT_EQ(entries(), (QStringList{"screen (main)"}));
    EXPECT_EQ(combo().currentText(), QStringLiteral("screen (main)"));
    EXPECT_FALSE(picker->selectedIsMissing());
    EXPECT_TRUE(reconnect().isHidden());
    EXPECT_EQ(picker->findChild<QLabel*>(RecorderDisplayPicker::kStatusName)->text(), QStringLiteral("Rewind paused"));
    EXPECT_EQ(RecorderDisplayChoice::currentName(std::nullopt, list), "screen (main)");
    saveScreenshot(*picker, "screen-picker");
}

// The name is written before the second directory is made, so that this directory finds it when it
// first reads the outputs. The fixture's own directory is older than the change and is not used
// here.
TEST_F(RecorderDisplayPickerTest, AMonitorsEdidNameIsTheNameShown) {
    setEdid(xvfb.displayName(), edidNaming("DELL U2720Q"));
    X11DisplayDirectory withMonitor(xvfb.displayName());
    RecorderDisplayPicker view(recorder, withMonitor, main.ref());
    view.show();
    ASSERT_EQ(view.choices().size(), 1u);
    EXPECT_EQ(view.choices()[0].name, "DELL U2720Q (main)");
}

TEST_F(RecorderDisplayPickerTest, FollowsTheDisplaysChangesWithoutBeingShownAgain) {
    makePicker();
    setEdid(xvfb.displayName(), edidNaming("LG UltraFine"));
    // A mode change is a RandR change the picker hears of.
    ASSERT_EQ(xvfb.run({"xrandr", "--newmode", "1280x720", "74.25", "1280", "1390", "1430", "1650", "720", "725",
                        "730", "750"}),
              0);
    // The new mode has to be attached to the output before the output can switch to it. The switch
    // is noticed through events, so the entries are polled below instead of being read at once.
    ASSERT_EQ(xvfb.run({"xrandr", "--addmode", "screen", "1280x720"}), 0);
    ASSERT_EQ(xvfb.run({"xrandr", "--output", "screen", "--mode", "1280x720"}), 0);
    ASSERT_TRUE(processEventsUntil([&] { return entries() == QStringList{"LG UltraFine (main)"}; }));
    EXPECT_EQ(combo().currentText(), QStringLiteral("LG UltraFine (main)"));
}

TEST_F(RecorderDisplayPickerTest, ARecordedDisplayThatIsNotListedIsShownUnavailableUntilAnotherIsChosen) {
    makePicker();
    const std::uint32_t listed = picker->choices().at(0).id;
    // An id that the single listed screen does not have, so the recorder's choice cannot be found
    // in the list.
    const std::uint32_t unplugged = listed + 1000;
    spawn(main, [this, unplugged] { return recorder.selectDisplay(unplugged); });
    ASSERT_TRUE(processEventsUntil([&] { return recorder.selectedDisplayID().value() == unplugged; }));
    EXPECT_TRUE(picker->selectedIsMissing());
    EXPECT_EQ(entries(), (QStringList{"Selected screen unavailable", "screen (main)"}));
    EXPECT_EQ(combo().currentText(), QStringLiteral("Selected screen unavailable"));
    EXPECT_FALSE(reconnect().isHidden());
    EXPECT_EQ(RecorderDisplayChoice::currentName(unplugged, displays.displays()), "Selected screen unavailable");
    saveScreenshot(*picker, "screen-picker-unavailable");

    // The unavailable entry takes index 0, which puts the real screen at 1. Once the recorder has
    // switched, the extra entry and the reconnect hint go away.
    combo().activated(1);
    ASSERT_TRUE(processEventsUntil([&] { return recorder.selectedDisplayID().value() == listed; }));
    EXPECT_EQ(entries(), (QStringList{"screen (main)"}));
    EXPECT_TRUE(reconnect().isHidden());
}

TEST_F(RecorderDisplayPickerTest, ChoosingAScreenAsksTheRecorderToRecordIt) {
    makePicker();
    const std::uint32_t id = picker->choices().at(0).id;
    // The one screen is already current, and Qt raises activated for a user's choice even when the
    // index stays the same, so the signal is raised directly.
    combo().activated(0);
    ASSERT_TRUE(processEventsUntil([&] { return recorder.selectedDisplayID().value() == id; }));
    EXPECT_EQ(combo().currentText(), QStringLiteral("screen (main)"));
    EXPECT_FALSE(recorder.desiredRecording().value()); // not recording: it stays paused
}

} // namespace
