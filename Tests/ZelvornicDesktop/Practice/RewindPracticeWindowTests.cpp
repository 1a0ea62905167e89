// The practice window on the real state: how it opens and is sized, the
// guide's phases as the model and the user's clicks move it, every way of
// finishing it, the shortcut step, a failed save, the login offer and the
// preview's pausing.

#include "ZelvornicDesktop/PracticeWindowFixture.hpp"
#include "ZelvornicDesktop/Player/ReplayPlayer.hpp"
#include "ZelvornicDesktop/Practice/RewindPracticePreview.hpp"
#include "ZelvornicDesktop/Screens/RecorderDisplayPicker.hpp"
#include "ZelvornicDesktop/Shortcut/ShortcutRecorder.hpp"
#include "ZelvorApp/Practice/RewindPracticeWindowSize.hpp"
#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"
#include "Support/CaseNames.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QScreen>

#include <cmath>
#include <functional>
#include <ostream>

using namespace zelvor;
using namespace zelvor::testing;
using P = RewindPracticePresentation;
using V = RewindPracticeView;
using Phase = RewindPractice::Phase;

namespace {

// Drives the practice window through its controller and widgets over a real application state,
// with the recorder engine and desktop faked. A test normally calls open(), which builds the
// state, installs the controller's callbacks, begins the guide and drains the manual queue; clicks
// and key presses then move the phase, and the checks read labels, the phase and the fake
// desktop's counters. A save runs to its end within the click's queue drain unless snapshotGate is
// set, which holds the phase at saving. Closed windows are deleted later, so settleWindows() has
// to run before controller->window() can be expected to be null.
class PracticeWindowTest : public PracticeWindowFixture {};

TEST_F(PracticeWindowTest, ShowDoesNothingWhileTheGuideIsInactive) {
    // The state and controller are built by hand because open() would begin the guide; here the
    // phase stays inactive, so show() must neither create a window nor bring the application
    // forward.
    makeState();
    controller = std::make_unique<RewindPracticeWindowController>(*state);
    controller->show();
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_EQ(desktop.activations, 0);
}

TEST_F(PracticeWindowTest, OpensOneWindowSizedToTheMainScreenAndOnlyBringsItForwardWhenShownAgain) {
    open();
    ASSERT_NE(controller->window(), nullptr);
    QWidget* first = controller->window();
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Try rewind"));
    // The available geometry leaves out the space taken by panels and docks, so the height is
    // worked out from what a window can really use.
    const double visible = QGuiApplication::primaryScreen()->availableGeometry().height();
    EXPECT_EQ(first->width(), 540);
    // The expected height repeats the controller's sum: the usable screen height and the height
    // the view needs at a width of 540 go into contentHeight(), and the fraction is rounded to
    // whole pixels.
    EXPECT_EQ(first->height(),
              static_cast<int>(std::lround(RewindPracticeWindowSize::contentHeight(visible, view().fittingHeight(540)))));
    // Without the view's need, contentHeight() gives a lower bound. The cast cuts the fraction
    // off, so rounding in the line before cannot make this comparison fail.
    EXPECT_GE(first->height(), static_cast<int>(RewindPracticeWindowSize::contentHeight(visible)));
    EXPECT_EQ(first->minimumSize(), QSize(480, 400));
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(desktop.activations, 1);

    // A second show() keeps the same window object and raises the activation count from 1 to 2,
    // which is how bringing it forward is seen here.
    controller->show();
    EXPECT_EQ(controller->window(), first);
    EXPECT_EQ(desktop.activations, 2);
}

TEST_F(PracticeWindowTest, WalksFromTheSetupStepsThroughSavingToTheSavedClip) {
    AppState& state = open();
    EXPECT_EQ(textOf(V::kTitleName), QString::fromUtf8(P::kWindowTitle));
    EXPECT_TRUE(visible(V::kSetupName));
    EXPECT_TRUE(visible(V::kActionName));
    EXPECT_EQ(find<QPushButton>(V::kActionName).text(), QString::fromUtf8(P::kEnableRewind));
    EXPECT_EQ(textOf(V::kSetupNoteName), QString::fromUtf8(P::kMemoryNote));
    // Nothing has been recorded yet, so there is no clip to save.
    EXPECT_FALSE(find<QPushButton>(V::kSaveName).isEnabled());
    // The same button is relabelled by phase: it offers to skip while the user is trying, and to
    // close the guide once a save is running.
    EXPECT_EQ(find<QPushButton>(V::kCloseName).text(), QString::fromUtf8(P::kSkipForNow));
    saveScreenshot(window(), "practice-trying");

    // Enabling rewind starts the recorder; once a few seconds are held the clip can be saved.
    click(V::kActionName);
    reportBuffered(12);
    EXPECT_TRUE(state.recorder().isRecording().value());
    EXPECT_FALSE(visible(V::kActionName)); // recording: step 1 is the title and the picker
    // The frames have to be in place before Save is clicked, because the engine answers the
    // snapshot with whatever is set here.
    engine().snapshotResult = twoFrameSnapshot();
    EXPECT_TRUE(find<QPushButton>(V::kSaveName).isEnabled());

    // The gate keeps the snapshot pending. Without it, the click's own queue drain would carry the
    // save past the saving phase before it could be checked.
    engine().snapshotGate.emplace();
    click(V::kSaveName);
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::saving);
    EXPECT_TRUE(visible(V::kSavingName));
    EXPECT_FALSE(visible(V::kSetupName));
    EXPECT_EQ(find<QPushButton>(V::kCloseName).text(), QString::fromUtf8(P::kCloseGuide));
    saveScreenshot(window(), "practice-saving");

    // Resolving the gate lets the save go on, but its remaining steps run on the manual queue and
    // need the drain that follows.
    engine().snapshotGate->resolve();
    queue.runUntilIdle();
    ASSERT_EQ(state.rewindPractice().phase().value(), Phase::saved);
    EXPECT_EQ(textOf(V::kTitleName), QString::fromUtf8(P::kSavedTitle));
    EXPECT_EQ(textOf(V::kSubtitleName), QString::fromUtf8(P::kSavedSubtitle));
    EXPECT_TRUE(visible(V::kSavedName));
    EXPECT_TRUE(visible(V::kDoneName));
    EXPECT_TRUE(find<QPushButton>(V::kReviewName).isEnabled());
    // Once the clip is saved, Done takes the place of the close button.
    EXPECT_FALSE(visible(V::kCloseName));
    ASSERT_NE(view().preview().player(), nullptr);
    // The path is copied now, to be compared at the end with what the file manager was asked to
    // show.
    const auto clip = state.rewindPractice().capture().value()->clip();
    // The fixture's movie ends at 2.0 seconds, so 1.0 lies well inside it and has a picture to
    // decode.
    view().preview().player()->seek(1.0);
    // The decoded picture arrives through the event loop, while work on the manual queue moves
    // only when it is run, so the wait pumps both.
    ASSERT_TRUE(processEventsUntil([&] {
        queue.runUntilIdle();
        return !view().preview().view().picture().isNull();
    }));
    EXPECT_TRUE(visible(V::kLoginOfferName)); // the first practice save ever
    EXPECT_EQ(textOf(V::kLoginStatusName), QStringLiteral("Does not open at login."));
    saveScreenshot(window(), "practice-saved");

    click(V::kShowClipName);
    ASSERT_EQ(desktop.shownItems.size(), 1u);
    EXPECT_EQ(desktop.shownItems[0], std::vector<std::filesystem::path>{clip});
}

TEST_F(PracticeWindowTest, ReviewClipEndsTheGuideAndOpensTheReviewOfThePracticeClip) {
    AppState& state = open();
    recordReady();
    click(V::kSaveName);
    ASSERT_EQ(state.rewindPractice().phase().value(), Phase::saved);
    click(V::kReviewName);
    // The closed window still exists until its deferred deletion is delivered; only then does the
    // controller report none.
    settleWindows();
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::inactive);
    ASSERT_NE(state.review().captureReview.value(), nullptr);
}

// --- finishing the guide

struct FinishCase {
    // Printed when a case fails and also turned into the test's identifier, so it has to be
    // distinct within the table.
    const char* name;
    // The phase to finish from, and how.
    bool saved;
    // Takes the plain fixture, so the table's generic lambdas can use its public helpers such as
    // click() and press().
    std::function<void(PracticeWindowFixture&)> finish;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const FinishCase& c, std::ostream* out) { *out << c.name; }

class FinishingTheGuide : public PracticeWindowFixture, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(FinishingTheGuide, MarksItSeenClosesTheWindowAndHidesTheApplication) {
    AppState& state = open();
    // Done and the Return case belong to the saved phase, so those cases first record and save a
    // clip; the others finish straight from the setup steps.
    if (GetParam().saved) {
        recordReady();
        click(V::kSaveName);
        ASSERT_EQ(state.rewindPractice().phase().value(), Phase::saved);
    }
    GetParam().finish(*this);
    settleWindows();
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::inactive);
    EXPECT_EQ(defaults.boolean(RewindPractice::seenKey), true);
    // Exactly one hide: a finish that ran twice, once for the button and again for the window
    // closing, would count 2.
    EXPECT_EQ(desktop.hides, 1);
}

// Four cases finish from the setup steps and two from the saved clip. Most key presses go to the
// window, but Return is sent to the view. Names with spaces are not valid test names, hence
// identifierFrom().
INSTANTIATE_TEST_SUITE_P(
    Table, FinishingTheGuide,
    ::testing::Values(
        FinishCase{"the close button", false, [](auto& t) { t.window().close(); }},
        FinishCase{"Escape", false, [](auto& t) { t.press(t.window(), Qt::Key_Escape); }},
        FinishCase{"Ctrl W", false, [](auto& t) { t.press(t.window(), Qt::Key_W, Qt::ControlModifier); }},
        FinishCase{"Skip for now", false, [](auto& t) { t.click(V::kCloseName); }},
        FinishCase{"Done", true, [](auto& t) { t.click(V::kDoneName); }},
        FinishCase{"Return once saved", true, [](auto& t) { t.press(t.view(), Qt::Key_Return); }}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

TEST_F(PracticeWindowTest, CloseGuideWhileSavingLeavesTheSaveToFinishAndTheStateReportsIt) {
    AppState& state = open();
    recordReady();
    // The gate holds the save open, so that the guide can be closed in the middle of it.
    engine().snapshotGate.emplace();
    click(V::kSaveName);
    ASSERT_EQ(state.rewindPractice().phase().value(), Phase::saving);
    click(V::kCloseName);
    settleWindows();
    EXPECT_EQ(controller->window(), nullptr);
    engine().snapshotGate->resolve();
    queue.runUntilIdle();
    // The save completes after the window has gone: the phase must stay inactive instead of
    // reopening the guide, and the result is told through the state's message.
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::inactive);
    EXPECT_EQ(state.message.value(), RecordingCommands::savedForPracticeMessage);
}

TEST_F(PracticeWindowTest, CtrlShiftWAndCtrlAltWAreNotTakenByTheWindow) {
    AppState& state = open();
    // press() returns whether the event was accepted. Ctrl+W alone closes the guide, so the window
    // must compare the modifiers exactly and leave these two combinations to others.
    EXPECT_FALSE(press(window(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_FALSE(press(window(), Qt::Key_W, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_NE(controller->window(), nullptr);
    EXPECT_EQ(state.rewindPractice().phase().value(), Phase::trying);
    EXPECT_EQ(desktop.hides, 0);
}

// --- step 1 while starting

TEST_F(PracticeWindowTest, APendingStartShowsTheStartingLineAndDisablesThePicker) {
    // Scripted before open(), so that the engine started by the click holds its start until
    // releaseStart() and the state in between can be checked.
    engineScripts.push_back({nullptr, /*holdStart=*/true});
    AppState& state = open();
    click(V::kActionName);
    // Either flag counts as starting: the request may still be waiting, or the recorder may
    // already be at work on it.
    ASSERT_TRUE(state.recording().startRequested.value() || state.recorder().isStarting());
    EXPECT_TRUE(visible(V::kStartingName));
    EXPECT_FALSE(visible(V::kActionName));
    EXPECT_FALSE(view().picker().isEnabled());
    engine().releaseStart();
    reportBuffered(3);
    EXPECT_TRUE(state.recorder().isRecording().value());
    EXPECT_FALSE(visible(V::kStartingName));
    EXPECT_TRUE(view().picker().isEnabled());
}

// --- step 2: the shortcut

TEST_F(PracticeWindowTest, ChangeShowsTheRecorderUntilKeepShortcutAndANewWindowStartsWithout) {
    open();
    EXPECT_TRUE(visible(V::kShortcutBoxName));
    EXPECT_EQ(textOf(V::kShortcutPromptName), QString::fromUtf8(P::kPressShortcut));
    EXPECT_FALSE(view().shortcutRecorder().isVisible());
    EXPECT_EQ(find<QPushButton>(V::kChangeShortcutName).text(), QString::fromUtf8(P::kChange));

    // One button works as a toggle: the first click shows the recorder and renames it to keep the
    // shortcut, and the second hides the recorder again.
    click(V::kChangeShortcutName);
    EXPECT_TRUE(view().shortcutRecorder().isVisible());
    EXPECT_EQ(find<QPushButton>(V::kChangeShortcutName).text(), QString::fromUtf8(P::kKeepShortcut));
    click(V::kChangeShortcutName);
    EXPECT_FALSE(view().shortcutRecorder().isVisible());

    // The recorder is left open on purpose when the window closes, so the next window would show
    // it if the choice outlived the view.
    click(V::kChangeShortcutName);
    controller->closeWindow();
    settleWindows();
    // show() does nothing for an inactive guide, so this also relies on closeWindow() leaving the
    // guide active. From here on, view() is the new window's view.
    controller->show();
    EXPECT_FALSE(view().changingShortcut());
    EXPECT_FALSE(view().shortcutRecorder().isVisible());
}

TEST_F(PracticeWindowTest, WithoutAShortcutTheStepFallsBackToTheRecorderWithoutChange) {
    AppState& state = open();
    // With no shortcut there is nothing to show in the box or to keep, so the recorder stands open
    // by itself and the Change button goes away.
    state.hotKey().setShortcut(std::nullopt);
    queue.runUntilIdle();
    EXPECT_EQ(textOf(V::kShortcutPromptName), QString::fromUtf8(P::kChooseShortcut));
    EXPECT_FALSE(visible(V::kShortcutBoxName));
    EXPECT_FALSE(visible(V::kChangeShortcutName));
    EXPECT_TRUE(view().shortcutRecorder().isVisible());
}

TEST_F(PracticeWindowTest, TheLookbackCaptionCountsTheSecondsSaved) {
    AppState& state = open();
    // Only the start is compared, as the caption may go on after the seconds.
    EXPECT_TRUE(textOf(V::kLookbackName).startsWith(QStringLiteral("Saves the last 30 seconds")));
    state.setLookback(60);
    EXPECT_TRUE(textOf(V::kLookbackName).startsWith(QStringLiteral("Saves the last 60 seconds")));
}

TEST_F(PracticeWindowTest, AFailedSaveReturnsToTheStepsWithItsTextInRed) {
    AppState& state = open();
    recordReady();
    // The engine's error is kept as an exception pointer and surfaces when Save asks for the
    // snapshot. The text shown need only contain the message, since it may be wrapped in other
    // words.
    engine().snapshotError = std::make_exception_ptr(CaptureError::unavailable("The disk is full."));
    click(V::kSaveName);
    ASSERT_EQ(state.rewindPractice().phase().value(), Phase::trying);
    EXPECT_TRUE(visible(V::kErrorName));
    EXPECT_TRUE(textOf(V::kErrorName).contains(QStringLiteral("The disk is full.")));
    // Plain text keeps markup characters in an error message from being interpreted by the label.
    EXPECT_EQ(find<QLabel>(V::kErrorName).textFormat(), Qt::PlainText);
    const QColor red = find<QLabel>(V::kErrorName).palette().color(QPalette::WindowText);
    // Bounds on the red and green channels accept any clear red, so the exact shade can change
    // without breaking the test.
    EXPECT_GT(red.red(), 150);
    EXPECT_LT(red.green(), 120);
    saveScreenshot(window(), "practice-failed");
}

// --- the login offer

TEST_F(PracticeWindowTest, TheLoginOfferTurnsTheAutostartEntryOnAndIsMadeOnlyOnce) {
    AppState& state = open();
    recordReady();
    click(V::kSaveName);
    ASSERT_TRUE(visible(V::kLoginOfferName));
    // The fixture's click() looks for a push button, so the checkbox is clicked directly and the
    // queue drained by hand.
    find<QCheckBox>(V::kOpenAtLoginName).click();
    queue.runUntilIdle();
    // The fixture points the login item at this folder, so the entry is a real file and not the
    // user's own autostart setting.
    EXPECT_TRUE(std::filesystem::exists(home / "autostart" / "zelvornic.desktop"));
    EXPECT_TRUE(find<QCheckBox>(V::kOpenAtLoginName).isChecked());
    EXPECT_EQ(textOf(V::kLoginStatusName), QStringLiteral("Opens automatically when you log in."));
    EXPECT_FALSE(visible(V::kLoginErrorName));
    click(V::kDoneName);
    settleWindows();

    // A second round of the guide in the same state: the recorder and the snapshot from the first
    // round are still there, so Save works at once.
    state.beginRewindPractice(false);
    queue.runUntilIdle();
    click(V::kSaveName);
    // The saved phase is required first; in an earlier phase the offer would be hidden anyway and
    // the next check would prove nothing.
    ASSERT_EQ(state.rewindPractice().phase().value(), Phase::saved);
    EXPECT_FALSE(visible(V::kLoginOfferName));
}

// --- the preview

TEST_F(PracticeWindowTest, ThePreviewPausesWhenTheApplicationIsDeactivatedAndDropsItsPlayerWhenHidden) {
    AppState& state = open();
    recordReady();
    click(V::kSaveName);
    ASSERT_EQ(state.rewindPractice().phase().value(), Phase::saved);
    const auto player = view().preview().player();
    ASSERT_NE(player, nullptr);
    EXPECT_FALSE(player->isPlaying()); // playback does not start by itself
    player->play();
    EXPECT_TRUE(player->isPlaying());
    // The signal is emitted by hand, so the test does not depend on a window manager really taking
    // the focus away.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(player->isPlaying());
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(player->isPlaying()); // coming back does not resume it
    click(V::kDoneName);
    settleWindows();
    EXPECT_EQ(controller->window(), nullptr);
}

// --- every phase, in every look

class PracticeWindowLook : public PracticeWindowFixture, public ::testing::WithParamInterface<Look> {};

// The window is as tall as the step the guide is about needs: nothing of it
// hides below the scroll area's edge.
TEST_P(PracticeWindowLook, ShowsEveryPhaseWholeWithoutScrolling) {
    // Declared before open(), so the window is built under the look being tested.
    const LookScope scope(GetParam());
    const std::string look = GetParam().name();
    AppState& state = open();
    settleLayout();
    const QWidget& save = find(V::kSaveName);
    // The visible region is clipped by the scroll area, so it equals the button's whole rectangle
    // only when no part of it is scrolled out of sight.
    EXPECT_TRUE(save.visibleRegion().boundingRect() == save.rect()) << "Save test clip shows whole";
    saveScreenshot(window(), "practice-trying-" + look);
    recordReady();
    engine().snapshotGate.emplace();
    click(V::kSaveName);
    settleLayout();
    saveScreenshot(window(), "practice-saving-" + look);
    engine().snapshotGate->resolve();
    queue.runUntilIdle();
    ASSERT_EQ(state.rewindPractice().phase().value(), Phase::saved);
    // The wait lets the preview's picture arrive before the screenshot is taken; its result is not
    // checked.
    processEventsUntil([&] {
        queue.runUntilIdle();
        return !view().preview().view().picture().isNull();
    });
    settleLayout();
    saveScreenshot(window(), "practice-saved-" + look);
    // The fixture's controller would outlive the look scope, which ends with this body, so the
    // window is destroyed while the look still applies.
    controller.reset();
    settleWindows();
}

INSTANTIATE_TEST_SUITE_P(Looks, PracticeWindowLook, ::testing::ValuesIn(everyLook()), lookTestName);

} // namespace
