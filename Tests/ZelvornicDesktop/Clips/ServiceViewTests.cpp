// The clip list window offscreen on a real state with a hosted service (the
// real client over loopback HTTPS, capture directories made here): the
// notice and its sign-in, the rows with their buttons, menus and spoken
// actions, the search, the attention banner, the keys, a clip followed from
// its upload to its ready report, and screenshots light and dark.

#include "ZelvorApp/ClipListFixture.hpp"
#include "ZelvornicDesktop/DesktopTestSupport.hpp"

#include "ZelvornicDesktop/Clips/ClipRowList.hpp"
#include "ZelvornicDesktop/Clips/ServiceView.hpp"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <optional>

namespace zelvor::testing {
namespace {

using ::testing::ElementsAre;

// Drives the clip list window through its widgets and compares what a user would read, press or
// hear with the fixture's state and recorded desktop calls. A test first builds a state, usually
// signed in, then lists clips and gives them report statuses, and then makes the view, which the
// lookup helpers need. Clicks and keys may queue work, so a test runs the manual queue or waits on
// a condition first, and then lets Qt redraw before it reads labels. Server answers are prepared
// before the action that asks for them. A second fixture repeats three scenes as screenshots in
// each look.
class ServiceViewTest : public ClipListFixture {
protected:
    // The view goes first, so the palette change that follows no longer reaches its widgets and
    // the next test starts from the standard palette. The state the view was built on belongs to
    // the base class and is still alive here.
    ~ServiceViewTest() override {
        view.reset();
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    // Needs the state to exist already. The fixed size gives the geometry checks and the
    // screenshots the same room on each run, and the view has had its first redraw when this
    // returns.
    ServiceView& makeView() {
        view = std::make_unique<ServiceView>(*state);
        view->resize(720, 560);
        view->show();
        settleView();
        return *view;
    }
    // Lets the view's pending redraw run.
    void settleView() {
        // Several turns, because handling one event can post another, such as a layout request
        // after a label's text changes.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }
    // Searches the whole widget tree, and both the type and the object name must match. A missing
    // part throws with its name, so the test fails with a readable reason instead of dereferencing
    // null.
    template <class W = QLabel>
    W& part(const char* name) const {
        W* found = view->findChild<W*>(QString::fromUtf8(name));
        if (!found) throw std::runtime_error(std::string("no part named ") + name);
        return *found;
    }
    std::string textOf(const char* name) const { return part<QLabel>(name).text().toStdString(); }
    // Asks about visibility relative to the view: a part counts as hidden when it or a parent
    // below the view is hidden, whatever the window's own state.
    bool shown(const char* name) const { return part<QWidget>(name).isVisibleTo(view.get()); }
    // Throws when the list has no such row, for example because the search filtered it out. The
    // tests look a row up again after a change instead of keeping the reference across a redraw.
    ClipRowView& rowOf(const std::string& captureID) const {
        ClipRowView* row = view->rowList().row(captureID);
        if (!row) throw std::runtime_error("no row for " + captureID);
        return *row;
    }
    std::vector<std::string> rowIDs() const {
        std::vector<std::string> names;
        for (ClipRowView* row : view->rowList().rows())
            names.push_back(row->captureID());
        return names;
    }
    static std::string detail(ClipRowView& row) { return row.detailLabel()->text().toStdString(); }
    static std::vector<std::string> menuTitles(ClipRowView& row) {
        QMenu* menu = row.moreButton()->menu();
        // QMenu emits this signal just before it pops up. Emitting it by hand lets actions that
        // are prepared at that moment be read without opening the menu, which would block.
        emit menu->aboutToShow();
        std::vector<std::string> titles;
        for (QAction* action : menu->actions())
            titles.push_back(action->isSeparator() ? "—" : action->text().toStdString());
        return titles;
    }
    // Returns null when no action has exactly this title. The action still belongs to the row's
    // menu.
    static QAction* menuAction(ClipRowView& row, const std::string& title) {
        QMenu* menu = row.moreButton()->menu();
        emit menu->aboutToShow();
        for (QAction* action : menu->actions())
            if (action->text().toStdString() == title) return action;
        return nullptr;
    }
    // Sends the key straight to the list, so the window needs no focus. The queue runs before the
    // redraw because the queued work can change the state that the redraw shows.
    void press(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&view->rowList(), &event);
        queue.runUntilIdle();
        settleView();
    }

    // A list of clips in several hosted states; "failed" with its reason.
    void listSeveral() {
        // The titles cover the special cases: "ready" has none of its own and takes the report's,
        // while "draft" holds markup. The extra true makes "draft" a clip whose button reads
        // "Continue draft".
        listClips({{"writing", "Search results flicker", january(3)},
                   {"ready", "", december(27)},
                   {"failed", "Export stalls at 99%", december(26)},
                   {"draft", "Sidebar <b>collapses</b>", december(25), true},
                   {"saved", "Login loop", december(24)}});
        // The statuses decide the labels checked later: "generating" reads as "Writing report",
        // "ready" as "Report ready" and "failed" as "Report needs attention". "draft" and "saved"
        // get no status and read as "Saved on this computer".
        giveStatus("writing", "generating");
        giveStatus("ready", "ready");
        giveTitle("ready", "**Checkout** total is wrong");
        giveStatus("failed", "failed");
        giveJob("failed", "Your video is safe. The report could not be finished.");
        // A task follows the report being written, as after a submission.
        answerReportStatus("generating");
        // The link must exist by now, since at() throws for a missing key; the status given to
        // "writing" above comes first for that reason.
        hosted().watchHostedReport(listed("writing"), hosted().hostedLinks.value().at("writing"));
    }

    // Null until makeView runs; the helpers above dereference it without a check.
    std::unique_ptr<ServiceView> view;
};

TEST_F(ServiceViewTest, SignedOutTheNoticeOffersTheSignInAndItsButtonStartsOne) {
    launch();
    listClips({});
    makeView();
    EXPECT_EQ(textOf(ServiceView::kNoticeTitleName), "Connect your account");
    EXPECT_EQ(textOf(ServiceView::kNoticeDetailName), "Sign in to create reports. Your saved clips stay on this computer.");
    auto& button = part<QPushButton>(ServiceView::kNoticeButtonName);
    EXPECT_EQ(button.text().toStdString(), "Sign in");
    EXPECT_FALSE(shown(ServiceView::kSearchName));
    EXPECT_FALSE(shown(ServiceView::kPairingCodeName));
    EXPECT_EQ(textOf(ServiceView::kEmptyGuidanceName), view->clips().emptyClipGuidance());
    auto& guidance = part<QLabel>(ServiceView::kEmptyGuidanceName);
    // A wrapped label needs more height the narrower it is, so the height is compared with what
    // the text needs at the label's present width.
    EXPECT_GE(guidance.height(), guidance.heightForWidth(guidance.width())) << "the hint is cut off";
    EXPECT_EQ(part<QPushButton>(ServiceView::kTryRewindName).isEnabled(), state->canStartRewindPractice());

    // Both answers are in place before the click that starts the requests. "pending" keeps the
    // sign-in waiting for approval, so the disabled button and the pairing code can be observed.
    answerSignInStart();
    answerStatus("pending");
    button.click();
    settle([&] { return !hosted().hostedPairingCode.value().empty(); });
    settleView();
    EXPECT_EQ(button.text().toStdString(), "Waiting…");
    EXPECT_FALSE(button.isEnabled());
    EXPECT_TRUE(shown(ServiceView::kPairingCodeName));
    EXPECT_EQ(textOf(ServiceView::kPairingCodeName), "WXYZ-1234");
    // The server would keep answering "pending", so the sign-in is cancelled and its end awaited
    // before the fixture is torn down.
    hosted().hostedSignInTask.cancel();
    settle([&] { return !hosted().hostedSigningIn.value(); });
}

TEST_F(ServiceViewTest, TheListLoadsBehindAProgressIndicatorAndThenShowsTheClips) {
    // The view is made before the stored clips are restored; waiting for the inventory first would
    // skip the loading indicator this test looks for.
    makeState(false);
    makeView();
    EXPECT_TRUE(shown(ServiceView::kLoadingName));
    settle([&] { return state->inventory().initialInventoryRestored.value(); });
    settleView();
    EXPECT_FALSE(shown(ServiceView::kLoadingName));
    EXPECT_THAT(rowIDs(), ElementsAre(id()));
    // Restoring the session is separate from loading the clips and may still be running, so the
    // test waits for it to end too.
    settle([&] { return !hosted().hostedRestoringSession.value(); });
}

TEST_F(ServiceViewTest, CtrlFFocusesTheSearchFieldWhenThereIsOne) {
    makeSignedInState();
    listClips({});
    makeView();
    // A widget gets the keyboard focus only in the active window, so without this the last check
    // would fail even with a working shortcut.
    showActive(*view);
    auto* find = view->findChild<QShortcut*>();
    ASSERT_TRUE(find);
    EXPECT_EQ(find->key(), QKeySequence(QKeySequence::Find));
    emit find->activated();
    // With no clips the search field is hidden, and the shortcut must then leave the focus alone.
    EXPECT_FALSE(part<QLineEdit>(ServiceView::kSearchName).hasFocus());
    listClips({{"one", "Checkout crash", december(26)}});
    settleView();
    emit find->activated();
    EXPECT_TRUE(part<QLineEdit>(ServiceView::kSearchName).hasFocus());
}

TEST_F(ServiceViewTest, TheHeaderOpensTheReportsPageAndSettings) {
    makeSignedInState();
    makeView();
    part<QPushButton>(ServiceView::kReportsName).click();
    EXPECT_THAT(desktop.openedPages, ElementsAre(server.origin() + "/reports"));
    auto& settings = part<QToolButton>(ServiceView::kSettingsName);
    EXPECT_EQ(settings.accessibleName().toStdString(), "Settings");
    settings.click(); // nothing to call before launch installs the callback
    installWindowCallbacks();
    settings.click();
    // Exactly one call is expected although the button was clicked twice, which also proves that
    // the first click did nothing.
    EXPECT_THAT(windowCalls, ElementsAre("openPreferences"));
}

TEST_F(ServiceViewTest, WhileASignInWaitsForApprovalTheNoticeOffersANewOne) {
    // The credential is stored before launch so that the launch finds a sign-in begun earlier and
    // still unapproved.
    storePendingCredential();
    answerStatus("pending");
    launch();
    makeView();
    EXPECT_EQ(textOf(ServiceView::kNoticeTitleName), "Finish connecting this computer");
    EXPECT_EQ(part<QPushButton>(ServiceView::kNoticeButtonName).text().toStdString(), "Check connection");
    ASSERT_TRUE(shown(ServiceView::kNewSignInName));
    // The new code differs from the one other tests get, so the wait below can end only once the
    // second sign-in has been answered.
    answerSignInStart("/verify?code=2", "NEWC-0001");
    part<QPushButton>(ServiceView::kNewSignInName).click();
    settle([&] { return hosted().hostedPairingCode.value() == "NEWC-0001"; });
    settleView();
    EXPECT_EQ(textOf(ServiceView::kPairingCodeName), "NEWC-0001");
    EXPECT_FALSE(shown(ServiceView::kNewSignInName));
    hosted().hostedSignInTask.cancel();
    settle([&] { return !hosted().hostedSigningIn.value(); });
}

TEST_F(ServiceViewTest, SignedInWithoutClipsOrErrorTheConnectionSectionTakesNoRoom) {
    makeSignedInState();
    listClips({});
    makeView();
    EXPECT_FALSE(view->connectionSection().isVisibleTo(view.get()));
    // Setting the error directly shows that the section follows the state alone; no request has to
    // fail for it to appear.
    hosted().hostedError = std::string("Could not reach the service.");
    settleView();
    EXPECT_TRUE(view->connectionSection().isVisibleTo(view.get()));
    EXPECT_EQ(textOf(ServiceView::kHostedErrorName), "Could not reach the service.");
}

TEST_F(ServiceViewTest, EachRowShowsItsClipsStateAndItsButtonRunsTheAction) {
    makeSignedInState();
    installWindowCallbacks();
    listSeveral();
    makeView();
    EXPECT_THAT(rowIDs(), ElementsAre("writing", "ready", "failed", "draft", "saved"));
    const ClipList& list = view->clips();
    const auto date = [&](const char* id) { return list.dateText(listed(id)); };

    struct Expected {
        const char* id;
        std::string title;
        const char* label;
        const char* button; // null: no button
    };
    // The title of "ready" loses its Markdown asterisks, "**Checkout** total is wrong" becoming
    // "Checkout total is wrong", whereas the tags in the title of "draft" stay as typed.
    for (const Expected& e : {Expected{"writing", "Search results flicker", "Writing report", "View progress"},
                              Expected{"ready", "Checkout total is wrong", "Report ready", "Open report"},
                              Expected{"failed", "Export stalls at 99%", "Report needs attention", "Try again"},
                              Expected{"draft", "Sidebar <b>collapses</b>", "Saved on this computer", "Continue draft"},
                              Expected{"saved", "Login loop", "Saved on this computer", "Review clip"}}) {
        SCOPED_TRACE(e.id);
        ClipRowView& row = rowOf(e.id);
        EXPECT_EQ(row.titleLabel()->text().toStdString(), e.title);
        // Plain text: a title holding markup shows it as written.
        EXPECT_EQ(row.titleLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(detail(row), date(e.id) + " · " + e.label);
        EXPECT_EQ(row.actionButton()->isVisibleTo(&row), e.button != nullptr);
        if (e.button) {
            EXPECT_EQ(row.actionButton()->text().toStdString(), e.button);
        }
    }
    EXPECT_EQ(rowOf("ready").moreButton()->toolTip().toStdString(), "Copy for agent, save video or show in Files");
    EXPECT_EQ(rowOf("ready").moreButton()->accessibleName().toStdString(), "More actions: Checkout total is wrong");
    EXPECT_EQ(rowOf("ready").actionButton()->accessibleName().toStdString(), "Open report: Checkout total is wrong");

    rowOf("ready").actionButton()->click();
    queue.runUntilIdle();
    EXPECT_THAT(desktop.openedReportPages, ElementsAre(server.origin() + "/reports/" + kReportId));
    // A clip without a report opens in the review instead of the browser: the state gets a review
    // of this clip, and the window callback is called once to show it.
    rowOf("saved").actionButton()->click();
    queue.runUntilIdle();
    ASSERT_TRUE(state->review().captureReview.value());
    EXPECT_EQ(state->review().captureReview.value()->capture().value()->id(), "saved");
    EXPECT_THAT(windowCalls, ElementsAre("openCaptureReview"));
}

TEST_F(ServiceViewTest, TheMenusAndSpokenActionsOfARowFollowTheSignInAndTheVideoCopy) {
    makeSignedInState();
    listSeveral();
    makeView();
    EXPECT_THAT(menuTitles(rowOf("ready")), ElementsAre("Copy for agent", "—", "Show in Files", "Save video…"));
    // "saved" has no report, so there is nothing to copy for an agent, and the separator below
    // that entry goes as well.
    EXPECT_THAT(menuTitles(rowOf("saved")), ElementsAre("Show in Files", "Save video…"));

    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(&rowOf("ready"));
    ASSERT_TRUE(spoken && spoken->actionInterface());
    // The row is spoken as one item without children. Its button and menu are therefore not
    // reachable as separate items, and their actions must appear among the row's own.
    EXPECT_EQ(spoken->childCount(), 0);
    EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(),
              "Checkout total is wrong. " + view->clips().dateText(listed("ready")) + ". Report ready");
    EXPECT_EQ(spoken->actionInterface()->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(), "Open report", "Copy for agent", "Show in Files",
                           "Save video…"}));

    menuAction(rowOf("saved"), "Show in Files")->trigger();
    EXPECT_THAT(desktop.shownItems.back(), ElementsAre(listed("saved").clip()));

    // Signed out: the ready report still opens, nothing is copied, a retry cannot run.
    signOutLocally();
    settleView();
    EXPECT_THAT(menuTitles(rowOf("ready")), ElementsAre("Show in Files", "Save video…"));
    EXPECT_TRUE(rowOf("ready").actionButton()->isEnabled());
    EXPECT_FALSE(rowOf("failed").actionButton()->isEnabled());
    EXPECT_EQ(rowOf("failed").actionButton()->text().toStdString(), "Try again");
    QAccessibleInterface* failed = QAccessible::queryAccessibleInterface(&rowOf("failed"));
    EXPECT_EQ(failed->actionInterface()->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(), "Show in Files", "Save video…"}));
    // Activates the row directly, past the disabled button, to check that the action itself starts
    // no task while signed out.
    rowOf("failed").activate();
    queue.runUntilIdle();
    EXPECT_FALSE(hosted().hostedTasks.contains("failed"));

    // While a video is saved, "Save video…" is disabled in every row.
    state->sharing().exportingVideo = true;
    settleView();
    for (ClipRowView* row : view->rowList().rows())
        EXPECT_FALSE(menuAction(*row, "Save video…")->isEnabled()) << row->captureID();
    state->sharing().exportingVideo = false;
}

// Runs `inspect` on the menu that pops up next (QMenu::exec blocks), then closes it.
void onNextPopup(const std::function<void(QMenu&)>& inspect) {
    // Must be called before the menu opens: the zero timer then fires inside the menu's own event
    // loop. What the inspection captures by reference has to live until that loop has ended.
    QTimer::singleShot(0, [inspect] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no menu popped up";
        inspect(*menu);
        // Choosing an entry has already closed the menu. One that was only read must be closed
        // here, or exec would never return to the test.
        if (menu->isVisible()) menu->close();
    });
}

// Leaves separators out, unlike menuTitles, and emits no signal because the menu it reads is
// already open.
QStringList titlesOf(const QMenu& menu) {
    QStringList titles;
    for (QAction* action : menu.actions())
        if (!action->isSeparator()) titles << action->text();
    return titles;
}

// Goes through the Return key instead of triggering the action, so the menu closes and reports the
// choice as it does for a user.
void choose(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->text() == title) menu.setActiveAction(action);
    QTest::keyClick(&menu, Qt::Key_Return);
}

TEST_F(ServiceViewTest, TabReachesEachRowsButtonAndMoreMenuAndTheMenuKeyOpensTheSelectedRowsMenu) {
    makeSignedInState();
    listSeveral();
    makeView();
    showActive(*view);
    view->rowList().setFocus(Qt::TabFocusReason);
    // With nothing selected, Up lands on the first row, "writing", and Down then moves to the
    // second, "ready".
    press(Qt::Key_Up);
    press(Qt::Key_Down);
    ASSERT_EQ(state->editing().selectedID.value(), "ready");

    // The Menu key on the list: the selected row's video actions, chosen by keyboard.
    QStringList contextTitles;
    onNextPopup([&](QMenu& menu) {
        contextTitles = titlesOf(menu);
        choose(menu, QStringLiteral("Save video…"));
    });
    // A keyboard request carries no useful position, so the list has to take the selected row.
    // Sending the event returns only after the menu has closed, which is why the inspection was
    // arranged above.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(&view->rowList(), &menuKey);
    queue.runUntilIdle();
    EXPECT_EQ(contextTitles, (QStringList{"Show in Files", "Save video…"}));
    ASSERT_FALSE(desktop.saveRequests.empty()) << "Save video… asked where to save";

    // Tab from the list: the first row's button, its "…", then the next row's.
    auto tab = [] {
        // Each call sends Tab to whatever has the focus now, so repeated calls walk the chain one
        // stop at a time.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();
        return QApplication::focusWidget();
    };
    showActive(*view); // the window the menu took the activation from
    view->rowList().setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), &view->rowList());
    EXPECT_EQ(tab(), rowOf("writing").actionButton());
    EXPECT_EQ(tab(), rowOf("writing").moreButton());
    EXPECT_EQ(tab(), rowOf("ready").actionButton());
    QTest::keyClick(rowOf("ready").actionButton(), Qt::Key_Space);
    queue.runUntilIdle();
    EXPECT_THAT(desktop.openedReportPages, ElementsAre(server.origin() + "/reports/" + kReportId));
    EXPECT_EQ(tab(), rowOf("ready").moreButton());
    saveScreenshot(*view, "clips-keyboard-more-focused");

    // Space on "…" opens its menu, with the copy for a coding agent.
    QStringList moreTitles;
    onNextPopup([&](QMenu& menu) { moreTitles = titlesOf(menu); });
    QTest::keyClick(rowOf("ready").moreButton(), Qt::Key_Space);
    // This menu has "Copy for agent", which the context menu of the same row above does not.
    EXPECT_EQ(moreTitles, (QStringList{"Copy for agent", "Show in Files", "Save video…"}));
}

TEST_F(ServiceViewTest, TheSearchShowsMatchingRowsAndSaysWhenNothingMatches) {
    makeSignedInState();
    listSeveral();
    makeView();
    auto& search = part<QLineEdit>(ServiceView::kSearchName);
    EXPECT_EQ(search.placeholderText().toStdString(), "Search clips");
    // The lower-case query finds "Checkout total is wrong", so case does not matter, and the title
    // that came from the report is searched too.
    view->setQuery("checkout");
    settleView();
    EXPECT_THAT(rowIDs(), ElementsAre("ready"));
    // A query of spaces alone counts as no search, so the five rows return.
    view->setQuery("   ");
    settleView();
    EXPECT_EQ(rowIDs().size(), 5u);
    // This is the state label of the "ready" row, and no title contains it. Finding nothing shows
    // that labels are not searched.
    view->setQuery("Report ready");
    settleView();
    EXPECT_TRUE(shown(ServiceView::kNoMatchName));
    EXPECT_EQ(textOf(ServiceView::kNoMatchName), "No clips match your search.");
    // The banner stays above it.
    EXPECT_TRUE(shown(ServiceView::kBannerTextName));
    EXPECT_EQ(textOf(ServiceView::kBannerTextName), "1 report needs attention");
}

TEST_F(ServiceViewTest, ShowClearsTheSearchSelectsTheClipThatNeedsAttentionAndCentresIt) {
    makeSignedInState();
    std::vector<Listed> many;
    // Enough rows that the list has to scroll, with clip-11 far enough down to need it.
    for (int index = 0; index < 14; ++index)
        many.push_back({"clip-" + std::to_string(index), "Clip number " + std::to_string(index), december(24)});
    listClips(many);
    // The upload has a status and a message but no running task, which is what makes this clip
    // need attention.
    giveStatus("clip-11", "uploading");
    giveJob("clip-11", "Upload stopped. Your video is saved.");
    makeView();
    // This query hides clip-11, so the button can reach that row only by clearing the search
    // first.
    view->setQuery("number 2");
    settleView();
    part<QPushButton>(ServiceView::kBannerShowName).click();
    queue.runUntilIdle();
    settleView();
    EXPECT_EQ(view->query(), "");
    EXPECT_EQ(state->editing().selectedID.value(), "clip-11");
    ClipRowView& row = rowOf("clip-11");
    EXPECT_TRUE(row.attentionLabel()->isVisibleTo(&row));
    EXPECT_EQ(row.attentionLabel()->text().toStdString(), "Upload stopped. Your video is saved.");
    auto& list = view->rowList();
    // The row's position counts from the top of the scrolled content, so the scroll offset is
    // taken off. For instance, a row at 600 with height 60 and an offset of 400 has its middle at
    // 230, the centre of a viewport 460 high. One row height of deviation is allowed.
    const int middle = row.y() + row.height() / 2 - list.verticalScrollBar()->value();
    EXPECT_NEAR(middle, list.viewport()->height() / 2, row.height());
}

TEST_F(ServiceViewTest, TheArrowKeysMoveTheSelectionAndReturnActivatesIt) {
    makeSignedInState();
    listSeveral();
    makeView();
    press(Qt::Key_Up);
    EXPECT_EQ(state->editing().selectedID.value(), "writing");
    press(Qt::Key_Down);
    EXPECT_EQ(state->editing().selectedID.value(), "ready");
    press(Qt::Key_Return);
    EXPECT_THAT(desktop.openedReportPages, ElementsAre(server.origin() + "/reports/" + kReportId));
    // The selected clip "ready" is now filtered out. Return must not open a row the user cannot
    // see, so the count of opened pages stays at one.
    view->setQuery("Login");
    settleView();
    press(Qt::Key_Return);
    EXPECT_EQ(desktop.openedReportPages.size(), 1u);
    // With the selection hidden, Down starts at the first row shown. A second Down finds no row
    // below and leaves the selection there.
    press(Qt::Key_Down);
    EXPECT_EQ(state->editing().selectedID.value(), "saved");
    press(Qt::Key_Down);
    EXPECT_EQ(state->editing().selectedID.value(), "saved");
}

TEST_F(ServiceViewTest, AClipFollowedUntilItFailsShowsItsRetryOnceTheFollowEnds) {
    makeSignedInState();
    listClips({{"watched", "Checkout crash", december(26)}});
    giveStatus("watched", "queued");
    answerReportStatus("failed");
    makeView();
    hosted().watchHostedReport(listed("watched"), hosted().hostedLinks.value().at("watched"));
    settleView();
    EXPECT_EQ(detail(rowOf("watched")), view->clips().dateText(listed("watched")) + " · Writing report");
    // The retry is offered only after the follow has ended, so the test waits for the task to
    // leave the table and not merely for the failed status.
    runUntil([&] { return !hosted().hostedTasks.contains("watched"); });
    settleView();
    EXPECT_EQ(detail(rowOf("watched")), view->clips().dateText(listed("watched")) + " · Report needs attention");
    EXPECT_EQ(rowOf("watched").actionButton()->text().toStdString(), "Try again");
}

TEST_F(ServiceViewTest, ViewProgressOnAReportNothingFollowsTurnsTheRowToWorking) {
    makeSignedInState();
    listClips({{"stalled", "Checkout crash", december(26)}});
    giveStatus("stalled", "generating");
    // The report is still "generating", but the last check failed and no task follows it, so the
    // row reads "Status unavailable".
    markFailed("stalled");
    answerReportStatus("generating");
    makeView();
    ClipRowView& row = rowOf("stalled");
    EXPECT_EQ(detail(row), view->clips().dateText(listed("stalled")) + " · Status unavailable");
    // One click does two things: it follows the report again, which turns the label back to
    // "Writing report", and it opens the report's page.
    row.actionButton()->click();
    queue.runUntilIdle();
    settleView();
    EXPECT_EQ(detail(rowOf("stalled")), view->clips().dateText(listed("stalled")) + " · Writing report");
    EXPECT_THAT(desktop.openedReportPages, ElementsAre(server.origin() + "/reports/" + kReportId));
}

TEST_F(ServiceViewTest, ASubmittedClipShowsUploadingThenItsReadyReport) {
    makeSignedInState();
    makeView();
    ASSERT_THAT(rowIDs(), ElementsAre(id()));
    const SavedCapture saved = listed(id());
    EXPECT_EQ(detail(rowOf(id())), view->clips().dateText(saved) + " · Saved on this computer");

    answerReportStatus("ready", "Checkout total is wrong");
    service.answerCreate("uploading", {"video", "firstFrame", "finalFrame"});
    service.answerUploads();
    // Holding the answer to the video upload freezes the clip in that stage, so "Uploading" can be
    // read without racing the server.
    const auto heldVideo = server.hold("PUT", "/put/video", HttpsFixture::text(201, ""));
    service.answerComplete("generating");
    hosted().startHostedReport(saved, false);
    settleView();
    // Read before the queue has run, so the row is still at the first stage, ahead of any upload.
    EXPECT_EQ(detail(rowOf(id())), view->clips().dateText(saved) + " · Preparing report");
    runUntilArrived(*heldVideo);
    settleView();
    EXPECT_EQ(detail(rowOf(id())), view->clips().dateText(saved) + " · Uploading");
    // During the upload there is no report to open and nothing to retry, so the row has no button.
    EXPECT_FALSE(rowOf(id()).actionButton()->isVisibleTo(&rowOf(id())));

    heldVideo->release();
    followUntil([&] { return job() == "Your report is ready."; });
    // The ready message can arrive while the clip's task is still finishing, so the test also
    // waits for the clip to be idle before it reads the row.
    runUntilClipIdle();
    settleView();
    ClipRowView& row = rowOf(id());
    EXPECT_EQ(row.titleLabel()->text().toStdString(), "Checkout total is wrong");
    EXPECT_EQ(detail(row), view->clips().dateText(saved) + " · Report ready");
    EXPECT_EQ(row.actionButton()->text().toStdString(), "Open report");
    EXPECT_THAT(menuTitles(row), ElementsAre("Copy for agent", "—", "Show in Files", "Save video…"));
}

// --- screenshots ---

class ServiceViewScreenshots : public ServiceViewTest, public ::testing::WithParamInterface<Look> {
protected:
    // Comes first in each test, before the view is made. The scope cannot be copied, so it is
    // built in place.
    void prepareLook() { look_.emplace(GetParam()); }
    // The file name joins scene and look, as in "clip-list-rows-dark-larger-font". Reading the
    // image back proves that it was written, since an image that cannot be loaded has width 0.
    void shoot(const std::string& what) {
        settleView();
        const std::string path = saveScreenshot(*view, "clip-list-" + what + "-" + GetParam().name());
        EXPECT_TRUE(QImage(QString::fromStdString(path)).width() > 0);
    }
    // Destroyed before the base destructor runs, so the desktop's palette and font return while
    // the view still exists.
    std::optional<LookScope> look_;
};

TEST_P(ServiceViewScreenshots, SignedOut) {
    prepareLook();
    launch();
    listClips({});
    makeView();
    shoot("signed-out");
}

TEST_P(ServiceViewScreenshots, SignedInWithRowsInSeveralStates) {
    prepareLook();
    makeSignedInState();
    listSeveral();
    // Adds a row in the uploading state, which listSeveral does not provide.
    markUploading("saved");
    // Selected before the view is made, so the highlight is there from the first redraw.
    ASSERT_TRUE(state->select("failed"));
    makeView();
    shoot("rows");
}

TEST_P(ServiceViewScreenshots, SearchingWithNoMatch) {
    prepareLook();
    makeSignedInState();
    listSeveral();
    makeView();
    view->setQuery("nothing like it");
    shoot("no-match");
}

// Three scenes in four looks give twelve tests. The name function turns hyphens into underscores
// because test names may not contain hyphens.
INSTANTIATE_TEST_SUITE_P(ServiceView, ServiceViewScreenshots, ::testing::ValuesIn(everyLook()), lookTestName);

} // namespace
} // namespace zelvor::testing
