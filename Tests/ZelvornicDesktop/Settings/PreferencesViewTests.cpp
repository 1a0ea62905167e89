// Settings on the real state: which sections show for the configuration,
// every setting's control writing its stored value, the recording buttons,
// the login item's switch and failures, the account and privacy rows, and
// the updates section over a real updater.

#include "ZelvorApp/Editing/ReportAvailability.hpp"
#include "ZelvorApp/HostedSessionFixture.hpp"
#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/PracticeWindowFixture.hpp"
#include "ZelvornicDesktop/Screens/RecorderDisplayPicker.hpp"
#include "ZelvornicDesktop/Settings/PreferencesView.hpp"
#include "ZelvornicDesktop/Settings/SettingsWindow.hpp"
#include "ZelvornicDesktop/Shortcut/ShortcutField.hpp"
#include "ZelvornicDesktop/Shortcut/ShortcutRecorder.hpp"
#include "ZelvorApp/Updates/MacUpdater.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/Json.hpp"
#include "Support/CaseNames.hpp"
#include "Support/UpdateFixture.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>

using namespace zelvor;
using namespace zelvor::testing;
using P = PreferencesPresentation;
using V = PreferencesView;
using Strings = std::vector<std::string>;

namespace {

// A login item whose answers the test scripts.
class ScriptedLoginItem final : public LoginItemService {
public:
    // Shared between the test and the item, so a test can change the answers while the application
    // owns the item.
    struct Script {
        LoginItemStatus status = LoginItemStatus::notRegistered;
        std::optional<std::string> failure;
    };
    explicit ScriptedLoginItem(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    LoginItemStatus status() const override { return script_->status; }
    // A scripted failure throws before the status is touched, so a failed change leaves the old
    // status to be read back. Unregistering follows the same rule.
    void registerItem() override {
        if (script_->failure) throw std::runtime_error(*script_->failure);
        script_->status = LoginItemStatus::enabled;
    }
    void unregisterItem() override {
        if (script_->failure) throw std::runtime_error(*script_->failure);
        script_->status = LoginItemStatus::notRegistered;
    }

private:
    std::shared_ptr<Script> script_;
};

class PreferencesViewTest : public HostedSessionFixture {
public:
    // Starts without a hosted service; open puts the address back when a test asks for one.
    PreferencesViewTest() { bundle.serviceURL.clear(); }
    // The view refers to the updater, so the window that owns the view goes first. The updater in
    // turn reads the state and uses the queue, which belong to the base fixture and are still
    // alive at this point.
    ~PreferencesViewTest() override {
        window.reset();
        updater.reset();
    }

    // The state (with the hosted service when asked) and the view over it.
    PreferencesView& open(bool hosted = false, bool updates = false) {
        // The configuration is read on launch, so whatever a test wants to differ, such as the
        // bundle's fields, stored credentials or the login item, has to be set before calling
        // open.
        if (hosted) bundle.serviceURL = origin();
        launch();
        makeUpdater(updates);
        auto made = std::make_unique<PreferencesView>(*state, *updater);
        // The pointer is taken before the view is moved into the window, which owns it from then
        // on.
        view = made.get();
        window = std::make_unique<SettingsWindow>(std::move(made));
        showActive(*window);
        queue.runUntilIdle();
        QApplication::processEvents();
        return *view;
    }
    // Without a configuration the options stay at their defaults, and the view then shows no
    // updates section. With one, the real updater runs against the local update server, with a key
    // made for the test.
    void makeUpdater(bool configured) {
        MacUpdater::Options options;
        if (configured) {
            options.configuration.installFolder = program.location().folder;
            options.configuration.feedURL = updateServer.feedURL();
            options.configuration.publicKey = signer.publicKeyBase64();
            options.makeController = [this](SoftwareUpdaterDelegate& delegate) {
                SoftwareUpdater::Options settings;
                settings.feedURL = updateServer.feedURL();
                settings.publicKey = signer.publicKeyBase64();
                settings.installedBuild = 1;
                settings.location = program.location();
                // Asking to quit does nothing, since it would otherwise end the test program.
                settings.requestQuit = [] {};
                settings.trust = updateServer.trust();
                return std::make_unique<SoftwareUpdater>(queue, defaults, std::move(settings), delegate);
            };
        }
        // The callback looks the state up when it is called, so it depends on launch having
        // created the state first.
        updater = std::make_unique<MacUpdater>([this] { return state->canInstallUpdate(); },
                                               [](MacUpdateEvent) {}, std::move(options));
        updater->start();
    }

    // Looks a control up by object name and type together. A missing one throws with its name,
    // which fails the test at once and lets callers use the result without a null check.
    template <class Widget = QWidget>
    Widget& find(const char* name) {
        auto* found = view->findChild<Widget*>(QString::fromUtf8(name));
        if (!found) throw std::runtime_error(std::string("no control named ") + name);
        return *found;
    }
    // Runs the queue after the click so that work the click started is done before the test reads
    // its effects. Qt ignores the click on a disabled button.
    void click(const char* name) {
        find<QAbstractButton>(name).click();
        queue.runUntilIdle();
    }
    // What the defaults file holds under `key`, as a restart would read it.
    Json stored(const std::string& key) const {
        // Reads the file again on each call instead of asking the state, so a value that never
        // left memory does not count as stored. A missing key gives a default Json value.
        const Json values = Json::parse(readFile(defaults.file()));
        return values.contains(key) ? values[key] : Json();
    }

    // The server comes before the variable that carries its name, because members are made in this
    // order.
    XvfbFixture xvfb;
    DisplayVariable display{xvfb.displayName()};
    TestSigningKey signer;
    UpdateServer updateServer;
    InstalledProgram program{"1"};
    std::unique_ptr<MacUpdater> updater;
    std::unique_ptr<SettingsWindow> window;
    // Owned by the window, so it is valid only while the window exists.
    PreferencesView* view = nullptr;

    // Settings as its window shows it, scrolled to the top; its form may run on below.
    void screenshot(const std::string& name) {
        saveScreenshot(*window, name, LayoutCheckOptions{{&view->scrollArea()}});
    }
};

// --- the sections

struct SectionsCase {
    const char* name;
    bool hosted;
    bool updates;
    Strings sections;
};

void PrintTo(const SectionsCase& c, std::ostream* out) { *out << c.name; }

class PreferencesSectionsTest : public PreferencesViewTest, public ::testing::WithParamInterface<SectionsCase> {};

// Compares the whole list, so an extra section or a changed order fails as well as a missing one.
TEST_P(PreferencesSectionsTest, FollowTheHostedServiceAndTheUpdater) {
    open(GetParam().hosted, GetParam().updates);
    EXPECT_EQ(view->shownSections(), GetParam().sections);
}

// Recording is in each of the rows. A hosted service replaces the reports section with account and
// privacy, and a configured updater adds its section at the end. The row names hold spaces, which
// GoogleTest does not accept in a test name, so they are turned into identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, PreferencesSectionsTest,
    ::testing::Values(SectionsCase{"no service and no updates", false, false, {P::kRecording, P::kReports}},
                      SectionsCase{"a hosted service", true, false, {P::kRecording, P::kAccount, P::kPrivacy}},
                      SectionsCase{"updates configured", false, true, {P::kRecording, P::kReports, P::kUpdates}}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

// A build without a report engine says so where Settings would promise reports.
TEST_F(PreferencesViewTest, WithAReportEngineTheReportsSectionOffersTheChoice) {
    bundle.workspaceRoot = "/opt/zelvornic/report-engine";
    open();
    EXPECT_EQ(find<QLabel>(V::kReportsNoteName).text().toStdString(), P::kReportsNote);
    EXPECT_TRUE(find<QComboBox>(V::kProcessingModeName).isEnabled());
}

// The combo box stays in place but cannot be used, and its tooltip gives the reason.
TEST_F(PreferencesViewTest, WithoutAReportEngineTheReportsSectionPromisesNoReport) {
    bundle.workspaceRoot.clear();
    open();
    EXPECT_EQ(find<QLabel>(V::kReportsNoteName).text().toStdString(), ReportAvailability::kNoReports);
    auto& mode = find<QComboBox>(V::kProcessingModeName);
    EXPECT_FALSE(mode.isEnabled());
    EXPECT_EQ(mode.toolTip().toStdString(), ReportAvailability::kWhy);
}

// --- every setting's control writes its stored value

struct SettingCase {
    // A row names one control, the key it should write and the value expected there. The expected
    // value is a function, so it is built when the test runs and not with the table.
    const char* name;
    bool hosted;
    bool updates;
    std::function<void(PreferencesViewTest&)> change;
    const char* key;
    std::function<Json()> expected;
};

void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }

class PreferencesSettingTest : public PreferencesViewTest, public ::testing::WithParamInterface<SettingCase> {};

// Checks the saved file and not the look of the control, so a control that changes without saving
// fails.
TEST_P(PreferencesSettingTest, WritesItsStoredValue) {
    open(GetParam().hosted, GetParam().updates);
    GetParam().change(*this);
    queue.runUntilIdle();
    EXPECT_EQ(stored(GetParam().key), GetParam().expected());
}

// Setting the index in code does not raise activated, which Qt keeps for a user's choice, so the
// signal is raised by hand afterwards. Index 0 is the cloud and 1 is this computer.
void chooseMode(PreferencesViewTest& t, int index) {
    auto& combo = t.find<QComboBox>(V::kProcessingModeName);
    combo.setCurrentIndex(index);
    emit combo.activated(index);
}

// Rows that go back to a default first move away from it, as in choosing 60 seconds and then 30,
// so the second write has something to change. A removed shortcut is stored as a version with no
// shortcut in it, which can be told apart from a key that was never written. The one
// automatic-update switch has two rows because it writes two keys, one for checks and one for
// downloads.
INSTANTIATE_TEST_SUITE_P(
    Table, PreferencesSettingTest,
    ::testing::Values(
        SettingCase{"60 seconds stores clipLength 60", false, false,
                    [](auto& t) { t.click(V::kSixtySecondsName); }, AppState::clipLengthKey, [] { return Json(60.0); }},
        SettingCase{"30 seconds stores clipLength 30", false, false,
                    [](auto& t) {
                        t.click(V::kSixtySecondsName);
                        t.click(V::kThirtySecondsName);
                    },
                    AppState::clipLengthKey, [] { return Json(30.0); }},
        SettingCase{"On this computer stores the local processing mode", false, false,
                    [](auto& t) { chooseMode(t, 1); }, AppState::processingModeKey, [] { return Json("local"); }},
        SettingCase{"In the cloud stores the cloud processing mode", false, false,
                    [](auto& t) {
                        chooseMode(t, 1);
                        chooseMode(t, 0);
                    },
                    AppState::processingModeKey, [] { return Json("cloud"); }},
        SettingCase{"Share reliability data off stores false", true, false,
                    [](auto& t) { t.click(V::kShareReliabilityName); }, AppState::shareReliabilityDataKey,
                    [] { return Json(false); }},
        SettingCase{"Remove shortcut stores no shortcut", false, false,
                    [](auto& t) { t.view->shortcutRecorder().removeAction().trigger(); }, "captureShortcut.v1",
                    [] { return Json{{"v", 1}}; }},
        SettingCase{"Reset to default stores the default shortcut", false, false,
                    [](auto& t) {
                        t.view->shortcutRecorder().removeAction().trigger();
                        t.view->shortcutRecorder().resetAction().trigger();
                    },
                    "captureShortcut.v1",
                    [] { return Json{{"v", 1}, {"shortcut", CaptureShortcut::defaultShortcut().toJson()}}; }},
        SettingCase{"Automatically update turns automatic checks on", true, true,
                    [](auto& t) { t.click(V::kAutomaticUpdatesName); }, SoftwareUpdater::kAutomaticChecksKey,
                    [] { return Json(true); }},
        SettingCase{"Automatically update turns automatic downloads on", false, true,
                    [](auto& t) { t.click(V::kAutomaticUpdatesName); }, SoftwareUpdater::kAutomaticDownloadsKey,
                    [] { return Json(true); }}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

// --- recording

TEST_F(PreferencesViewTest, ThePauseButtonPausesARequestedStartAndClearingNeedsBufferedVideo) {
    // The engine holds its start back, which keeps the recording between asked for and running
    // long enough to look at it. In that state the button already offers to pause, and the screen
    // picker is locked.
    engineScripts.push_back({nullptr, /*holdStart=*/true});
    open();
    EXPECT_EQ(find<QPushButton>(V::kRecordingButtonName).text(), QString::fromUtf8(P::kResumeRewind));
    EXPECT_FALSE(find<QPushButton>(V::kClearName).isEnabled());
    click(V::kRecordingButtonName);
    EXPECT_TRUE(state->recording().startRequested.value());
    EXPECT_EQ(find<QPushButton>(V::kRecordingButtonName).text(), QString::fromUtf8(P::kPauseRewind));
    EXPECT_FALSE(view->picker().isEnabled());
    // The second click withdraws the request before the engine has started, and that unlocks the
    // picker again.
    click(V::kRecordingButtonName);
    EXPECT_FALSE(state->recorder().desiredRecording().value());
    EXPECT_EQ(find<QPushButton>(V::kRecordingButtonName).text(), QString::fromUtf8(P::kResumeRewind));
    EXPECT_TRUE(view->picker().isEnabled());

    click(V::kRecordingButtonName);
    // This time the start is let through and five seconds are reported as buffered, so there is
    // something to clear and the button becomes usable.
    engine().releaseStart();
    reportBuffered(5);
    ASSERT_TRUE(state->recorder().isRecording().value());
    EXPECT_TRUE(find<QPushButton>(V::kClearName).isEnabled());
    // Counted from here, so clears made earlier by starting or stopping do not matter.
    const int clears = engine().clears;
    click(V::kClearName);
    EXPECT_EQ(engine().clears, clears + 1);
}

// --- the login item

TEST_F(PreferencesViewTest, OpenAtLoginWritesTheAutostartEntryAndShowsTheRealState) {
    // Set before open, because the application makes its login item on launch. The entry goes into
    // a folder under the fixture's home, which keeps the test away from the real autostart folder.
    makeLoginItem = [this] {
        AutostartEntry::Options entry;
        entry.directory = home / "autostart";
        entry.program = "/usr/bin/zelvornic";
        return std::make_unique<AutostartLoginItem>(AutostartEntry(entry));
    };
    open();
    auto& toggle = find<QCheckBox>(V::kOpenAtLoginName);
    EXPECT_FALSE(toggle.isChecked());
    toggle.click();
    queue.runUntilIdle();
    EXPECT_TRUE(std::filesystem::exists(home / "autostart" / "zelvornic.desktop"));
    EXPECT_TRUE(toggle.isChecked());
    // The second click has to remove the file again, so the box and the file are compared in both
    // directions.
    toggle.click();
    queue.runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(home / "autostart" / "zelvornic.desktop"));
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_TRUE(find(V::kLoginApprovalName).isHidden());
}

// The click ticks the box at first, but the failed registration leaves the status at not
// registered, and the box has to go back to that.
TEST_F(PreferencesViewTest, AFailedChangeIsShownInRedAndTheApprovalLineFollowsTheStatusOnActivation) {
    auto script = std::make_shared<ScriptedLoginItem::Script>();
    script->failure = "permission denied";
    makeLoginItem = [script] { return std::make_unique<ScriptedLoginItem>(script); };
    open();
    find<QCheckBox>(V::kOpenAtLoginName).click();
    queue.runUntilIdle();
    EXPECT_FALSE(find<QCheckBox>(V::kOpenAtLoginName).isChecked());
    EXPECT_FALSE(find(V::kLoginErrorName).isHidden());
    EXPECT_EQ(find<QLabel>(V::kLoginErrorName).text(),
              QStringLiteral("Could not change launch at login: permission denied"));

    // The status changes behind the view's back, as it would in the system's own settings. The
    // view reads it again when the application becomes active, and the signal is raised by hand
    // for that. An item waiting for approval counts as switched on, so the box is ticked while the
    // approval line shows.
    script->status = LoginItemStatus::requiresApproval;
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(find(V::kLoginApprovalName).isHidden());
    EXPECT_TRUE(find<QCheckBox>(V::kOpenAtLoginName).isChecked());
    script->status = LoginItemStatus::enabled;
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(find(V::kLoginApprovalName).isHidden());
}

// --- account and privacy

TEST_F(PreferencesViewTest, SignedOutOffersSignInWhichBringsTheMainWindowForward) {
    open(true);
    EXPECT_EQ(find<QLabel>(V::kAccountTextName).text(), QString::fromUtf8(P::kConnectAccount));
    EXPECT_TRUE(find(V::kSignOutName).isHidden());
    EXPECT_EQ(find<QPushButton>(V::kSignInName).text(), QString::fromUtf8(P::kSignIn));
    EXPECT_FALSE(find(V::kAccountLinkName).isVisible());
    // The server's answer and the window callbacks are in place before the click, since the click
    // uses both.
    answerSignInStart();
    installWindowCallbacks();
    click(V::kSignInName);
    EXPECT_EQ(windowCalls, Strings{"openMainWindow"});
    // The request goes over the network and arrives later, so the test waits for it instead of
    // checking once.
    settle([&] { return requestsTo("/api/device/start") > 0; });
}

TEST_F(PreferencesViewTest, SignedInOffersSignOutAndTheAccountPage) {
    // The credential and the server's approval come before open, so that the launch finds an
    // account already signed in.
    storeApprovedCredential();
    answerStatus("approved");
    open(true);
    ASSERT_TRUE(state->hosted().hostedSignedIn.value());
    EXPECT_EQ(find<QLabel>(V::kAccountTextName).text(), QString::fromUtf8(P::kConnected));
    EXPECT_FALSE(find(V::kSignOutName).isHidden());
    EXPECT_TRUE(find(V::kSignInName).isHidden());
    click(V::kAccountLinkName);
    EXPECT_EQ(desktop.openedPages, Strings{origin() + "/account"});
    screenshot("settings-hosted-signed-in");
}

TEST_F(PreferencesViewTest, ThePrivacyPolicyLinkOpensTheBuildsPageAndIsLeftOutWithoutAValidOne) {
    bundle.privacyPolicyURL = "https://zelvornic.test/privacy";
    open(true);
    click(V::kPrivacyPolicyName);
    EXPECT_EQ(desktop.openedPages, Strings{"https://zelvornic.test/privacy"});
}

TEST_F(PreferencesViewTest, AnAddressThatIsNotHttpsLeavesThePrivacyLinkOut) {
    bundle.privacyPolicyURL = "javascript:alert(1)";
    open(true);
    // Asks Qt directly because find throws on a missing control, and here a missing one is the
    // wanted result: the link is not made at all, not just hidden.
    EXPECT_EQ(view->findChild<QPushButton*>(V::kPrivacyPolicyName), nullptr);
}

// --- updates

TEST_F(PreferencesViewTest, UpdatesShowTheVersionAndCheckForUpdates) {
    open(false, true);
    EXPECT_EQ(find<QLabel>(V::kVersionName).text(), QStringLiteral("Version 1.0"));
    EXPECT_EQ(find<QPushButton>(V::kUpdateButtonName).text(), QString::fromUtf8(P::kCheckForUpdates));
    // The button is compared with the updater's own answer, as whether a check is possible depends
    // on the updater's state at this moment.
    EXPECT_EQ(find<QPushButton>(V::kUpdateButtonName).isEnabled(), updater->canCheck().value());
    EXPECT_EQ(find<QLabel>(V::kUpdateNoteName).text(),
              QString::fromUtf8(updater->automaticallyUpdates() ? P::kAutomaticNote : P::kManualNote));
    // One click has to turn automatic updates on, so this also shows that they start switched off.
    // The note below the switch changes with it.
    click(V::kAutomaticUpdatesName);
    EXPECT_TRUE(updater->automaticallyUpdates());
    EXPECT_EQ(find<QLabel>(V::kUpdateNoteName).text(), QString::fromUtf8(P::kAutomaticNote));
}

// --- what the window shows, in every look

struct SettingsShot {
    const char* name;
    bool hosted;
    bool updates;
    bool signedIn;
    bool engine;
};
void PrintTo(const SettingsShot& c, std::ostream* out) { *out << c.name; }

class SettingsScreenshot : public PreferencesViewTest,
                           public ::testing::WithParamInterface<std::tuple<SettingsShot, Look>> {};

// The longest form (a hosted service and updates) runs past the window and
// scrolls; no row ever lies over another.
TEST_P(SettingsScreenshot, ShowsEveryRowWhole) {
    const auto& [shot, look] = GetParam();
    // The look has to be in force before the view is built and stay so while it is drawn.
    const LookScope scope(look);
    if (shot.signedIn) {
        storeApprovedCredential();
        answerStatus("approved");
    }
    if (shot.engine) bundle.workspaceRoot = "/opt/zelvornic/report-engine";
    open(shot.hosted, shot.updates);
    screenshot(std::string("settings-") + shot.name + "-" + look.name());
    // Closes the window while the look still applies. Left to the fixture's destructor, it would
    // go after the scope had ended.
    window.reset();
}

// Five configurations times the number of looks. The names join both parts, and the hyphens become
// underscores because a test name may not hold them, so "local-updates" starts with local_updates.
INSTANTIATE_TEST_SUITE_P(
    Looks, SettingsScreenshot,
    ::testing::Combine(::testing::Values(SettingsShot{"local", false, false, false, true},
                                         SettingsShot{"local-updates", false, true, false, true},
                                         SettingsShot{"no-engine", false, false, false, false},
                                         SettingsShot{"hosted", true, false, false, false},
                                         SettingsShot{"hosted-updates", true, true, true, false}),
                       ::testing::ValuesIn(everyLook())),
    [](const auto& info) {
        std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name();
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(PreferencesViewTest, TheLongestFormScrollsInsideTheWindow) {
    storeApprovedCredential();
    answerStatus("approved");
    open(true, true);
    EXPECT_EQ(window->size(), SettingsWindow::kSize);
    // Makes sure that the case is worth testing: with a form that fits, the scroll bar checks
    // below would prove nothing.
    EXPECT_GT(view->sizeHint().height(), window->height()) << "the form is longer than the window";
    QScrollBar* bar = view->scrollArea().verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    const QWidget& note = find(V::kUpdateNoteName);
    // The note's rectangle is mapped into the scroll area's coordinates, the same ones the
    // viewport's geometry uses, so the two can be compared directly.
    const QRect shown(note.mapTo(&view->scrollArea(), QPoint(0, 0)), note.size());
    EXPECT_TRUE(view->scrollArea().viewport()->geometry().contains(shown)) << "the last row is reached by scrolling";
}

// --- the window's keys

TEST_F(PreferencesViewTest, EscapeAndCtrlWCloseSettingsUnlessTheShortcutFieldRecords) {
    open();
    QWidget& focused = find<QPushButton>(V::kClearName);
    focused.setFocus();
    QTest::keyClick(&focused, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible()) << "Escape closes";
    // Closing hides the window without destroying it, so the same window and controls are shown
    // again for the next key.
    showActive(*window);
    // The modifiers have to match exactly, so an added Shift leaves the window open.
    QTest::keyClick(&focused, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window->isVisible()) << "Ctrl+Shift+W is not Ctrl+W";
    QTest::keyClick(&focused, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible()) << "Ctrl+W closes";

    showActive(*window);
    ShortcutField& field = view->shortcutRecorder().field();
    field.setFocus();
    // While the field records, it takes the keys itself. Escape ends the recording there and does
    // not travel on to close the window.
    field.startRecording();
    ASSERT_TRUE(field.isRecording());
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible()) << "Escape only ends the recording";
    EXPECT_FALSE(field.isRecording());
}

} // namespace
