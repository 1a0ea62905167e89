// The Qt desktop services: alerts answered programmatically, the clipboard
// read back, the save panel, the application's windows and the share menu.

#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/Platform/QtAlertPresenter.hpp"
#include "ZelvornicDesktop/Platform/QtApplicationWindows.hpp"
#include "ZelvornicDesktop/Platform/QtClipboard.hpp"
#include "ZelvornicDesktop/Platform/QtSavePanel.hpp"
#include "ZelvornicDesktop/Platform/QtSharePicker.hpp"
#include "ZelvorApp/FakeDesktopServices.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"

#include <QMainWindow>
#include <QWindow>
#include <QAbstractButton>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

using namespace zelvor;
using zelvor::testing::processEventsUntil;
using zelvor::testing::saveScreenshot;

namespace {

// Three buttons let an answer's index tell the middle one from the last: "Keep Working" is 1 and
// "Cancel" is 2. It asks for no text field, which the std::nullopt at the end says.
const Alert kQuitAlert{"Quit while the report is being written?",
                       "The report is still being prepared. Your clip stays on this computer.",
                       {"Quit", "Keep Working", "Cancel"},
                       std::nullopt};

// Matches the whole text and gives null when no button has it. The callers click the result at
// once, so a title must be spelt as in the alert's button list.
QAbstractButton* buttonTitled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == title) return button;
    return nullptr;
}

TEST(QtAlertPresenter, ShowsTheButtonsInTheGivenOrderAndAnswersWithTheClickedOnesIndex) {
    QtAlertPresenter alerts;
    QStringList shownOrder;
    QString message;
    // present() hands back the answer itself, so the box has to be read and answered from inside
    // this callback, which is set before the call.
    alerts.onShown = [&](QMessageBox& box) {
        message = box.text();
        for (QAbstractButton* button : box.findChildren<QPushButton*>()) shownOrder << button->text();
        saveScreenshot(box, "alert-three-buttons");
        buttonTitled(box, "Keep Working")->click();
    };
    const AlertAnswer answer = alerts.present(kQuitAlert);
    EXPECT_EQ(answer.button, 1u);
    EXPECT_EQ(message, QString::fromStdString(kQuitAlert.message));
    EXPECT_EQ(shownOrder, (QStringList{"Quit", "Keep Working", "Cancel"}));
}

TEST(QtAlertPresenter, EscapeAnswersWithTheLastButton) {
    QtAlertPresenter alerts;
    // The box is closed with no button clicked, so the answer cannot come from a click. The
    // expected 2 is the index of "Cancel", the last of the three.
    alerts.onShown = [](QMessageBox& box) { box.reject(); };
    EXPECT_EQ(alerts.present(kQuitAlert).button, 2u);
}

TEST(QtAlertPresenter, TheTextFieldHasItsSizeAndStartingTextAndItsEditIsAnswered) {
    QtAlertPresenter alerts;
    QSize fieldSize;
    QString startingText;
    alerts.onShown = [&](QMessageBox& box) {
        auto* field = box.findChild<QLineEdit*>(QtAlertPresenter::kTextFieldName);
        // An ASSERT macro returns from the function it stands in, so it compiles here because the
        // lambda returns void, and it leaves the lambda rather than the test.
        ASSERT_NE(field, nullptr);
        // Size and text are taken before setText() and before the click, while the field is still
        // as the alert set it up.
        fieldSize = field->size();
        startingText = field->text();
        field->setText(QStringLiteral("Export the invoice as PDF"));
        saveScreenshot(box, "alert-text-field");
        buttonTitled(box, "Save")->click();
    };
    const AlertAnswer answer = alerts.present(
        Alert{"What were you trying to do?", "Optional context for the next report.", {"Save", "Cancel"},
              Alert::TextField{"Open the report", 360, 24}});
    EXPECT_EQ(fieldSize, QSize(360, 24));
    EXPECT_EQ(startingText, QStringLiteral("Open the report"));
    // Compares the whole answer: index 0 for "Save" and the edited text, not the starting one.
    EXPECT_EQ(answer, (AlertAnswer{0, "Export the invoice as PDF"}));
}

TEST(QtClipboard, CopiedTextIsReadBackFromTheDesktopClipboard) {
    QtClipboard clipboard;
    clipboard.copyText("https://reports.example/r/42?format=markdown");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://reports.example/r/42?format=markdown"));
    // Text beyond ASCII checks the encoding: "ü" is two bytes in UTF-8 and would come back as two
    // characters if those bytes were read as Latin-1.
    clipboard.copyText("ünïcödé ✓");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "ünïcödé ✓");
}

TEST(QtSavePanel, AnswersTheChosenPathWithTheRequestsTitleNameAndType) {
    test::TemporaryTree tree;
    QtSavePanel panel;
    panel.useQtDialog = true;
    QString title;
    QStringList filters;
    panel.onShown = [&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        filters = dialog.mimeTypeFilters();
        // The directory is set first because selectFile() gets a bare name, which is looked up in
        // the dialog's current directory. The chosen file then lies in the temporary tree.
        dialog.setDirectory(QString::fromStdString(tree.root().string()));
        dialog.selectFile(QStringLiteral("clip.mp4"));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(&dialog, "accept");
    };
    const auto chosen = panel.chooseSaveLocation(SaveRequest{"Save video", "clip.mp4", "video/mp4", true});
    // Stops here when nothing was chosen, since the next line dereferences the optional.
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->filename(), "clip.mp4");
    EXPECT_EQ(title, QStringLiteral("Save video"));
    EXPECT_EQ(filters, (QStringList{"video/mp4"}));
}

TEST(QtSavePanel, ACancelledPanelAnswersNothing) {
    QtSavePanel panel;
    panel.useQtDialog = true;
    panel.onShown = [](QFileDialog& dialog) { QMetaObject::invokeMethod(&dialog, "reject"); };
    EXPECT_EQ(panel.chooseSaveLocation(SaveRequest{"Save report and video", "Zelvornic-report.zip", "", true}),
              std::nullopt);
}

TEST(QtSavePanel, OpensInTheUsersDocumentsFolderElseHomeNotTheCurrentDirectory) {
    test::TemporaryTree tree;
    // The environment belongs to the whole process, so the old values are kept and put back at the
    // end for the tests that run afterwards.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const std::filesystem::path home = tree.directory("home");
    // Both variables move together: the user-dirs.dirs written below lies under XDG_CONFIG_HOME,
    // and the $HOME inside it has to mean the temporary home.
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(tree.directory("home/.config").string()));
    QtSavePanel panel;
    panel.useQtDialog = true;
    QString opened;
    panel.onShown = [&](QFileDialog& dialog) {
        opened = dialog.directory().absolutePath();
        QMetaObject::invokeMethod(&dialog, "reject");
    };
    panel.chooseSaveLocation(SaveRequest{"Save video", "clip.mp4", "video/mp4", true});
    EXPECT_EQ(opened.toStdString(), home.string()) << "a fresh home has no Documents folder";

    // The same panel is asked again after the setting and its folder appear, so the start folder
    // has to be worked out at each opening. "$HOME/Papiers" must come out as home/Papiers.
    tree.write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n");
    tree.directory("home/Papiers");
    panel.chooseSaveLocation(SaveRequest{"Save report and video", "Zelvornic-report.zip", "", true});
    EXPECT_EQ(opened.toStdString(), (home / "Papiers").string());
    qputenv("HOME", oldHome);
    // qgetenv() gives a null array for a variable that was not set. Such a variable is removed
    // again, because putting it back would leave it set but empty.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST(QtApplicationWindows, RaisesAWindowByItsExactTitleAndHidesThemAll) {
    QtApplicationWindows windows;
    QWidget clips;
    clips.setWindowTitle(QStringLiteral("Clips"));
    QWidget settings;
    settings.setWindowTitle(QStringLiteral("Settings"));
    clips.show();
    settings.show();
    EXPECT_TRUE(windows.raiseWindowTitled("Clips"));
    // Activation is granted by the window system and arrives as an event, so it has to be waited
    // for.
    ASSERT_TRUE(processEventsUntil([&] { return clips.isActiveWindow(); }));
    // "Clip" is the beginning of "Clips" and must still find nothing.
    EXPECT_FALSE(windows.raiseWindowTitled("Clip"));
    windows.hide();
    EXPECT_FALSE(clips.isVisible());
    EXPECT_FALSE(settings.isVisible());
    // Raising also has to show a window again that hide() took away.
    EXPECT_TRUE(windows.raiseWindowTitled("Settings"));
    EXPECT_TRUE(settings.isVisible());
}

// The tray icon's window is embedded by the tray host and bypasses the
// window manager, as Qt makes it for an X11 tray.
TEST(QtApplicationWindows, HidingAndActivatingLeaveTheTrayIconsEmbeddedWindowAlone) {
    QtApplicationWindows windows;
    QWidget trayIcon(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    trayIcon.resize(22, 22);
    trayIcon.show();
    // Frameless like the icon but without the bypass flag, so having no frame is not enough to be
    // spared by hide().
    QWidget panel(nullptr, Qt::Window | Qt::FramelessWindowHint);
    panel.setWindowTitle(QStringLiteral("New report"));
    panel.show();
    windows.hide();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(trayIcon.isVisible()) << "the icon stays in the tray";
    // With the panel hidden, the icon is the one window of this test still visible, which tempts
    // activate() to pick it.
    windows.activate();
    QCoreApplication::processEvents();
    EXPECT_FALSE(trayIcon.isActiveWindow()) << "no window of ours to bring forward";
}

// Runs the picker over a fake desktop that records what it is asked to show. `desktop` is declared
// before `picker` because the picker is constructed from it. The package is just a path: no test
// here creates the file.
class QtSharePickerTest : public ::testing::Test {
protected:
    // The menu is looked up as a child of `window`, so finding it also shows which window it was
    // attached to. It is null until a share has put one there.
    QMenu* shareMenu() { return window.findChild<QMenu*>(QtSharePicker::kMenuName); }
    QAction* action(const QString& text) {
        // Uses the menu without a check, so call it after the test has asserted that the menu
        // exists.
        for (QAction* candidate : shareMenu()->actions())
            if (candidate->text() == text) return candidate;
        return nullptr;
    }

    zelvor::testing::FakeDesktopServices desktop;
    QtSharePicker picker{desktop};
    QWidget window;
    const std::filesystem::path package = "/tmp/zelvor-share/Zelvornic report.zip";
};

TEST_F(QtSharePickerTest, WithoutAnActiveWindowNothingIsOffered) {
    // `window` exists but is not shown in this test, so there is no active window to attach a menu
    // to.
    EXPECT_FALSE(picker.share(package));
}

TEST_F(QtSharePickerTest, WithTheFocusElsewhereTheShownMainWindowTakesTheChoice) {
    QMainWindow mainWindow;
    mainWindow.resize(600, 400);
    zelvor::testing::showActive(mainWindow);
    // The focus goes to a window that is no widget of ours, as to another application's.
    QWindow elsewhere;
    elsewhere.show();
    elsewhere.requestActivate();
    // Gives the focus change at most 50 rounds of events. The assertion after the loop then makes
    // sure the test really runs with no active widget window.
    for (int i = 0; i < 50 && QApplication::activeWindow(); ++i) QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    ASSERT_TRUE(picker.share(package));
    EXPECT_NE(mainWindow.findChild<QMenu*>(QtSharePicker::kMenuName), nullptr);
}

TEST_F(QtSharePickerTest, OffersCopyShowInFilesAndOpenBesideTheActiveWindow) {
    window.resize(600, 400);
    zelvor::testing::showActive(window);
    ASSERT_TRUE(picker.share(package));
    ASSERT_NE(shareMenu(), nullptr);
    QStringList texts;
    for (QAction* item : shareMenu()->actions()) texts << item->text();
    EXPECT_EQ(texts, (QStringList{QtSharePicker::kCopy, QtSharePicker::kShowInFiles, QtSharePicker::kOpen}));

    // The expected value is a list of calls, each with its list of paths: one call with one path.
    action(QtSharePicker::kShowInFiles)->trigger();
    EXPECT_EQ(desktop.shownItems, (std::vector<std::vector<std::filesystem::path>>{{package}}));

    action(QtSharePicker::kCopy)->trigger();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->urls(), (QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(package.string()))}));
    // File managers of the GNOME family read this format: the first line says copy or cut, and the
    // file URLs follow.
    EXPECT_TRUE(copied->data("x-special/gnome-copied-files").startsWith("copy\nfile://"));
}

} // namespace
