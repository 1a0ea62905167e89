// Launch: what exists before it completes, the window callbacks it installs,
// a second start's arguments, and the main window carrying the menu when
// there is no tray.

#include "ZelvornicDesktop/DelegateFixture.hpp"

#include <QMenuBar>

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

class CountingPractice final : public PracticeWindow {
public:
    explicit CountingPractice(std::vector<std::string>& calls) : calls_(calls) {}
    void show() override { calls_.push_back("show"); }
    void closeWindow() override { calls_.push_back("closeWindow"); }

private:
    std::vector<std::string>& calls_;
};

class AppDelegateLaunchTest : public DelegateFixture {
protected:
    AppDelegateLaunchTest() {
        // The guide was seen: launch offers no practice by itself.
        defaults.set("rewindPracticeSeen", true);
        contents.practice = [this](AppState&) { return std::make_unique<CountingPractice>(practiceCalls); };
    }
    std::vector<std::string> practiceCalls;
};

TEST_F(AppDelegateLaunchTest, AStoredRecordingIntentStartsRecordingBeforeLaunchCompletes) {
    defaults.set("recordingEnabled", true);
    AppDelegate& delegate = makeDelegate(false);
    EXPECT_EQ(engines.size(), 1u) << "the state's initialiser asked for the start";
    EXPECT_FALSE(delegate.state().nativeInterfaceIsReady);
}

TEST_F(AppDelegateLaunchTest, BeforeLaunchCompletesNoWindowCanBeOpened) {
    AppDelegate& delegate = makeDelegate(false);
    AppState& state = delegate.state();
    for (const auto* callback : {&state.openMainWindow, &state.openPreferences, &state.openCaptureReview,
                                 &state.closeCaptureReview, &state.openRewindPractice, &state.closeRewindPractice})
        EXPECT_FALSE(*callback);
    EXPECT_FALSE(state.hosted().hostedSignInReturnUIReady);
    EXPECT_EQ(delegate.statusItem(), nullptr);
}

TEST_F(AppDelegateLaunchTest, LaunchMakesTheTrayItemStartsTheUpdaterAndReadiesTheInterface) {
    AppDelegate& delegate = makeDelegate();
    AppState& state = delegate.state();
    ASSERT_NE(delegate.statusItem(), nullptr);
    EXPECT_TRUE(delegate.statusItem()->isInTray());
    EXPECT_TRUE(state.nativeInterfaceIsReady);
    EXPECT_TRUE(state.hosted().hostedSignInReturnUIReady);
    // A build run from a build tree has no update configuration: nothing is started.
    EXPECT_FALSE(delegate.updater().isConfigured().value());
    EXPECT_EQ(delegate.mainWindow(), nullptr) << "with a tray no window opens by itself";
    EXPECT_EQ(logs->messages("app"), std::vector<std::string>{"Launched; the tray item is in the tray"});
}

TEST_F(AppDelegateLaunchTest, ANotificationActionBeforeLaunchIsOfferedAgainOnceTheInterfaceIsReady) {
    AppDelegate& delegate = makeDelegate(false);
    ReportNotifications& notifications = delegate.state().reportNotifications();
    notifications.receive(ReportNotifications::Action{ReportNotifications::Action::Kind::open, "gone"});
    delegate.applicationWillFinishLaunching();
    queue.runUntilIdle();
    EXPECT_TRUE(notifications.pendingAction().has_value()) << "handed to the handler, kept until ready";
    delegate.applicationDidFinishLaunching();
    queue.runUntilIdle();
    EXPECT_FALSE(notifications.pendingAction().has_value());
    EXPECT_TRUE(delegate.state().hosted().hostedError.value().has_value()) << "the clip is gone";
}

TEST_F(AppDelegateLaunchTest, EachWindowCallbackOpensOrClosesItsWindow) {
    AppDelegate& delegate = makeDelegate();
    AppState& state = delegate.state();
    state.openMainWindow();
    ASSERT_NE(delegate.mainWindow(), nullptr);
    EXPECT_TRUE(delegate.mainWindow()->isVisible());
    state.openPreferences();
    ASSERT_NE(delegate.settingsWindow(), nullptr);
    EXPECT_TRUE(delegate.settingsWindow()->isVisible());
    state.openCaptureReview();
    EXPECT_EQ(delegate.reviewWindow(), nullptr) << "no review is open";
    openReview();
    state.openCaptureReview();
    ASSERT_NE(delegate.reviewWindow(), nullptr);
    EXPECT_FALSE(delegate.mainWindow()->isVisible());
    EXPECT_FALSE(delegate.settingsWindow()->isVisible());
    state.closeCaptureReview();
    EXPECT_EQ(delegate.reviewWindow(), nullptr);
    state.openRewindPractice();
    state.closeRewindPractice();
    EXPECT_EQ(practiceCalls, (std::vector<std::string>{"show", "closeWindow"}));
}

TEST_F(AppDelegateLaunchTest, AFirstLaunchOffersThePracticeAndAnExplicitWindowDismissesIt) {
    defaults.remove("rewindPracticeSeen");
    AppDelegate& delegate = makeDelegate();
    EXPECT_EQ(practiceCalls, std::vector<std::string>{"show"});
    delegate.showPreferences();
    EXPECT_EQ(practiceCalls, (std::vector<std::string>{"show", "closeWindow"}));
    EXPECT_EQ(delegate.state().rewindPractice().phase().value(), RewindPractice::Phase::inactive);
}

TEST_F(AppDelegateLaunchTest, ClosingThePracticeWindowFirstMakesItsControllerToo) {
    AppDelegate& delegate = makeDelegate();
    delegate.state().closeRewindPractice();
    EXPECT_NE(delegate.practiceWindow(), nullptr);
    EXPECT_EQ(practiceCalls, std::vector<std::string>{"closeWindow"});
}

TEST_F(AppDelegateLaunchTest, WithoutATrayTheMainWindowOpensWithTheTrayMenuInItsBarAndSaysSoOnce) {
    trayAvailable = false;
    AppDelegate& delegate = makeDelegate();
    ASSERT_NE(delegate.mainWindow(), nullptr);
    EXPECT_TRUE(delegate.mainWindow()->isVisible());
    const QList<QAction*> menus = delegate.mainWindow()->menuBar()->actions();
    ASSERT_FALSE(menus.isEmpty());
    EXPECT_EQ(menus.front()->text(), QString::fromUtf8(RecorderStatusItem::kTrayMenuTitle));
    EXPECT_EQ(delegate.state().message.value(), AppDelegate::kNoTrayMessage);
    EXPECT_EQ(logs->messages("app"),
              std::vector<std::string>{"Launched; no tray is available, the main window holds the menu"});
}

// Without a tray the main window is the only handle: closing it quits, and
// only when the quit decision agrees.
TEST_F(AppDelegateLaunchTest, WithoutATrayClosingTheMainWindowQuitsThroughTheQuitDecision) {
    trayAvailable = false;
    AppDelegate& delegate = makeDelegate();
    ASSERT_NE(delegate.mainWindow(), nullptr);
    delegate.state().recording().capturing = true;
    EXPECT_FALSE(delegate.mainWindow()->close());
    EXPECT_TRUE(exitLoopCalls.empty()) << "a clip is being saved";
    EXPECT_TRUE(delegate.mainWindow()->isVisible()) << "the refused quit keeps the handle";
    delegate.state().recording().capturing = false;
    EXPECT_TRUE(delegate.mainWindow()->close());
    EXPECT_EQ(exitLoopCalls.size(), 1u);
    EXPECT_TRUE(delegate.quitting());
}

TEST_F(AppDelegateLaunchTest, WithATrayClosingTheMainWindowLeavesTheApplicationRunning) {
    AppDelegate& delegate = makeDelegate();
    delegate.showMainWindow();
    EXPECT_TRUE(delegate.mainWindow()->close());
    EXPECT_TRUE(exitLoopCalls.empty());
    EXPECT_FALSE(delegate.quitting());
}

TEST_F(AppDelegateLaunchTest, ASecondStartWithoutArgumentsShowsTheOpenReviewElseTheMainWindow) {
    AppDelegate& delegate = makeDelegate();
    delegate.handleArguments({});
    ASSERT_NE(delegate.mainWindow(), nullptr);
    EXPECT_TRUE(delegate.mainWindow()->isVisible());
    openReview();
    delegate.handleArguments({});
    ASSERT_NE(delegate.reviewWindow(), nullptr);
    EXPECT_TRUE(delegate.reviewWindow()->isVisible());
}

TEST_F(AppDelegateLaunchTest, TheTraysQuitPassesTheQuitDecision) {
    AppDelegate& delegate = makeDelegate();
    delegate.state().recording().capturing = true;
    QAction* quit = nullptr;
    for (QAction* action : delegate.statusItem()->menu().actions())
        if (action->text() == QStringLiteral("Quit Zelvornic")) quit = action;
    ASSERT_NE(quit, nullptr);
    quit->trigger();
    EXPECT_TRUE(exitLoopCalls.empty()) << "a clip is being saved";
    delegate.state().recording().capturing = false;
    quit->trigger();
    EXPECT_EQ(exitLoopCalls.size(), 1u);
}

struct AddressCase {
    std::string name;
    std::vector<std::string> urls;
    bool requested;
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }

class SignInReturnAddressTest : public DelegateFixture, public ::testing::WithParamInterface<AddressCase> {};

// Before launch completes the request waits, so what was accepted shows.
TEST_P(SignInReturnAddressTest, OnlyTheExactReturnAddressIsAccepted) {
    AppDelegate& delegate = makeDelegate(false);
    delegate.openURLs(GetParam().urls);
    EXPECT_EQ(delegate.state().hosted().hostedSignInReturnRequested, GetParam().requested);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SignInReturnAddressTest,
    ::testing::Values(AddressCase{"TheExactAddress", {"zelvornic://connection/return"}, true},
                      AddressCase{"WithAQuery", {"zelvornic://connection/return?code=1"}, false},
                      AddressCase{"WithAFragment", {"zelvornic://connection/return#x"}, false},
                      AddressCase{"WithATrailingSlash", {"zelvornic://connection/return/"}, false},
                      AddressCase{"InCapitals", {"ZELVORNIC://connection/return"}, false},
                      AddressCase{"AnotherPath", {"zelvornic://connection"}, false},
                      AddressCase{"TheSecondOfTwo", {"https://example.com", "zelvornic://connection/return"}, true},
                      AddressCase{"TwiceActsOnce", {"zelvornic://connection/return", "zelvornic://connection/return"},
                                  true},
                      AddressCase{"NoAddress", {}, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppDelegateLaunchTest, AReturnThatArrivedBeforeLaunchIsActedOnWhenLaunchCompletes) {
    AppDelegate& delegate = makeDelegate(false);
    delegate.handleArguments({QStringLiteral("zelvornic://connection/return")});
    ASSERT_TRUE(delegate.state().hosted().hostedSignInReturnRequested);
    delegate.launch();
    queue.runUntilIdle();
    EXPECT_FALSE(delegate.state().hosted().hostedSignInReturnRequested) << "presented and consumed";
}

} // namespace
