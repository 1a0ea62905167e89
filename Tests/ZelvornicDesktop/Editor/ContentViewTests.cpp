// The editor's main window on the real application state: what it shows for
// no clip, a clip without and with reports, a report run, editing and the
// source draft, and what its controls do, over capture directories and
// report engines made by the test.

#include "ZelvornicDesktop/EditorViewFixture.hpp"
#include "ZelvornicDesktop/Editor/ContentView.hpp"
#include "ZelvornicDesktop/Editor/HistorySheet.hpp"
#include "ZelvornicDesktop/Editor/ReportPreview.hpp"
#include "ZelvornicDesktop/Editor/StatusFooter.hpp"
#include "ZelvornicDesktop/Platform/QtSharePicker.hpp"
#include "ZelvornicDesktop/Player/ReplayPlayer.hpp"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <sys/stat.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

// Drives a ContentView built on real application state and checks both what its widgets show and
// what reaches the state, the disk and the desktop calls the fixture records. A test usually lists
// and selects a clip, then builds the view, then acts through button clicks or menu actions. The
// helpers settle the view after acting, so the checks that follow see updated widgets. View and
// test share one state, so some tests set its fields directly, such as the generating flag, and
// watch the view follow. Delayed work such as saving runs on the fixture's queue, which the test
// advances itself.
constexpr const char* kCloudReport = "report-cloud-2025-03-07T14-05-09Z-1A2B3C4D.md";
// The kind in the file name matters: a cloud report offers its source draft in the menu, while a
// manual one does not and is listed in the drafts menu under a title starting with Manual.
constexpr const char* kManualReport = "report-manual-2025-03-08T09-00-00Z-5E6F7A8B.md";
// Four blocks: heading, paragraph, list and code, the count the preview test expects. Its single
// link points one second into the clip and is addressed in the preview by its index, #0.
constexpr const char* kReport =
    "# Export does nothing\n\nAt [00:01](clip.mp4#t=1) the **Export** button is pressed and nothing happens.\n\n"
    "- The dialog never opens\n- No error is shown\n\n```\nexport: no handler\n```\n";

class ContentViewTest : public EditorViewFixture {
protected:
    // A state must exist before makeView(), which dereferences it. A test that replaces the state
    // and still wants the window callbacks installs them again.
    void SetUp() override {
        makeState();
        installWindowCallbacks();
    }

    // Clips are normally selected before this call, so the first layout already shows them. A
    // second call destroys the earlier view, and references taken from find() would then dangle.
    ContentView& makeView() {
        view = std::make_unique<ContentView>(*state);
        view->resize(900, 760);
        view->show();
        settle();
        return *view;
    }
    // Returns the listed capture so that a test can reach its directory. A failed selection is
    // reported by EXPECT_TRUE but does not stop the helper, so later checks in the test may fail
    // as a result.
    SavedCapture selectClipWithReport(const std::string& id = "clip-a") {
        SavedCapture clip = listClip(id, {{kCloudReport, kReport}});
        EXPECT_TRUE(state->select(id));
        settle();
        return clip;
    }
    // W may be a base class of the real widget: click() asks for QAbstractButton and so serves
    // both the push buttons and the tool button for the history.
    template <class W>
    W& find(const char* name) const {
        return child<W>(*view, name);
    }
    // The widget has to exist even when it is expected to be hidden, because find() returns a
    // reference. A false result therefore means hidden, not absent.
    bool visible(const char* name) const { return shows(*view, find<QWidget>(name)); }
    // Hidden actions are left out but disabled ones stay in, so comparing this list checks
    // presence and order and says nothing about whether an entry can be used.
    QStringList moreTitles() const {
        QStringList titles;
        for (QAction* action : view->moreMenu().actions())
            if (action->isVisible()) titles << action->text();
        return titles;
    }
    // QAbstractButton::click() does nothing on a disabled button and does not move the keyboard
    // focus. A test that depends on focus has to set it itself.
    void click(const char* name) {
        find<QAbstractButton>(name).click();
        settle();
    }
    void trigger(QAction& action) {
        action.trigger();
        settle();
    }

    // A member of the derived fixture is destroyed before those of its base, so the view goes away
    // before the state it was built from.
    std::unique_ptr<ContentView> view;
};

TEST_F(ContentViewTest, WithoutAClipTheEmptyStateOffersTheLargeCaptureButton) {
    makeView();
    EXPECT_TRUE(visible(ContentView::kEmptyName));
    EXPECT_FALSE(visible(ContentView::kReportName));
    EXPECT_FALSE(visible(ContentView::kMoreName));
    EXPECT_EQ(find<QPushButton>(ContentView::kEmptyCaptureName).text(), "Save last 30 seconds");
    // Nothing is being recorded in this test, so there is nothing to save and the button is
    // disabled, though it still names the default length.
    EXPECT_FALSE(find<QPushButton>(ContentView::kEmptyCaptureName).isEnabled());

    // With no clip open the shortcut has nothing to save, and triggering it must not leave the
    // state marked as changed.
    view->saveShortcut().trigger();
    settle();
    EXPECT_FALSE(state->hasUnsavedChanges());

    click(ContentView::kHistoryName);
    // One click must cause exactly one refresh. The view returns the sheet while it is open and
    // null once it has closed.
    EXPECT_EQ(refreshes, 1);
    HistorySheet* sheet = view->historySheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(shows(*sheet, child<QLabel>(*sheet, HistorySheet::kEmptyName)));
    EXPECT_EQ(child<QListWidget>(*sheet, HistorySheet::kListName).count(), 0);
    saveScreenshot(*sheet, "editor-history-empty");
}

TEST_F(ContentViewTest, TheCaptureButtonsFollowTheRecorderAndTheClipLength) {
    // SetUp() has already made a state with the default length, so the setting is stored first and
    // the state is then made again to pick it up.
    defaults.set("clipLength", 60.0);
    state.reset();
    makeState();
    makeView();
    // The view updates this same button in place, so the reference stays good through the start of
    // recording and the capture.
    auto& capture = find<QPushButton>(ContentView::kCaptureName);
    EXPECT_EQ(capture.text(), "Save last 60 seconds");
    EXPECT_FALSE(capture.isEnabled());
    recordWithBuffered(5);
    settle();
    EXPECT_TRUE(capture.isEnabled());
    // The text and the disabled look are checked before settle(), because the click itself has to
    // change them; otherwise a quick second click could ask for another clip. Once settled, the
    // engine has received one request for the full 60 seconds, although the fixture was told to
    // buffer only 5.
    capture.click();
    EXPECT_EQ(capture.text(), "Saving clip…");
    EXPECT_FALSE(capture.isEnabled());
    settle();
    EXPECT_EQ(engine().requestedSnapshots, (std::vector<double>{60.0}));
}

TEST_F(ContentViewTest, AClipWithoutAReportOffersToWriteOneAndNoEditOrShare) {
    listClip("clip-a");
    ASSERT_TRUE(state->select("clip-a"));
    makeView();
    EXPECT_TRUE(visible(ContentView::kNoReportName));
    EXPECT_TRUE(visible(ContentView::kDateName));
    EXPECT_TRUE(visible(ContentView::kVideoName));
    EXPECT_FALSE(visible(ContentView::kEditName));
    EXPECT_FALSE(visible(ContentView::kShareName));
    // Unlike the menu of a clip with a report, this one has no entries for earlier drafts or the
    // source draft. The report export is still listed, which is why its enabled state is checked
    // separately.
    EXPECT_EQ(moreTitles(), (QStringList{"Write again", "Add context…", "Save report and video…", "Save video…",
                                         "Show video in Files", "Discard capture"}));
    EXPECT_FALSE(view->exportAction().isEnabled());
}

TEST_F(ContentViewTest, ABuildWithoutAReportEngineSaysSoBeforeAnyReportIsAskedFor) {
    state.reset();
    // The root is emptied between dropping the old state and making the new one, so the new state
    // is the one that finds no report engine.
    bundle.workspaceRoot = "";
    makeState();
    installWindowCallbacks();
    listClip("clip-a");
    ASSERT_TRUE(state->select("clip-a"));
    recordWithBuffered(12);
    makeView();
    auto& write = find<QPushButton>(ContentView::kWriteReportName);
    EXPECT_FALSE(write.isEnabled());
    // The same sentence is expected as a tooltip and as a visible label, so the reason can be read
    // without hovering over a disabled button.
    EXPECT_EQ(write.toolTip(), "This build has no report engine, so it cannot write reports.");
    EXPECT_TRUE(visible(ContentView::kWriteReportUnavailableName));
    EXPECT_EQ(find<QLabel>(ContentView::kWriteReportUnavailableName).text(),
              "This build has no report engine, so it cannot write reports.");
    EXPECT_FALSE(view->writeAgainAction().isEnabled());
    EXPECT_EQ(find<QLabel>(StatusFooter::kPrivacyName).text(), "This build makes no reports.");
    // The screenshot helper takes a factory, so the pictures come from new views on the same state
    // and not from the one open above.
    screenshotsInBothPalettes("editor-no-report-engine", [&] { return std::make_unique<ContentView>(*state); },
                              QSize(900, 1000));
}

TEST_F(ContentViewTest, AReportIsPreviewedBelowItsPlayerAndItsClipTimeLinkSeeksThere) {
    selectClipWithReport();
    makeView();
    EXPECT_TRUE(visible(ContentView::kPreviewName));
    EXPECT_TRUE(visible(ContentView::kPlayerBoxName));
    ASSERT_NE(view->player(), nullptr);
    // The widget must use the very player held by the editing state. With a second player, a seek
    // from a report link would move one and leave the other where it was.
    EXPECT_EQ(view->player()->player(), state->editing().player.value());
    EXPECT_EQ(view->preview().blockWidgets().size(), 4U);
    EXPECT_EQ(find<QPushButton>(ContentView::kEditName).text(), "Edit");
    EXPECT_EQ(find<QPushButton>(ContentView::kShareName).text(), "Share…");
    EXPECT_TRUE(find<QPushButton>(ContentView::kShareName).isEnabled());
    EXPECT_EQ(moreTitles(), (QStringList{"Write again", "Add context…", "Earlier drafts", "View source draft",
                                         "Save report and video…", "Save video…", "Show video in Files",
                                         "Discard capture"}));

    view->resize(900, 420); // the column scrolls
    settle();
    // Without a scroll range the bar would stay at zero, and the check that it returns to the
    // player would prove nothing.
    ASSERT_GT(view->column().verticalScrollBar()->maximum(), 28);
    view->column().verticalScrollBar()->setValue(view->column().verticalScrollBar()->maximum());
    // #0 is the index of the first link in the report. Its target is clip.mp4#t=1, so the player
    // has to end up at 1.0 seconds.
    view->preview().openLink(QStringLiteral("#0"));
    settle();
    EXPECT_DOUBLE_EQ(state->editing().player.value()->currentTime(), 1.0);
    // mapTo() gives the top of the player box in the coordinates of the scrolled content, the same
    // scale as the bar's value. Equal numbers mean that the box starts exactly at the top of the
    // visible area.
    EXPECT_EQ(view->column().verticalScrollBar()->value(),
              find<QWidget>(ContentView::kPlayerBoxName).mapTo(view->column().widget(), QPoint()).y());
}

TEST_F(ContentViewTest, EditingWritesTheStateAtOnceAndDoneSavesAndReturnsToThePreview) {
    const SavedCapture clip = selectClipWithReport();
    makeView();
    click(ContentView::kEditName);
    ASSERT_TRUE(view->isEditing());
    auto& editor = find<QPlainTextEdit>(ContentView::kMarkdownName);
    EXPECT_TRUE(shows(*view, editor));
    EXPECT_EQ(editor.accessibleName(), "Report Markdown");
    EXPECT_EQ(editor.toPlainText().toStdString(), kReport);
    EXPECT_EQ(find<QLabel>(ContentView::kSaveStatusName).text(), "Saved on this computer");
    EXPECT_EQ(find<QPushButton>(ContentView::kEditName).text(), "Done");

    editor.setPlainText(QStringLiteral("# Export does nothing at all\n"));
    settle();
    // The state takes the new text at once, while the file is written later. Until then the label
    // says that saving is under way.
    EXPECT_EQ(state->editing().markdown.value(), "# Export does nothing at all\n");
    EXPECT_EQ(find<QLabel>(ContentView::kSaveStatusName).text(), "Saving…");
    // The pending save waits on the queue's own clock, so moving it by one second completes the
    // save without any real waiting.
    queue.advance(1.0);
    settle();
    EXPECT_EQ(find<QLabel>(ContentView::kSaveStatusName).text(), "Saved on this computer");

    // The same button ends editing, since its text is now Done.
    click(ContentView::kEditName);
    EXPECT_FALSE(view->isEditing());
    EXPECT_TRUE(visible(ContentView::kPreviewName));
    // The edit is stored in the working folder under the report's own file name.
    EXPECT_EQ(readFile(clip.directory / "working" / kCloudReport), "# Export does nothing at all\n");
}

TEST_F(ContentViewTest, EditPutsTheTextCursorInTheEditorSoTypingAndSpaceGoToTheReport) {
    selectClipWithReport();
    makeView();
    // Keyboard focus needs an active window, which show() alone does not guarantee.
    showActive(*view);
    QPushButton& edit = find<QPushButton>(ContentView::kEditName);
    edit.setFocus(Qt::MouseFocusReason); // a click on Edit gives it the focus first
    click(ContentView::kEditName);
    ASSERT_TRUE(view->isEditing());
    auto& editor = find<QPlainTextEdit>(ContentView::kMarkdownName);
    // Focus can arrive through later events, so the test waits for it with a limit before it looks
    // at the cursor or sends keys.
    ASSERT_TRUE(processEventsUntil([&] { return editor.hasFocus(); }, 5000));
    // QTextDocument counts a closing paragraph separator as a character, so the last position a
    // cursor can take is one less than characterCount().
    EXPECT_EQ(editor.textCursor().position(), editor.document()->characterCount() - 1) << "the cursor is at the end";

    // The keys go to whatever holds the focus, not to the editor by name. If the button had kept
    // it, the leading space would press Done and end editing.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" typed"));
    settle();
    EXPECT_TRUE(view->isEditing()) << "Space did not press Done";
    EXPECT_EQ(state->editing().markdown.value(), std::string(kReport) + " typed");
}

TEST_F(ContentViewTest, AFailedSaveKeepsTheEditorOpenWithTheReasonInRed) {
    const SavedCapture clip = selectClipWithReport();
    makeView();
    click(ContentView::kEditName);
    find<QPlainTextEdit>(ContentView::kMarkdownName).setPlainText(QStringLiteral("# Changed\n"));
    settle();
    // The store refuses a working folder that became a symbolic link.
    fs::remove_all(clip.directory / "working");
    // The link gets a real directory as its target, so the save is refused because of the link and
    // not because the target is absent. The old folder had to be removed first, since a link
    // cannot be created over an existing path.
    fs::create_directories(home / "elsewhere");
    fs::create_symlink(home / "elsewhere", clip.directory / "working");

    // Done tries to save before it leaves the editor. When that fails the editor stays open, so
    // the changed text is still there to copy or save again.
    click(ContentView::kEditName);
    EXPECT_TRUE(view->isEditing());
    EXPECT_EQ(find<QLabel>(ContentView::kSaveStatusName).text(), "Could not save");
    EXPECT_EQ(find<QLabel>(ContentView::kSaveStatusName).palette().color(QPalette::WindowText), QColor(0xE5, 0x39, 0x35));
    // Only the start of the message is compared, because the rest is the reason given by whatever
    // refused the save.
    EXPECT_TRUE(find<QLabel>(StatusFooter::kErrorName).text().startsWith("Could not save report: "));
}

TEST_F(ContentViewTest, TheSourceDraftIsShownReadOnlyAndTheSwitchBackEndsEditing) {
    selectClipWithReport();
    makeView();
    click(ContentView::kEditName);
    find<QPlainTextEdit>(ContentView::kMarkdownName).setPlainText(QStringLiteral("# Edited\n"));
    settle();

    // The edit made above need not be lost by this switch: the source draft shows the first
    // heading, and switching back shows the edited one.
    trigger(view->sourceToggleAction());
    EXPECT_FALSE(view->isEditing());
    EXPECT_TRUE(state->editing().showingOriginal.value());
    EXPECT_TRUE(visible(ContentView::kSourceDraftName));
    EXPECT_EQ(view->sourceToggleAction().text(), "View edited report");
    EXPECT_FALSE(find<QPushButton>(ContentView::kEditName).isEnabled());
    EXPECT_FALSE(find<QPushButton>(ContentView::kShareName).isEnabled());
    EXPECT_FALSE(view->exportShortcut().isEnabled());
    // A disabled action ignores trigger(), so no save dialog may have been requested while the
    // source draft is shown.
    view->exportShortcut().trigger();
    EXPECT_TRUE(desktop.saveRequests.empty());
    // The cast to QLabel below is unchecked and relies on the first block being a heading, which
    // the preview builds as a label.
    const auto heading = view->preview().blockWidgets().front();
    EXPECT_EQ(readerText(static_cast<QLabel&>(*heading)), "Export does nothing");

    trigger(view->sourceToggleAction());
    EXPECT_FALSE(state->editing().showingOriginal.value());
    EXPECT_EQ(readerText(static_cast<QLabel&>(*view->preview().blockWidgets().front())), "Edited");
}

TEST_F(ContentViewTest, ChoosingAnEarlierDraftShowsItAndEndsEditing) {
    const SavedCapture clip = selectClipWithReport();
    writeFile(clip.directory / kManualReport, "# Written by hand\n");
    ASSERT_TRUE(state->select("clip-a")); // the list is read again
    makeView();
    click(ContentView::kEditName);
    ASSERT_EQ(view->draftsMenu().actions().size(), 2);

    // The entry is found by the start of its title, so its place in the menu and the rest of its
    // text do not matter.
    QAction* manual = nullptr;
    for (QAction* entry : view->draftsMenu().actions())
        if (entry->text().startsWith("Manual")) manual = entry;
    // Stops the test before a null action is dereferenced, and prints the first title to show what
    // the menu held instead.
    ASSERT_NE(manual, nullptr) << view->draftsMenu().actions().front()->text().toStdString();
    trigger(*manual);
    EXPECT_EQ(state->editing().selectedReportID.value(), kManualReport);
    EXPECT_FALSE(view->isEditing());
    EXPECT_EQ(readerText(static_cast<QLabel&>(*view->preview().blockWidgets().front())), "Written by hand");
    // A manual report has no source draft.
    EXPECT_FALSE(view->sourceToggleAction().isVisible());
}

TEST_F(ContentViewTest, WritingAReportShowsItsProgressThenTheNewReport) {
    listClip("clip-a");
    ASSERT_TRUE(state->select("clip-a"));
    state->setProcessingMode(ProcessingMode::cloud);
    // The named pipe holds the scripted engine at its read until the test writes to it, so the
    // running state can be checked without depending on timing. It has to exist before the run
    // starts, or the script's redirection would fail.
    ASSERT_EQ(::mkfifo((workspace.root() / "go").c_str(), 0600), 0);
    // The script prints one progress line, waits for a line from the pipe and only then writes the
    // report. The relative name go resolves against the engine's working directory.
    workspace.engine(std::string(EngineWorkspace::kArguments) +
                     "echo 'Reading frames'\nread answer < go\nprintf '# Written by the engine\\n' > \"$output\"\n");
    makeView();
    click(ContentView::kWriteReportName);
    // The progress line comes from a separate process, so the queue is run until it arrives.
    // Seeing it also shows that the script has got past its echo.
    ASSERT_TRUE(queue.runUntil([&] { return state->editing().progress.value() == "Reading frames"; }));
    settle();

    EXPECT_TRUE(visible(ContentView::kProgressName));
    EXPECT_EQ(find<QLabel>(ContentView::kHeadlineName).text(), "Writing your report…");
    EXPECT_EQ(find<QLabel>(ContentView::kExplanationName).text(), "Analyzing your video in the cloud.");
    EXPECT_FALSE(visible(ContentView::kDetailsTextName));
    click(ContentView::kDetailsName);
    EXPECT_TRUE(view->diagnosticsExpanded());
    EXPECT_EQ(find<QLabel>(ContentView::kDetailsTextName).text(), "Reading frames");
    // These commands stay in the menu but are disabled for the length of the run, and so is the
    // history button.
    for (QAction* held : {&view->writeAgainAction(), &view->addContextAction(), &view->discardAction()})
        EXPECT_FALSE(held->isEnabled()) << held->text().toStdString();
    EXPECT_FALSE(find<QToolButton>(ContentView::kHistoryName).isEnabled());
    // The editor's column scrolls by design: the progress below the fold is reached by scrolling.
    LayoutCheckOptions scrolling;
    // findChildren() searches all levels, so nested scroll areas are excused from the layout check
    // too.
    for (const QScrollArea* area : view->findChildren<QScrollArea*>()) scrolling.scrolling.push_back(area);
    saveScreenshot(*view, "editor-generating", scrolling);

    // Opening a pipe for writing blocks until a reader opens the other end. The script is at its
    // read or about to reach it, so the call returns; had the script ended early, the test would
    // hang here.
    const int fd = ::open((workspace.root() / "go").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The newline completes the shell's read, which lets the script go on to write the report.
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
    ASSERT_TRUE(runUntilTheEngineEnds());
    settle();
    EXPECT_TRUE(visible(ContentView::kPreviewName));
    EXPECT_EQ(readerText(static_cast<QLabel&>(*view->preview().blockWidgets().front())), "Written by the engine");
    EXPECT_TRUE(view->diagnosticsExpanded()) << "the disclosure keeps its state across runs";
}

TEST_F(ContentViewTest, CancellingARunSaysStoppingAndCannotBeAskedTwice) {
    selectClipWithReport();
    makeView();
    click(ContentView::kEditName);
    // No engine runs in this test. The flag alone puts the view into its running state, so nothing
    // ends the run until the test clears the flags.
    state->editing().generating = true;
    settle();
    EXPECT_TRUE(visible(ContentView::kProgressName)) << "the run's progress replaces the editor";
    // The view still counts as editing while the progress covers the editor, which is what lets
    // the editor return afterwards.
    EXPECT_TRUE(view->isEditing());
    click(ContentView::kCancelName);
    EXPECT_TRUE(state->editing().cancelling.value());
    EXPECT_EQ(find<QLabel>(ContentView::kHeadlineName).text(), "Stopping…");
    EXPECT_FALSE(find<QPushButton>(ContentView::kCancelName).isEnabled());
    state->editing().cancelling = false;
    state->editing().generating = false;
    settle();
    EXPECT_TRUE(visible(ContentView::kMarkdownName)) << "a run that changed nothing brings the editor back";
}

TEST_F(ContentViewTest, DiscardingMovesTheClipToTheTrashAndShowsTheEmptyStateWithTheMessage) {
    const SavedCapture clip = selectClipWithReport();
    makeView();
    trigger(view->discardAction());
    settle();
    // The whole capture directory goes to the trash in one request, not its files one by one.
    EXPECT_EQ(desktop.trashed, (std::vector<fs::path>{clip.directory}));
    EXPECT_TRUE(visible(ContentView::kEmptyName));
    EXPECT_FALSE(visible(ContentView::kMoreName));
    EXPECT_EQ(find<QLabel>(StatusFooter::kMessageName).text(), "Capture moved to Trash.");
}

TEST_F(ContentViewTest, TheVideoAndReportCommandsReachTheDesktopForTheSelectedClip) {
    const SavedCapture clip = selectClipWithReport();
    makeView();
    trigger(view->showVideoAction());
    // The entry is picked by position and must do the same as the action before it, hence the same
    // clip twice in the list below. Reordering the video menu would break this line.
    view->videoMenu().actions().at(1)->trigger();
    EXPECT_EQ(desktop.shownItems, (std::vector<std::vector<fs::path>>{{clip.clip()}, {clip.clip()}}));
    trigger(view->saveVideoAction());
    // Requests add up over the test, so the first is read from the front and the next from the
    // back.
    ASSERT_EQ(desktop.saveRequests.size(), 1U);
    EXPECT_EQ(desktop.saveRequests.front().title, "Save video");
    trigger(view->exportAction());
    ASSERT_EQ(desktop.saveRequests.size(), 2U);
    EXPECT_EQ(desktop.saveRequests.back().title, "Save report and video");
    click(ContentView::kSettingsName);
    EXPECT_EQ(windowCalls, (std::vector<std::string>{"openPreferences"}));

    click(ContentView::kShareName);
    // Sharing hands over a single archive instead of the report and the video as separate files,
    // and afterwards the button has its usual text again.
    ASSERT_EQ(desktop.sharedFiles.size(), 1U);
    EXPECT_EQ(desktop.sharedFiles.front().extension(), ".zip");
    EXPECT_EQ(find<QPushButton>(ContentView::kShareName).text(), "Share…");
}

TEST_F(ContentViewTest, TheShareMenuOpensUnderTheShareButton) {
    selectClipWithReport();
    makeView();
    view->setGeometry(0, 0, 560, 560); // inside the offscreen screen, so the menu is not pushed back onto it
    showActive(*view);
    settle();
    auto& share = find<QPushButton>(ContentView::kShareName);
    QScrollBar& scroll = *view->column().verticalScrollBar();
    // Puts the button 20 pixels below the top of the visible column, which leaves room under it
    // for the menu.
    scroll.setValue(share.mapTo(view->column().widget(), QPoint()).y() - 20);
    settle();

    // The picker is not told which button to use. The menu must still turn up among the view's
    // children and under the Share button.
    QtSharePicker picker{desktop};
    ASSERT_TRUE(picker.share(home / "Zelvornic report.zip"));
    QMenu* menu = view->findChild<QMenu*>(QtSharePicker::kMenuName);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return menu->isVisible(); }, 5000));
    const QPoint under = share.mapToGlobal(QPoint(0, share.height()));
    // The distance is the sum of both offsets: 1 pixel across and 3 down passes, while 2 across
    // and 3 down does not.
    EXPECT_LE((menu->pos() - under).manhattanLength(), 4)
        << "menu at " << menu->pos().x() << "," << menu->pos().y() << ", button's lower left at " << under.x() << ","
        << under.y();
    menu->close();
}

TEST_F(ContentViewTest, HistoryListsEveryClipAndChoosingOneSelectsItAndClosesTheSheet) {
    listClip("clip-a");
    listClip("clip-b");
    makeView();
    click(ContentView::kHistoryName);
    HistorySheet* sheet = view->historySheet();
    ASSERT_NE(sheet, nullptr);
    auto& rows = child<QListWidget>(*sheet, HistorySheet::kListName);
    ASSERT_EQ(rows.count(), 2);
    EXPECT_FALSE(shows(*sheet, child<QLabel>(*sheet, HistorySheet::kEmptyName)));
    saveScreenshot(*sheet, "editor-history");

    // Emitting the signal runs the sheet's own handler without needing the row's position on
    // screen. Row 1 is the clip listed second.
    emit rows.itemClicked(rows.item(1));
    settle();
    EXPECT_EQ(state->editing().selectedID.value(), "clip-b");
    // The sheet is gone from here on, so the sheet pointer and the rows reference must not be used
    // again.
    EXPECT_EQ(view->historySheet(), nullptr);
    EXPECT_TRUE(visible(ContentView::kNoReportName));
}

TEST_F(ContentViewTest, HistoryMarksTheClipTheEditorShows) {
    listClip("clip-a");
    listClip("clip-b");
    listClip("clip-c");
    // The middle one of three is selected, so a list that merely marked its first or last row
    // would not pass.
    ASSERT_TRUE(state->select("clip-b"));
    makeView();
    click(ContentView::kHistoryName);
    HistorySheet* sheet = view->historySheet();
    ASSERT_NE(sheet, nullptr);
    auto& rows = child<QListWidget>(*sheet, HistorySheet::kListName);
    ASSERT_EQ(rows.count(), 3);
    EXPECT_EQ(rows.currentRow(), 1);
    ASSERT_EQ(rows.selectedItems().size(), 1);
    EXPECT_EQ(rows.selectedItems().front(), rows.item(1));
    saveScreenshot(*sheet, "editor-history-selected");

    // The selection changes in the state and not in the sheet, and the open sheet must move its
    // mark from row 1 to row 0.
    ASSERT_TRUE(state->select("clip-a"));
    settle();
    ASSERT_EQ(rows.selectedItems().size(), 1);
    EXPECT_EQ(rows.selectedItems().front(), rows.item(0));
}

TEST_F(ContentViewTest, ARefusedHistoryChoiceKeepsTheSheetOpenWithTheStatesReason) {
    listClip("clip-a");
    makeView();
    click(ContentView::kHistoryName);
    HistorySheet* sheet = view->historySheet();
    ASSERT_NE(sheet, nullptr);
    state->editing().generating = true; // busy: the state refuses every selection
    // The test supplies the reason itself. What is checked is that a refused choice shows the
    // state's error text in the sheet and does not close it.
    state->error = "This capture is no longer available. The previous capture is still open.";
    settle();
    sheet->choose(0);
    settle();
    EXPECT_EQ(view->historySheet(), sheet);
    EXPECT_EQ(child<QLabel>(*sheet, HistorySheet::kErrorName).text(),
              "This capture is no longer available. The previous capture is still open.");
    EXPECT_TRUE(shows(*sheet, child<QLabel>(*sheet, HistorySheet::kErrorName)));
    saveScreenshot(*sheet, "editor-history-error");
}

TEST_F(ContentViewTest, ScreenshotsOfEveryState) {
    // This picture has to come first, because the steps below keep adding to one state and the
    // clip stays selected.
    screenshotsInBothPalettes("editor-no-clip", [&] { return std::make_unique<ContentView>(*state); }, QSize(900, 640));

    selectClipWithReport();
    // The editing state has a player to seek only after a clip has been selected.
    state->editing().player.value()->seek(0.5);
    screenshotsInBothPalettes("editor-clip-with-report", [&] { return std::make_unique<ContentView>(*state); },
                              QSize(900, 1000));

    state->editing().generating = true;
    state->editing().progress = "Reading frames";
    screenshotsInBothPalettes("editor-generating", [&] { return std::make_unique<ContentView>(*state); },
                              QSize(900, 900));
    // Cleared before the error picture, since a running report would show its progress in place of
    // the preview.
    state->editing().generating = false;

    state->error = "Could not prepare sharing: The capture directory changed or became a symbolic link.";
    screenshotsInBothPalettes("editor-error", [&] { return std::make_unique<ContentView>(*state); }, QSize(900, 1000));
}

} // namespace
