// The review panel's content on a real review of a real clip: which message
// rows show, the actions' enabled states and what they call, the preview's
// expansion, and screenshots of its main states in light and dark.

#include "ZelvornicDesktop/Player/ReplayPlayer.hpp"
#include "ZelvornicDesktop/Review/NoteEditor.hpp"
#include "ZelvornicDesktop/Review/ReviewViewFixture.hpp"
#include "ZelvornicDesktop/Review/TrimControl.hpp"
#include "ZelvorApp/Review/ReviewCoordination.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"
#include "Support/CaseNames.hpp"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <set>

namespace zelvor::testing {
namespace {

using std::nullopt;

// Checks the review panel by arranging a review and the application state, building the view over
// them and reading its parts by object name. openReview() gives a review with a loaded clip, while
// openReview(false) leaves it still waiting for one, and makeView() has to follow before any part
// can be read. Later changes to the review show in the view, but loading a clip, the filmstrip and
// draft saving need the manual queue to be run or advanced. Calls to the outside are read from
// windowCalls, expansions and the fake desktop. Table-driven suites cover the message rows, the
// screenshots in each look and a signed-out hosted service.
const char* const kRows[] = {CaptureReviewView::kNoticeName, CaptureReviewView::kErrorName,
                             CaptureReviewView::kDraftName, CaptureReviewView::kSubmissionName,
                             CaptureReviewView::kSignInName};

// --- which rows show, and with what ---

struct RowsCase {
    // Doubles as the text printed for the case and, through identifierFrom(), as its test name.
    const char* name;
    // Runs after the review is opened and before the view is made, so the view must pick up a
    // state that already exists rather than a change to it.
    std::function<void(CaptureReview&, AppState&)> arrange;
    // Row object name → the text it shows; every other row is hidden.
    std::map<std::string, std::string> shown;
};
// Lets GoogleTest print the case by name instead of dumping the struct's bytes.
void PrintTo(const RowsCase& c, std::ostream* out) { *out << c.name; }

class ReviewPanelRows : public ReviewViewFixture, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(ReviewPanelRows, ShowOnlyTheirOwnRows) {
    openReview();
    GetParam().arrange(*review, *state);
    makeView();
    // Goes over the full list of rows and not just the expected ones, so a row that shows when it
    // should not is caught as well.
    for (const char* row : kRows) {
        const auto expected = GetParam().shown.find(row);
        // The draft row follows the draft's own save, shown by its own test.
        if (row == std::string(CaptureReviewView::kDraftName) && expected == GetParam().shown.end()) continue;
        // A row missing from the map is a claim that it is hidden; its text goes into the failure
        // message to tell what appeared.
        if (expected == GetParam().shown.end()) {
            EXPECT_FALSE(shows(row)) << row << " shows " << textOf(row);
            continue;
        }
        // Stops here if the row is hidden, since comparing its text would say nothing about what
        // the user sees.
        ASSERT_TRUE(shows(row)) << row;
        EXPECT_EQ(textOf(row), expected->second) << row;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReviewPanelRows,
    ::testing::Values(
        RowsCase{"a fresh review shows no row", [](CaptureReview&, AppState&) {}, {}},
        RowsCase{"a notice and an error show together",
                 [](CaptureReview& r, AppState&) {
                     r.setNotice("Adjust your clip or note, then create your report.");
                     r.setError("Could not keep your context: disk full");
                 },
                 {{CaptureReviewView::kNoticeName, "Adjust your clip or note, then create your report."},
                  {CaptureReviewView::kErrorName, "Could not keep your context: disk full"}}},
        RowsCase{"an error in markup is shown as its text",
                 [](CaptureReview& r, AppState&) { r.setError("<b>bold</b> & <a href='x'>link</a>"); },
                 {{CaptureReviewView::kErrorName, "<b>bold</b> & <a href='x'>link</a>"}}},
        RowsCase{"a prepared selection that can no longer be revised is ready to retry",
                 [](CaptureReview& r, AppState&) { r.setPrepared(true); },
                 {{CaptureReviewView::kSubmissionName,
                   "Your clip is ready to retry. The original is still saved on this computer."}}},
        RowsCase{"a prepared selection being submitted shows no row",
                 [](CaptureReview& r, AppState&) {
                     // Prepared alone shows the retry line of the case above; adding submitting
                     // takes it away, because the selection is then on its way.
                     r.setPrepared(true);
                     r.setSubmitting(true);
                 },
                 {}},
        RowsCase{"a submitted report shows its clip s hosted job",
                 [](CaptureReview& r, AppState& s) {
                     // A reopened, submitted report is what makes the submission row follow the
                     // hosted job. The job is looked up by the capture's id, so the map's key has
                     // to be that id for its text to appear.
                     r.setProgressWasReopened(true);
                     r.retainSubmittedProgress("https://reports.zelvornic.test/r/1");
                     s.hosted().hostedJobs =
                         std::map<std::string, std::string>{{r.capture().value()->id(), "Writing your report…"}};
                 },
                 {{CaptureReviewView::kSubmissionName, "Writing your report…"}}},
        RowsCase{"a submitted report without a job reads Creating your report",
                 [](CaptureReview& r, AppState&) {
                     // The same submitted report but with no job entry for the clip, so the row
                     // falls back to its general line.
                     r.setProgressWasReopened(true);
                     r.retainSubmittedProgress("https://reports.zelvornic.test/r/1");
                 },
                 {{CaptureReviewView::kSubmissionName, "Creating your report…"}}},
        RowsCase{"without a hosted service the sign in row never shows",
                 [](CaptureReview&, AppState& s) {
                     // A pairing code and an error are both set, yet the row stays hidden, because
                     // this fixture has no hosted service to sign in to.
                     s.hosted().hostedPairingCode = "WXYZ-1234";
                     s.hosted().hostedError = std::string("Stale");
                 },
                 {}}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

class CaptureReviewViewTest : public ReviewViewFixture {};

TEST_F(CaptureReviewViewTest, AClipStillBeingSavedOffersOnlySaveForLater) {
    // Opened without a loaded clip, which stands for the time between stopping the recording and
    // having the file.
    openReview(false);
    makeView();
    EXPECT_EQ(textOf(CaptureReviewView::kTitleName), "Saving your clip…");
    // The visible label is not compared; the accessible name is what a screen reader announces for
    // the button.
    EXPECT_EQ(part(CaptureReviewView::kDismissName).accessibleName().toStdString(), "Save for later");
    EXPECT_FALSE(part(CaptureReviewView::kThumbnailName).isEnabled());
    EXPECT_FALSE(part(CaptureReviewView::kTrimToggleName).isEnabled());
    EXPECT_FALSE(part(CaptureReviewView::kPrimaryName).isEnabled());
    EXPECT_EQ(textOf(CaptureReviewView::kSelectionName), "Preparing preview…");
}

TEST_F(CaptureReviewViewTest, TheThumbnailSpinsOnlyWhileTheClipIsSavedOrLoaded) {
    openReview(false);
    makeView();
    EXPECT_TRUE(view->thumbnailSpinning()) << "while the clip is saved";
    // Loading gets its clip here and finishes during the queue drain, so both the thumbnail and
    // the end of loading have happened before the spinner is checked again.
    review->load(clip(), false);
    queue.runUntilIdle();
    // Both conditions are required first, so a spinner that stopped for another reason cannot pass
    // the test.
    ASSERT_FALSE(review->loading());
    ASSERT_TRUE(review->thumbnail().value());
    EXPECT_FALSE(view->thumbnailSpinning()) << "the thumbnail arrived while loading; loading has ended since";
}

TEST_F(CaptureReviewViewTest, AClipThatCouldNotBeSavedShowsNoSpinner) {
    openReview(false);
    makeView();
    // No longer loading, still without a clip and with an error: together these make the title
    // speak of a failed save instead of one in progress.
    review->setLoading(false);
    review->setError("The clip could not be saved: the disk is full.");
    EXPECT_EQ(textOf(CaptureReviewView::kTitleName), "Clip couldn’t be saved");
    EXPECT_FALSE(view->thumbnailSpinning());
}

TEST_F(CaptureReviewViewTest, ASavedClipIsShownReadyToCreateAReport) {
    openReview();
    // A note that is already there when the view is made also hides the placeholder, which is
    // checked below.
    review->setContext("Clicking Invite does nothing.");
    makeView();
    EXPECT_EQ(textOf(CaptureReviewView::kTitleName), "Clip saved on this computer");
    EXPECT_TRUE(part(CaptureReviewView::kThumbnailName).isEnabled());
    EXPECT_TRUE(part(CaptureReviewView::kTrimToggleName).isEnabled());
    EXPECT_EQ(textOf(CaptureReviewView::kTrimToggleName), "Preview & trim");
    EXPECT_TRUE(part(CaptureReviewView::kPrimaryName).isEnabled());
    EXPECT_FALSE(shows(CaptureReviewView::kPlaceholderName));
    // No trim has been set, so the selection is the fixture's whole clip of three seconds.
    EXPECT_EQ(textOf(CaptureReviewView::kSelectionName), "3-second clip");
    EXPECT_EQ(textOf(CaptureReviewView::kDescriptionName),
              "Uploads this clip and note, then saves the report on this computer. You can keep working.");
    EXPECT_EQ(textOf(CaptureReviewView::kHintName),
              "Return to create · Ctrl+Return to create and open\nShift-Return for a new line · Tab to trim");
    EXPECT_EQ(part(CaptureReviewView::kCloseName).toolTip().toStdString(), "Save for later (Esc)");
}

TEST_F(CaptureReviewViewTest, ANoteOverTheLimitTurnsTheHintRedAndDisablesCreate) {
    openReview();
    // Exactly 2,000 characters is the longest note accepted: the button stays enabled here, and
    // one more character, 2,001, disables it and replaces the hint.
    review->setContext(std::string(2000, 'a'));
    makeView();
    EXPECT_TRUE(part(CaptureReviewView::kPrimaryName).isEnabled());
    // Set after the view was made, so the hint and the button must follow the note as it changes.
    review->setContext(std::string(2001, 'a'));
    EXPECT_EQ(textOf(CaptureReviewView::kHintName), "Keep your note under 2,000 characters.");
    EXPECT_FALSE(part(CaptureReviewView::kPrimaryName).isEnabled());
}

TEST_F(CaptureReviewViewTest, CreateSubmitsQuietlyAndClosesThePanel) {
    openReview();
    review->setContext("Clicking Invite does nothing.");
    makeView();
    click(CaptureReviewView::kPrimaryName);
    EXPECT_TRUE(review->submitting());
    // The request to close the panel does not end the review, which goes on submitting behind it.
    EXPECT_EQ(windowCalls, std::vector<std::string>{"closeCaptureReview"}) << "a quiet submission hides the panel";
    EXPECT_FALSE(part(CaptureReviewView::kPrimaryName).isEnabled());
    EXPECT_TRUE(shows(CaptureReviewView::kProgressName));
    EXPECT_EQ(textOf(CaptureReviewView::kProgressName), ReviewCoordination::preparingProgress);
    EXPECT_FALSE(shows(CaptureReviewView::kDescriptionName));
    // While submitting, closing no longer saves the clip for later, so the button's name and
    // tooltip change to hiding the window.
    EXPECT_EQ(part(CaptureReviewView::kCloseName).accessibleName().toStdString(), "Hide window");
    EXPECT_EQ(part(CaptureReviewView::kCloseName).toolTip().toStdString(), "Hide while your report is created (Esc)");
}

TEST_F(CaptureReviewViewTest, ReturnAndEscapeThatNoControlTookReachThePrimaryAndDismissActions) {
    openReview();
    review->setContext("Clicking Invite does nothing.");
    makeView();
    // The keys are sent to the view itself, as happens when the focused control leaves them
    // unhandled and they travel up to it.
    press(*view, Qt::Key_Return);
    EXPECT_TRUE(review->submitting());
    press(*view, Qt::Key_Escape);
    // The first entry comes from Return, whose quiet submission hides the panel, and the second
    // from Escape, which hides it while the report is being made.
    EXPECT_EQ(windowCalls, (std::vector<std::string>{"closeCaptureReview", "closeCaptureReview"}));
}

TEST_F(CaptureReviewViewTest, CreateDoesNothingWhileTheReviewCannotBeSubmitted) {
    openReview(false);
    makeView();
    // Return goes through the same condition as the disabled button: without a loaded clip it
    // neither submits nor closes the panel.
    press(*view, Qt::Key_Return);
    EXPECT_FALSE(review->submitting());
    EXPECT_TRUE(windowCalls.empty());
}

TEST_F(CaptureReviewViewTest, DismissEndsTheReviewAndKeepsItsDraft) {
    openReview();
    review->setContext("Clicking Invite does nothing.");
    makeView();
    click(CaptureReviewView::kDismissName);
    // Dismissing clears the review from the state, unlike hiding the panel during a submission,
    // where the review lives on.
    EXPECT_EQ(state->review().captureReview.value(), nullptr);
    EXPECT_EQ(windowCalls, std::vector<std::string>{"closeCaptureReview"});
    // The note survives as a file beside the clip, so opening the capture again can bring it back.
    EXPECT_TRUE(std::filesystem::exists(capture->directory / "review-draft.json"));
}

TEST_F(CaptureReviewViewTest, TheDraftRowTellsWhileTheNoteIsSavedAndOnceItIs) {
    openReview();
    queue.advance(1);
    makeView();
    review->setContext("Clicking Invite does nothing.");
    // The note is saved after a delay, not at each change, so the row first says that saving is
    // under way.
    EXPECT_EQ(textOf(CaptureReviewView::kDraftName), "Saving note and trim…");
    // Moving the queue's clock on by 1 is enough for the delayed save to run and for the row to
    // report it.
    queue.advance(1);
    EXPECT_EQ(textOf(CaptureReviewView::kDraftName), "Note and trim saved on this computer");
    // The status is not selectable by mouse, in contrast to the pairing code further down, which
    // is meant to be copied.
    EXPECT_FALSE(part<QLabel>(CaptureReviewView::kDraftName).textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(CaptureReviewViewTest, TheCloseButtonDismissesToo) {
    openReview();
    makeView();
    click(CaptureReviewView::kCloseName);
    EXPECT_EQ(state->review().captureReview.value(), nullptr);
}

TEST_F(CaptureReviewViewTest, ASubmittedReportOffersDoneAndOpensTheReport) {
    openReview();
    // These two calls turn the review into one whose report was already submitted, without going
    // through a submission.
    review->setProgressWasReopened(true);
    review->retainSubmittedProgress("https://reports.zelvornic.test/r/1");
    const std::string id = review->capture().value()->id();
    // The link is filed under the capture's id, which is how the view finds the report that
    // belongs to this clip.
    state->hosted().hostedLinks = std::map<std::string, HostedCaptureLink>{
        {id, HostedCaptureLink{id, "r1", "https://reports.zelvornic.test", "https://reports.zelvornic.test/r/1",
                               "processing", nullopt}}};
    makeView();
    EXPECT_EQ(part(CaptureReviewView::kDismissName).accessibleName().toStdString(), "Done");
    EXPECT_EQ(textOf(CaptureReviewView::kPrimaryName), "Open report ↗");
    EXPECT_TRUE(part(CaptureReviewView::kPrimaryName).isEnabled());
    EXPECT_EQ(textOf(CaptureReviewView::kDescriptionName),
              "You can keep working. Your report is available from the tray.");
    click(CaptureReviewView::kPrimaryName);
    queue.runUntilIdle();
    // The primary button has changed its job: for a submitted report it opens the page and must
    // not start a second submission.
    EXPECT_FALSE(review->submitting()) << "opening is not submitting again";
    // The fake desktop keeps report pages and other pages in separate lists. Whichever was used is
    // compared, so the test does not fix the way the page is opened, just its address and that it
    // opened once.
    const std::vector<std::string>& pages =
        desktop.openedReportPages.empty() ? desktop.openedPages : desktop.openedReportPages;
    EXPECT_EQ(pages, std::vector<std::string>{"https://reports.zelvornic.test/r/1"});
}

TEST_F(CaptureReviewViewTest, UseFullClipIsOfferedOnlyForATrimmedSelectionAndRestoresTheWholeClip) {
    openReview();
    makeView();
    EXPECT_FALSE(part(CaptureReviewView::kFullClipName).isEnabled());
    // A start of 1 and an end of 2 cut into the three-second clip, so there is now something to
    // restore. The times read minutes, seconds and tenths: 1 becomes 0:01.0 and 2 becomes 0:02.0.
    review->setStart(1);
    review->setEnd(2);
    EXPECT_TRUE(part(CaptureReviewView::kFullClipName).isEnabled());
    EXPECT_EQ(textOf(CaptureReviewView::kTimesName), "0:01.0–0:02.0");
    click(CaptureReviewView::kFullClipName);
    EXPECT_EQ(review->start().value(), 0);
    EXPECT_EQ(review->end().value(), review->duration().value());
    // Restoring the whole clip also opens the preview, although it was never expanded before.
    EXPECT_TRUE(review->previewing());
    EXPECT_FALSE(part(CaptureReviewView::kFullClipName).isEnabled());
    // The selection is trimmed again first. With the full clip the button would be disabled
    // anyway, and the check on the prepared selection would prove nothing.
    review->setStart(1);
    review->setPrepared(true);
    EXPECT_FALSE(part(CaptureReviewView::kFullClipName).isEnabled()) << "not while a prepared selection is shown";
}

TEST_F(CaptureReviewViewTest, TheThumbnailsMenuShowsTheFullVideoInTheFileManager) {
    openReview();
    makeView();
    showActive(*view);
    QWidget& thumbnail = part(CaptureReviewView::kThumbnailName);
    std::vector<std::string> offered;
    // The menu runs its own event loop inside the context menu event, so the code after
    // sendEvent() waits until it closes. The timer is set beforehand and fires within that loop,
    // where it can read and use the menu.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // If no menu opened, the list of offered actions stays empty and the check after the event
        // fails.
        if (!menu) return;
        for (QAction* action : menu->actions()) offered.push_back(action->text().toStdString());
        menu->actions().front()->trigger();
        // Closing the menu ends its loop, which lets sendEvent() return.
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), thumbnail.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&thumbnail, &event);
    EXPECT_EQ(offered, std::vector<std::string>{"Show full video in Files"});
    // One request with one path: the full recording in the capture's folder, not a trimmed copy.
    EXPECT_EQ(desktop.shownItems, std::vector<std::vector<std::filesystem::path>>{{capture->directory / "clip.mp4"}});
}

// --- the preview's expansion ---

TEST_F(CaptureReviewViewTest, PreviewAndTrimExpandsWithoutPlayingAndDoneTrimmingCollapsesBackToTheNote) {
    openReview();
    makeView();
    EXPECT_FALSE(shows(CaptureReviewView::kTrimAreaName));
    click(CaptureReviewView::kTrimToggleName);
    // Each change of the expansion is recorded once and in order, so a repeated or missing report
    // shows up as a different list.
    EXPECT_EQ(expansions, std::vector<bool>{true});
    EXPECT_TRUE(shows(CaptureReviewView::kTrimAreaName));
    EXPECT_FALSE(shows(CaptureReviewView::kThumbnailName)) << "the player area replaces the thumbnail";
    EXPECT_EQ(textOf(CaptureReviewView::kTrimToggleName), "Done trimming");
    // This toggle opens the preview for trimming and leaves it still, whereas the thumbnail opens
    // the same area and plays.
    EXPECT_FALSE(review->playing());
    // The filmstrip's pictures are made on the manual queue, so none can be expected until it has
    // run.
    queue.runUntilIdle();
    EXPECT_EQ(review->filmstrip().value().size(), 6u) << "the filmstrip was asked for";

    click(CaptureReviewView::kTrimToggleName);
    EXPECT_EQ(expansions, (std::vector<bool>{true, false}));
    EXPECT_FALSE(shows(CaptureReviewView::kTrimAreaName));
    EXPECT_TRUE(shows(CaptureReviewView::kThumbnailName));
    EXPECT_EQ(view->editorFocusRequest(), 1) << "the caret goes back into the note";
    // The trim control asks for the focus when it is opened with Tab; opening it with a click must
    // leave this count at zero.
    EXPECT_EQ(view->trimFocusRequest(), 0);
}

TEST_F(CaptureReviewViewTest, TheThumbnailExpandsAndPlaysAndThePlaybackButtonPauses) {
    openReview();
    makeView();
    click(CaptureReviewView::kThumbnailName);
    EXPECT_EQ(expansions, std::vector<bool>{true});
    EXPECT_TRUE(review->playing());
    // The player view has no meta-object of its own: found by name.
    auto* player = dynamic_cast<ReplayPlayer*>(view->findChild<QWidget*>(CaptureReviewView::kPlayerName));
    ASSERT_NE(player, nullptr) << "the player replaces the still picture while previewing";
    EXPECT_TRUE(player->isVisibleTo(view.get()));
    // The view shows the review's own player and not a second one, so pausing through the review
    // stops what the user is watching.
    EXPECT_EQ(player->player().get(), review->player().value().get());
    // The player's built-in controls stay off, because the panel has a playback button of its own.
    EXPECT_FALSE(player->showsControls());
    EXPECT_FALSE(shows(CaptureReviewView::kPlayClipName));
    EXPECT_EQ(textOf(CaptureReviewView::kPlaybackName), "Pause");
    click(CaptureReviewView::kPlaybackName);
    EXPECT_FALSE(review->playing());
    EXPECT_EQ(textOf(CaptureReviewView::kPlaybackName), "Play selection");
}

TEST_F(CaptureReviewViewTest, CtrlTTogglesThePreviewOnlyWhileTheClipCanBePreviewed) {
    openReview(false);
    makeView();
    showActive(*view);
    // The clip is not loaded yet, so the shortcut must be ignored and leave no expansion behind.
    press(*view, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(expansions.empty()) << "nothing to preview while the clip is saved";
    review->load(clip(), false);
    queue.runUntilIdle();
    // The same keys now open the preview and then close it, giving one true and one false.
    press(*view, Qt::Key_T, Qt::ControlModifier);
    press(*view, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(expansions, (std::vector<bool>{true, false}));
    view->noteEditor().setFocus();
    // Sent to the editor, which handles keys first; the shortcut has to work there too and must
    // not be swallowed as typing.
    press(view->noteEditor(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(expansions, (std::vector<bool>{true, false, true})) << "also from inside the note";
}

TEST_F(CaptureReviewViewTest, HidingTheViewPausesPlayback) {
    openReview();
    makeView();
    click(CaptureReviewView::kThumbnailName);
    ASSERT_TRUE(review->playing());
    // Hiding is the only thing that happens here, so the pause must come from the view's own
    // reaction to it; otherwise sound would go on behind a closed panel.
    view->hide();
    EXPECT_FALSE(review->playing());
}

// --- the note editor and the trim control inside the panel ---

TEST_F(CaptureReviewViewTest, TheNoteAndTheTrimControlSitInTheirPlacesOfTheLayout) {
    openReview();
    makeView();
    click(CaptureReviewView::kTrimToggleName);
    // The events before the fit let the expanded layout settle so that its size is right, and
    // those after it apply the new size before positions are measured.
    QApplication::processEvents();
    fitLikeThePanel();
    QApplication::processEvents();
    const QWidget& note = view->noteEditor();
    const QWidget& trim = view->trimControl();
    const QWidget& player = part("reviewPlayerArea");
    ASSERT_TRUE(note.isVisibleTo(view.get()));
    ASSERT_TRUE(trim.isVisibleTo(view.get()));
    // The widgets have different parents, so each top edge is mapped into the view's coordinates
    // before they are compared.
    const auto top = [this](const QWidget& w) { return w.mapTo(view.get(), QPoint(0, 0)).y(); };
    EXPECT_LT(top(note), top(player)) << "the note comes first";
    EXPECT_LT(top(player), top(trim)) << "the trim control sits under the player";
    EXPECT_LT(top(trim), top(part(CaptureReviewView::kPlaybackName)));
    EXPECT_EQ(trim.height(), 52);
    EXPECT_EQ(player.height(), 220);
    EXPECT_GT(trim.width(), 500) << "the control spans the card";
    EXPECT_TRUE(trim.isEnabled());
    // Gives the filmstrip time to arrive, so that the screenshot shows its pictures.
    queue.runUntilIdle();
    QApplication::processEvents();
    saveScreenshot(*view, "review-trimming-light");
}

TEST_F(CaptureReviewViewTest, TabInTheNoteOpensTheTrimControlOnItsStartHandleAndTabBackReturnsToTheNote) {
    openReview();
    makeView();
    showActive(*view);
    view->noteEditor().setFocus();
    press(view->noteEditor(), Qt::Key_Tab);
    EXPECT_EQ(expansions, std::vector<bool>{true});
    EXPECT_FALSE(review->playing()) << "opening the trim control does not play";
    // The counter tells that the focus was asked for; the focus itself moves later through the
    // event loop, which is why it is waited for separately.
    EXPECT_EQ(view->trimFocusRequest(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return view->trimControl().hasFocus(); }));
    // Coming from the note, the first stop is the start handle, so going forward again can reach
    // the end handle next.
    EXPECT_EQ(view->trimControl().focusedEndpoint(), ClipRangeEndpoint::start);

    // Qt reports Shift+Tab as Backtab with the Shift modifier. On the start handle there is no
    // earlier stop, so it leads back to the note.
    press(view->trimControl(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(view->editorFocusRequest(), 1);
    EXPECT_TRUE(processEventsUntil([&] { return view->noteEditor().hasFocus(); }));
}

TEST_F(CaptureReviewViewTest, TabOpensTheTrimControlAgainAfterTrimmingWasDone) {
    openReview();
    makeView();
    showActive(*view);
    // Done trimming, then Ctrl+T: the second Tab is as good as the first.
    for (const bool byKey : {false, true}) {
        view->noteEditor().setFocus();
        press(view->noteEditor(), Qt::Key_Tab);
        ASSERT_TRUE(processEventsUntil([&] { return view->trimControl().hasFocus(); }, 2000)) << byKey;
        if (byKey)
            press(view->trimControl(), Qt::Key_T, Qt::ControlModifier);
        else
            click(CaptureReviewView::kTrimToggleName);
        ASSERT_FALSE(view->previewExpanded());
        // Closing the area sends the focus back to the note. The next Tab is meaningful only once
        // that has happened, so the test stops if it has not.
        ASSERT_TRUE(processEventsUntil([&] { return view->noteEditor().hasFocus(); }, 2000)) << byKey;
        // The second opening in a round: a focus request that only worked the first time would
        // leave the focus in the note.
        press(view->noteEditor(), Qt::Key_Tab);
        EXPECT_TRUE(view->previewExpanded());
        EXPECT_TRUE(processEventsUntil([&] { return view->trimControl().hasFocus(); }, 2000))
            << (byKey ? "after Ctrl+T" : "after Done trimming") << " the focus stays in the note";
        // Collapses the area again, so that the next round also begins with the preview closed.
        click(CaptureReviewView::kTrimToggleName);
    }
}

TEST_F(CaptureReviewViewTest, ShiftReturnOutsideTheNoteSubmitsNothing) {
    openReview();
    review->setContext("Clicking Invite does nothing.");
    makeView();
    showActive(*view);
    // Expanded so that the trim control is shown and can receive keys.
    click(CaptureReviewView::kTrimToggleName);
    view->trimControl().setFocus();
    // Each of these places would pass a plain Return up to the panel and create a report; with
    // Shift held, which means a new line in the note, it must do nothing.
    press(view->trimControl(), Qt::Key_Return, Qt::ShiftModifier);
    QWidget& toggle = part(CaptureReviewView::kTrimToggleName);
    toggle.setFocus();
    press(toggle, Qt::Key_Return, Qt::ShiftModifier);
    // Enter on the keypad carries its own modifier, so Shift has to be recognised beside it and
    // not just when it stands alone.
    press(toggle, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    press(*view, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_FALSE(review->submitting());
    EXPECT_TRUE(windowCalls.empty()) << "the panel stays open";
    // The same button and key without Shift do submit, which proves that the review was ready and
    // that Shift alone held back the earlier presses.
    press(toggle, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(review->submitting()) << "the keypad's Enter alone is Return";
}

TEST_F(CaptureReviewViewTest, WithoutAReportEngineNoKeyCreatesAReport) {
    // Cleared before the review is opened, so the application starts without a workspace for the
    // report engine.
    bundle.workspaceRoot.clear();
    openReview();
    review->setContext("Clicking Invite does nothing.");
    makeView();
    showActive(*view);
    // A loaded clip and a note are there, so the missing engine is the one thing that keeps the
    // button disabled.
    ASSERT_FALSE(part(CaptureReviewView::kPrimaryName).isEnabled());
    // The keys are tried from the note, from the trim control and on the panel itself, since each
    // has its own path to the primary action.
    press(view->noteEditor(), Qt::Key_Return);
    press(view->noteEditor(), Qt::Key_Return, Qt::ControlModifier);
    click(CaptureReviewView::kTrimToggleName);
    view->trimControl().setFocus();
    press(view->trimControl(), Qt::Key_Return);
    press(*view, Qt::Key_Return);
    EXPECT_FALSE(review->submitting());
    EXPECT_FALSE(review->error().value()) << "nothing was tried, so nothing failed";
    EXPECT_TRUE(windowCalls.empty()) << "the panel stays open";
}

TEST_F(CaptureReviewViewTest, AnEmptyNoteShowsOnePlaceholder) {
    openReview();
    makeView();
    ASSERT_TRUE(shows(CaptureReviewView::kPlaceholderName));
    EXPECT_EQ(textOf(CaptureReviewView::kPlaceholderName), "e.g. Clicking Invite does nothing.");
    EXPECT_TRUE(view->noteEditor().placeholderText().isEmpty()) << "the note draws none of its own under the label";
}

TEST_F(CaptureReviewViewTest, CtrlReturnInTheNoteCreatesAndOpensWithoutClosingThePanel) {
    openReview();
    review->setContext("Clicking Invite does nothing.");
    makeView();
    // Ctrl+Return submits as Return does but not quietly, so no request to close the panel may be
    // recorded.
    press(view->noteEditor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(review->submitting());
    EXPECT_TRUE(windowCalls.empty()) << "the panel stays to show the report";
}

TEST_F(CaptureReviewViewTest, EscapeInTheNoteDismisses) {
    openReview();
    makeView();
    // Escape has to get past the editor and end the review just as the dismiss button does.
    press(view->noteEditor(), Qt::Key_Escape);
    EXPECT_EQ(state->review().captureReview.value(), nullptr);
}

TEST_F(CaptureReviewViewTest, TheTrimControlIsDisabledWhileAPreparedSelectionIsShown) {
    openReview();
    makeView();
    click(CaptureReviewView::kTrimToggleName);
    EXPECT_TRUE(view->trimControl().isEnabled());
    // A prepared selection is fixed, so its range may be looked at but no longer changed, even
    // though the trim area stays open.
    review->setPrepared(true);
    EXPECT_FALSE(view->trimControl().isEnabled());
}

// --- screenshots ---

struct ShotCase {
    // Used in the screenshot's file name, where hyphens are fine, and in the test name, where they
    // have to be replaced.
    const char* name;
    // Opens the review itself, unlike a row case, so that each state can choose whether the clip
    // is loaded.
    std::function<void(ReviewViewFixture&)> arrange;
};
// Prints the case by its name within the tuple of state and look.
void PrintTo(const ShotCase& c, std::ostream* out) { *out << c.name; }

// Each parameter is a pair of state and look, so one test body serves the whole grid.
class ReviewPanelScreenshot : public ReviewViewFixture,
                              public ::testing::WithParamInterface<std::tuple<ShotCase, Look>> {};

// At the panel's size for what it shows, everything shows whole without scrolling.
TEST_P(ReviewPanelScreenshot, ShowsEverythingWhole) {
    const auto& [shot, look] = GetParam();
    // In force before the review and view are created, so the widgets take their colours and sizes
    // from this look from the start.
    const LookScope scope(look);
    shot.arrange(*this);
    makeView();
    queue.runUntilIdle();
    QApplication::processEvents();
    fitLikeThePanel();
    QApplication::processEvents();
    const std::string path = saveScreenshot(*view, std::string("review-") + shot.name + "-" + look.name());
    EXPECT_TRUE(std::filesystem::exists(path));
    // The view belongs to the fixture and would outlive the look scope, so it is destroyed here
    // while the look still applies.
    view.reset();
}

TEST_F(CaptureReviewViewTest, OpensAt376WithTheNoteTheClipCardAndOneLineOfStatus) {
    openReview();
    // Built at the opening height, which the ordinary content must fit without the panel having to
    // grow.
    makeView(376);
    review->setContext("Clicking Invite does nothing.");
    QApplication::processEvents();
    // Required first, because the fit proves little unless the status line takes up its space.
    ASSERT_TRUE(shows(CaptureReviewView::kDraftName)) << "the line of status";
    EXPECT_LE(view->fittingHeight(640), 376);
    EXPECT_TRUE(layoutFaults(*view).empty()) << "nothing scrolls or is cut at the opening size";
}

TEST_F(CaptureReviewViewTest, ALongerMessageMakesThePanelTallerSoNothingIsCut) {
    openReview();
    makeView();
    // Measured before the message is set, as the height to compare against.
    const int opening = view->fittingHeight(640);
    review->setError("The report engine is not available: the workspace /home/someone/zelvornic/engine could not be "
                     "read because the folder does not exist. Your recording is saved.");
    QApplication::processEvents();
    EXPECT_GT(view->fittingHeight(640), opening);
    // A taller need has to reach the size hint as well, since that is what asks the window to grow
    // beyond its opening height of 376.
    EXPECT_GT(view->sizeHint().height(), 376) << "the panel is asked for more";
    fitLikeThePanel();
    QApplication::processEvents();
    // Checked after the panel took its new size, so the longer message is neither cut nor
    // scrolled.
    EXPECT_TRUE(layoutFaults(*view).empty());
}

// Combine() pairs each state with each look, giving a screenshot for each pair, such as long-error
// in every look.
INSTANTIATE_TEST_SUITE_P(
    States, ReviewPanelScreenshot,
    ::testing::Combine(
        ::testing::Values(
            ShotCase{"loading", [](ReviewViewFixture& f) { f.openReview(false); }},
            ShotCase{"ready",
                     [](ReviewViewFixture& f) {
                         f.openReview();
                         f.review->setContext("Clicking Invite does nothing.");
                     }},
            ShotCase{"submitting",
                     [](ReviewViewFixture& f) {
                         f.openReview();
                         f.review->setContext("Clicking Invite does nothing.");
                         // Set directly rather than by clicking Create, so no real submission runs
                         // and the progress stays at the text given next.
                         f.review->setSubmitting(true);
                         f.review->setProgress("Uploading your saved video… 42%");
                     }},
            ShotCase{"error",
                     [](ReviewViewFixture& f) {
                         f.openReview(false);
                         // Ends the loading without a clip, which together with the error is the
                         // state of a failed save.
                         f.review->setLoading(false);
                         f.review->setError("The clip could not be saved: the disk is full.");
                     }},
            ShotCase{"long-error",
                     [](ReviewViewFixture& f) {
                         f.openReview();
                         f.review->setError("The report engine is not available: the workspace could not be read "
                                            "because the folder does not exist. Your recording is saved.");
                         // A notice on top of the long error makes two message rows show at once,
                         // a demanding case for the height.
                         f.review->setNotice("Adjust your clip or note, then create your report.");
                     }}),
        ::testing::ValuesIn(everyLook())),
    [](const auto& info) {
        std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name();
        // Test names may not contain hyphens, so long-error becomes long_error; hyphens in the
        // look's name are replaced in the same pass.
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// --- with a hosted service, signed out ---

class HostedReviewView : public HostedReviewViewFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(HostedReviewView, ASignedOutServiceShowsTheSignInPromptWithTheCodeAndTheError) {
    // The parameter chooses the dark palette, set before the view is made so that its widgets are
    // created with it.
    if (GetParam()) QApplication::setPalette(darkPalette());
    // Launches the application before the review opens, so the hosted service is in place when the
    // view asks about signing in.
    launch();
    openReview();
    review->setContext("Clicking Invite does nothing.");
    makeView();
    ASSERT_TRUE(shows(CaptureReviewView::kSignInName));
    EXPECT_FALSE(shows(CaptureReviewView::kPairingName)) << "no code yet";
    // Searching from position 0 and expecting 0 is a test for the beginning, so the label may
    // carry more after these words.
    EXPECT_EQ(textOf(CaptureReviewView::kPrimaryName).rfind("Sign in & continue", 0), 0u);
    EXPECT_EQ(textOf(CaptureReviewView::kDescriptionName), "Connect your account. Your clip stays on this computer.");

    // The code and the error arrive while the prompt is already on screen, and its texts must
    // follow them.
    state->hosted().hostedPairingCode = "WXYZ-1234";
    state->hosted().hostedError = std::string("The browser could not be opened.");
    EXPECT_EQ(textOf(CaptureReviewView::kPairingName), "Enter WXYZ-1234 in your browser to sign in.");
    EXPECT_EQ(textOf(CaptureReviewView::kSignInErrorName), "The browser could not be opened.");
    // The code can be selected by mouse, so that it can be copied into the browser.
    EXPECT_TRUE(part<QLabel>(CaptureReviewView::kPairingName).textInteractionFlags() & Qt::TextSelectableByMouse);
    QApplication::processEvents();
    fitLikeThePanel();
    QApplication::processEvents();
    saveScreenshot(*view, std::string("review-sign-in-") + (GetParam() ? "dark" : "light"));

    // Signing in hides the whole prompt although the code and the error are still set, and the
    // primary button goes back to creating the report.
    state->hosted().hostedSignedIn = true;
    EXPECT_FALSE(shows(CaptureReviewView::kSignInName));
    EXPECT_EQ(textOf(CaptureReviewView::kPrimaryName).rfind("Create report", 0), 0u);
}

// Bool() runs the test with false and then true, named Light and Dark to match the palette chosen.
INSTANTIATE_TEST_SUITE_P(Appearances, HostedReviewView, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Dark" : "Light"); });

} // namespace
} // namespace zelvor::testing
