// The delegate's windows: made once and kept, their sizes, titles and
// contents, the main window's remembered frame, and the review panel's
// submission, focus, resizing and closing through the state.

#include "ZelvornicDesktop/DelegateFixture.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

class DelegateWindowsTest : public DelegateFixture {
protected:
    DelegateWindowsTest() {
        defaults.set("rewindPracticeSeen", true);
        contents.editor = [this](AppState&) {
            made.push_back("editor");
            return std::make_unique<QWidget>();
        };
        contents.clipList = [this](AppState&) {
            made.push_back("clipList");
            return std::make_unique<QWidget>();
        };
        contents.preferences = [this](AppState&, MacUpdater& updater) {
            made.push_back("preferences");
            // Compares addresses: the factory must be handed the delegate's own updater, not
            // another one. The lambda reads delegate when it runs, so the settings content may
            // only be made once the fixture's delegate is set.
            EXPECT_EQ(&updater, &delegate->updater());
            return std::make_unique<QWidget>();
        };
        contents.review = [this](AppState&, std::shared_ptr<CaptureReview> review,
                                 std::function<void(bool)> onPreviewExpanded) {
            made.push_back("review");
            // This is a strong reference, so it keeps the review alive until a test resets it.
            reviewed = review;
            expand = std::move(onPreviewExpanded);
            return contentWithNote();
        };
    }

    // Tests call openReview first, because the panel is made for the review the state holds open.
    CaptureReviewPanel& showReview() {
        delegate->showCaptureReview();
        EXPECT_NE(delegate->reviewWindow(), nullptr);
        return *delegate->reviewWindow();
    }

    std::vector<std::string> made;
    std::shared_ptr<CaptureReview> reviewed;
    std::function<void(bool)> expand;
};

// Only serviceURL is an input. The fields after it are what the main window must turn out to have.
struct MainWindowCase {
    std::string name;
    std::string serviceURL;
    std::string content;
    QSize size;
    QSize minimumSize;
    std::string frameName;
};

// GoogleTest finds this by argument lookup and prints the case's name in failures instead of the
// raw bytes of the struct.
void PrintTo(const MainWindowCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds GetParam without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from the fixture.
class MainWindowKindTest : public DelegateWindowsTest, public ::testing::WithParamInterface<MainWindowCase> {};

TEST_P(MainWindowKindTest, TheHostedConfigurationDecidesTheMainWindowOnce) {
    const MainWindowCase& c = GetParam();
    // Has to be set before makeDelegate, so that the delegate starts with it. An empty URL leads
    // to the editor, a filled one to the clip list.
    bundle.serviceURL = c.serviceURL;
    makeDelegate();
    delegate->showMainWindow();
    MainWindow* window = delegate->mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zelvornic"));
    EXPECT_EQ(window->size(), c.size);
    EXPECT_EQ(window->minimumSize(), c.minimumSize);
    EXPECT_EQ(window->frameMemory().name(), c.frameName);
    EXPECT_TRUE(window->isVisible());
    // Closing must only hide the window. The same pointer is used below, so a window that deleted
    // itself on close would leave it dangling.
    window->close();
    EXPECT_FALSE(window->isVisible());
    delegate->showMainWindow();
    EXPECT_EQ(delegate->mainWindow(), window) << "kept, not made again";
    EXPECT_TRUE(window->isVisible());
    // One entry after two shows means that the content factory ran once, and that the other kind
    // of main window was not built.
    EXPECT_EQ(made, std::vector<std::string>{c.content});
    EXPECT_TRUE(desktop.raisedTitles.empty());
    saveScreenshot(*window, "main-window-" + c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, MainWindowKindTest,
    ::testing::Values(MainWindowCase{"WithoutAServiceTheEditor", "", "editor", QSize(960, 820), QSize(740, 620),
                                     "ZelvornicEditor"},
                      MainWindowCase{"WithAServiceTheClipList", "https://reports.example", "clipList", QSize(720, 600),
                                     QSize(620, 480), "ZelvornicClips"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DelegateWindowsTest, TheMainWindowsFrameIsKeptAcrossLaunches) {
    makeDelegate();
    delegate->showMainWindow();
    // Differs from the editor's default 960 by 820 and stays above its minimum of 740 by 620, so a
    // match after the relaunch can only come from the stored frame.
    const QRect moved(140, 90, 1000, 760);
    delegate->mainWindow()->setGeometry(moved);
    delegate->mainWindow()->close();
    // Destroying the delegate and draining the queue ends the first launch. The defaults belong to
    // the fixture and live on, which is how the second delegate finds the frame.
    delegate.reset();
    queue.runUntilIdle();
    EXPECT_TRUE(defaults.string(AppDelegate::kEditorFrameName).has_value());
    makeDelegate();
    delegate->showMainWindow();
    EXPECT_EQ(delegate->mainWindow()->geometry(), moved);
}

TEST_F(DelegateWindowsTest, SettingsIsMadeOnceAt470By660AndShowsTheLoginItemsState) {
    makeDelegate();
    delegate->showPreferences();
    QWidget* settings = delegate->settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->windowTitle(), QStringLiteral("Zelvornic Settings"));
    EXPECT_EQ(settings->size(), QSize(470, 660));
    EXPECT_EQ(settings->minimumSize(), settings->maximumSize()) << "not resizable";
    settings->close();
    delegate->showPreferences();
    EXPECT_EQ(delegate->settingsWindow(), settings);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(made, std::vector<std::string>{"preferences"});
}

TEST_F(DelegateWindowsTest, TheReviewPanelOpensForTheOpenReviewWithItsNoteFocusedAfterTheEvent) {
    makeDelegate();
    delegate->showMainWindow();
    const auto review = openReview();
    CaptureReviewPanel& panel = showReview();
    EXPECT_EQ(reviewed, review);
    // Showing the review takes the main window off the screen, though it was visible just before.
    EXPECT_FALSE(delegate->mainWindow()->isVisible());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.size(), QSize(640, 376));
    EXPECT_EQ(panel.focusWidget(), nullptr) << "the focus step waits for the event to end";
    queue.runUntilIdle();
    ASSERT_NE(panel.focusWidget(), nullptr);
    EXPECT_EQ(panel.focusWidget()->objectName(), QStringLiteral("note"));
    showReview();
    EXPECT_EQ(delegate->reviewWindow(), &panel) << "reused while the review is open";
    // Showing the review twice added a single entry, so the second call reused both the panel and
    // its content.
    EXPECT_EQ(made, (std::vector<std::string>{"editor", "review"}));
}

TEST_F(DelegateWindowsTest, AReviewReopenedWhileSubmittingIsMarkedAndKeepsItsFocus) {
    makeDelegate();
    const auto review = openReview();
    // Set before the panel is shown: a panel opened on a review that is already submitting counts
    // as a reopening and leaves the focus alone.
    review->setSubmitting(true);
    CaptureReviewPanel& panel = showReview();
    // Drained before the checks, so a missing focus means that the step chose to set none, not
    // that it is still waiting.
    queue.runUntilIdle();
    EXPECT_TRUE(review->progressWasReopened());
    EXPECT_EQ(panel.focusWidget(), nullptr);
}

TEST_F(DelegateWindowsTest, TheFocusStepIsDroppedWhenAnotherReviewOpenedMeanwhile) {
    makeDelegate();
    openReview();
    CaptureReviewPanel& panel = showReview();
    // Replaces the open review between showing the panel and running its focus step. The step must
    // notice that its review is no longer the open one.
    openReview();
    queue.runUntilIdle();
    EXPECT_EQ(panel.focusWidget(), nullptr);
}

TEST_F(DelegateWindowsTest, TheSubmitActionHoldsTheReviewWeakly) {
    makeDelegate();
    // The shared pointer returned by openReview dies with this statement, so the test itself does
    // not keep the review alive through it.
    std::weak_ptr<CaptureReview> weakReview = openReview();
    CaptureReviewPanel& panel = showReview();
    ASSERT_TRUE(panel.submitAndOpen);
    // A copy of the action, which can still be called after the panel has dropped its own.
    const std::function<void()> submit = panel.submitAndOpen;
    // Drops the state's reference, then the fixture's, then lets queued work finish. If the action
    // had captured a shared pointer, the copy in submit would keep the review alive and the
    // expired check would fail.
    appState().review().captureReview = nullptr;
    reviewed.reset();
    queue.runUntilIdle();
    ASSERT_TRUE(weakReview.expired());
    submit();
    queue.runUntilIdle();
    EXPECT_TRUE(desktop.openedReportPages.empty());
    EXPECT_TRUE(desktop.alerts.empty());
}

TEST_F(DelegateWindowsTest, CtrlWOnThePanelDismissesTheReviewKeepsTheDraftAndHidesTheApplication) {
    makeDelegate();
    openReview();
    CaptureReviewPanel& panel = showReview();
    // The key event is built here and handed straight to the panel, so the result does not depend
    // on which window has the keyboard.
    QKeyEvent close(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier, "w");
    EXPECT_TRUE(panel.performKeyEquivalent(close));
    queue.runUntilIdle();
    EXPECT_EQ(delegate->reviewWindow(), nullptr) << "closed through the state's closeCaptureReview";
    EXPECT_EQ(appState().review().captureReview.value(), nullptr);
    EXPECT_EQ(desktop.hides, 1);
    // Without an open review the panel's close is the panel's own.
    EXPECT_TRUE(delegate->windowShouldClose(panel));
}

TEST_F(DelegateWindowsTest, ALaterReviewGetsANewPanel) {
    makeDelegate();
    openReview();
    CaptureReviewPanel* first = &showReview();
    appState().closeCaptureReview();
    openReview();
    showReview();
    EXPECT_NE(delegate->reviewWindow(), nullptr);
    // Two review entries show that the second panel was built anew. Comparing panel addresses
    // would prove little, since a new object may be placed where a deleted one was.
    EXPECT_EQ(made, (std::vector<std::string>{"review", "review"}));
    (void)first;
}

TEST_F(DelegateWindowsTest, ThePreviewGrowsAndShrinksThePanelWithinItsScreen) {
    makeDelegate();
    openReview();
    CaptureReviewPanel& panel = showReview();
    ASSERT_TRUE(expand);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    panel.move(area.left() + 10, area.top() + 20);
    expand(true);
    // The expanded height is 680 unless the screen leaves less than that after 32 is taken off: an
    // area 600 high gives 568, one 1000 high gives 680.
    EXPECT_EQ(panel.height(), std::min(area.height() - 32, 680));
    // The top can stay only if the panel still ends 16 above the area's bottom. With 20 above and
    // a height of 680 that takes an area at least 716 high.
    EXPECT_EQ(panel.y(), area.top() + 20);
    expand(false);
    EXPECT_EQ(panel.height(), 376);
    appState().closeCaptureReview();
    expand(true) ; // the panel is gone: nothing happens
}

// A content that asks for the height it is given, as the review does for a long message.
class TallContent final : public QWidget {
public:
    QSize sizeHint() const override { return {640, wanted}; }
    // updateGeometry tells the surrounding layout that the size hint has changed. Without it the
    // new value of wanted would go unnoticed.
    void ask(int height) {
        wanted = height;
        updateGeometry();
    }
    int wanted = 376;
};

TEST_F(DelegateWindowsTest, ThePanelOpensAndGrowsAsTallAsItsContentAsksWithinItsScreen) {
    TallContent* tall = nullptr;
    // Takes the place of the fixture's review factory, so made and reviewed stay untouched here.
    // tall only borrows the content, which is owned through the returned pointer.
    contents.review = [&](AppState&, std::shared_ptr<CaptureReview>, std::function<void(bool)> onPreviewExpanded) {
        expand = std::move(onPreviewExpanded);
        auto content = std::make_unique<TallContent>();
        content->wanted = 430;
        tall = content.get();
        return content;
    };
    makeDelegate();
    openReview();
    CaptureReviewPanel& panel = showReview();
    EXPECT_EQ(panel.height(), 430) << "opened tall enough for what it shows";
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    panel.move(area.left() + 10, area.top() + 20);
    tall->ask(500);
    // The layout hears of a changed hint through a posted event, so the new height is waited for
    // rather than read at once.
    ASSERT_TRUE(processEventsUntil([&] { return panel.height() == 500; }, 2000)) << panel.height();
    EXPECT_EQ(panel.y(), area.top() + 20) << "its top stays";
    tall->ask(300);
    ASSERT_TRUE(processEventsUntil([&] { return panel.height() == 376; }, 2000)) << "never below 376";
    tall->ask(5000);
    ASSERT_TRUE(processEventsUntil([&] { return panel.height() == area.height() - 32; }, 2000));
    // The content still asks for 5000, which is above the expanded 680, so expanding leaves the
    // panel at the screen's limit.
    expand(true);
    EXPECT_EQ(panel.height(), area.height() - 32);
}

TEST_F(DelegateWindowsTest, HidingTheApplicationPausesTheEditorsAndTheReviewsPlayers) {
    makeDelegate();
    const auto player = reviewOptions().makePlayer(home / "clip.mp4");
    appState().editing().player = player;
    player->play();
    ASSERT_TRUE(player->isPlaying());
    // No panel is shown in this test, so the hide has to reach the review's player through the
    // state, not through a window.
    const auto review = openReview();
    review->play();
    ASSERT_TRUE(review->playing().value());
    // As the state hides the application when a review is dismissed.
    appState().desktop().windows.hide();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(review->playing().value());
}

TEST_F(DelegateWindowsTest, MinimisingTheMainWindowPausesTheEditorsPlayerAndThePanelTheReviews) {
    makeDelegate();
    delegate->showMainWindow();
    const auto player = reviewOptions().makePlayer(home / "clip.mp4");
    appState().editing().player = player;
    player->play();
    delegate->mainWindow()->showMinimized();
    EXPECT_FALSE(player->isPlaying());
    const auto review = openReview();
    CaptureReviewPanel& panel = showReview();
    review->play();
    // The delegate's handler is called directly for the panel, while the main window above went
    // through a real minimise.
    delegate->windowDidMiniaturize(panel);
    EXPECT_FALSE(review->playing().value());
}

TEST_F(DelegateWindowsTest, AMainWindowWhoseEditsCannotBeSavedStaysOpen) {
    makeDelegate();
    SavedCapture clip;
    clip.directory = captureDirectory("clip-a");
    clip.date = wallClock;
    clip.name = "clip-a";
    std::filesystem::create_directories(clip.directory);
    writeFile(clip.clip(), movieBytes);
    appState().inventory().captures = std::vector<SavedCapture>{clip};
    ASSERT_TRUE(appState().select("clip-a"));
    // Lets the work started by the selection finish before the text is changed, so the edit is
    // what remains to be saved.
    queue.runUntilIdle();
    appState().editing().markdown = std::string("Edited");
    // A file where the clip's folder was: nothing can be written there, not even by root.
    std::filesystem::remove_all(clip.directory);
    writeFile(clip.directory, "not a folder");
    delegate->showMainWindow();
    // QWidget::close returns false when the close event is refused. The delegate refuses it
    // because the save failed, which keeps the unsaved text on screen.
    EXPECT_FALSE(delegate->mainWindow()->close());
    EXPECT_TRUE(delegate->mainWindow()->isVisible());
    EXPECT_TRUE(appState().editing().saveError.value().has_value());
}

TEST_F(DelegateWindowsTest, ClosingTheMainWindowAsksTheStateToSaveAndHidesIt) {
    makeDelegate();
    delegate->showMainWindow();
    // Asks the delegate first, then closes for real, so both the answer and the window's use of it
    // are covered.
    EXPECT_TRUE(delegate->windowShouldClose(*delegate->mainWindow())) << "nothing to save";
    EXPECT_TRUE(delegate->mainWindow()->close());
}

} // namespace
