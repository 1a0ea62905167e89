// The updater's messages as windows: what they say, their buttons, and the
// answer handed back to the updater model.

#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/Updates/UpdateDialogs.hpp"
#include "ZelvorApp/Updates/MacUpdater.hpp"
#include "ZelvorPlatform/Base/BuildInfo.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// An automatic check found version 2.0 and left it undownloaded.
void findVersion2(MacUpdater& updater) {
    // Plays a whole check by hand, from permission through the find to the end of the cycle, with
    // no real updater behind the model. Afterwards the model knows of version 2.0, and no message
    // is open.
    updater.updaterMayCheckForUpdates();
    updater.updaterDidFindValidUpdate(UpdateItem{"2.0", 2, "https://updates.example/2.0.tar.gz", 10, {}});
    updater.updaterDidFinishUpdateCycle();
}

// The tests look titles up in this list instead of by position, so the order of the buttons
// doesn't matter.
QStringList buttonTitles(const QMessageBox& box) {
    QStringList titles;
    for (QAbstractButton* button : box.buttons()) titles << button->text();
    return titles;
}

TEST(UpdateDialogs, AFoundUpdateIsOfferedWithItsVersionAndLaterLeavesItForTheMenus) {
    MacUpdater updater{[] { return true; }, [](MacUpdateEvent) {}, MacUpdater::Options{}};
    UpdateDialogs dialogs(updater);
    findVersion2(updater);
    EXPECT_EQ(dialogs.shown(), nullptr) << "an automatic check shows no window";

    updater.offerAvailableUpdate();
    QMessageBox* box = dialogs.shown();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return box->isVisible(); }, 5000));
    EXPECT_EQ(box->text(), "Zelvornic 2.0 is available");
    // Built from the running build's own version, so the expected text keeps up when that number
    // changes.
    EXPECT_EQ(box->informativeText(),
              QString::fromStdString(std::string("You have version ") + build::kShortVersion +
                                     ". Zelvornic quits to install it, then opens again."));
    EXPECT_TRUE(buttonTitles(*box).contains("Install and Relaunch"));
    EXPECT_TRUE(buttonTitles(*box).contains("Later"));
    EXPECT_EQ(box->defaultButton()->text(), "Install and Relaunch");
    // Saves a picture in each palette for people to look at; nothing is compared here.
    for (const bool dark : {false, true}) {
        box->setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        saveScreenshot(*box, dark ? "update-available-dark" : "update-available-light");
    }

    // Clicks the button found by its text, so the answer takes the same path as a user's click.
    for (QAbstractButton* button : box->buttons())
        if (button->text() == "Later") button->click();
    ASSERT_TRUE(processEventsUntil([&] { return dialogs.shown() == nullptr; }, 5000));
    // Later ends the message but not the find: availableVersion keeps "2.0", so the update can be
    // offered again.
    EXPECT_EQ(updater.message().value(), std::nullopt);
    EXPECT_EQ(updater.availableVersion().value(), "2.0");
}

TEST(UpdateDialogs, AMessageThatGoesAwayClosesItsWindowWithoutAnAnswer) {
    MacUpdater updater{[] { return true; }, [](MacUpdateEvent) {}, MacUpdater::Options{}};
    UpdateDialogs dialogs(updater);
    findVersion2(updater);
    updater.offerAvailableUpdate();
    // A QPointer turns null if the box is deleted, which lets the wait at the end accept a box
    // that is gone as well as one merely hidden.
    QPointer<QMessageBox> box = dialogs.shown();
    ASSERT_TRUE(box);
    // Answers through the model and not through a button, so the dialogs have to notice by
    // themselves that the message ended.
    updater.answerMessage(1); // answered elsewhere
    // Holds at once, before any events run, while the window itself may take until the wait below
    // to disappear.
    EXPECT_EQ(dialogs.shown(), nullptr);
    // isNull is tested first, so a deleted box is never dereferenced.
    ASSERT_TRUE(processEventsUntil([&] { return box.isNull() || !box->isVisible(); }, 5000));
}

} // namespace
