#pragma once
// The tray item over the real application state on the manual queue
// (AppStateFixture): the recorder over scripted engines, clips saved into a
// captures root made at test time, the real updater model (without an
// updater unless a test allows checks), the menu bar status model (which the
// item keeps fed from the state). Screens are a list the test sets; the dates are written for
// en_US in UTC. A hosted service, when a test asks for one, is the real
// client whose host resolves to a closed local port, so nothing leaves the
// machine and every request fails at once.
//
//   class MyTests : public TrayMenuFixture {};
//   TEST_F(MyTests, ...) {
//       makeState();
//       recordWithBuffered(12);
//       RecorderStatusItem& tray = makeItem();
//       EXPECT_EQ(rows(tray.menu()), ...);
//   }

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorHosted/HostedTestSupport.hpp"
#include "Support/ClipFixture.hpp"

#include "ZelvorApp/Menu/RecorderMenuModel.hpp"
#include "ZelvorApp/Updates/MacUpdater.hpp"
#include "ZelvorPlatform/Files/Base64.hpp"
#include "ZelvorPlatform/Updates/SoftwareUpdater.hpp"
#include "ZelvorPlatform/X11/ScreenStreamError.hpp"
#include "ZelvornicDesktop/Tray/RecorderStatusItem.hpp"

#include <QAction>
#include <QMenu>

#include <memory>
#include <string>
#include <vector>

namespace zelvor::testing {

class TrayMenuFixture : public AppStateFixture {
public:
    static constexpr const char* kServiceURL = "https://reports.example.test";

    TrayMenuFixture() { std::filesystem::create_directories(captureRoot); }
    ~TrayMenuFixture() override {
        item.reset();
        // A clip held back in saving is let through, so its tasks end.
        for (const auto& engine : engines)
            if (engine->snapshotGate) engine->snapshotGate->resolve();
        queue.runUntilIdle();
        if (state) {
            state->hosted().hostedSignInTask.cancel();
            state->hosted().hostedAgentCopyTask.cancel();
            queue.runUntil([this] { return settled(state->hosted().hostedSignInTask) &&
                                           settled(state->hosted().hostedAgentCopyTask); },
                           10);
        }
        updater.reset();
    }

    // --- what the state is made with ---

    // A configured hosted service with no saved sign-in.
    void withService() {
        bundle.serviceURL = kServiceURL;
        makeHostedClient = [this](const HostedServiceConfiguration& configuration) {
            HostedServiceClient::Options options;
            options.credentials = std::make_unique<MemoryCredentialStore>(credentials);
            options.trust.resolve = {"reports.example.test:443:127.0.0.1"};
            return std::make_unique<HostedServiceClient>(queue.ref(), configuration, std::move(options));
        };
    }
    // The next recording start fails for want of screen access.
    void refuseScreenAccess() {
        FakeRecorderEngine::Script refused;
        refused.startError = std::make_exception_ptr(screenStreamError(ScreenStreamError::permissionDenied, "denied"));
        engineScripts.push_back(refused);
    }

    // --- the updater ---

    // The updater model; with checks allowed it runs a real updater whose
    // feed host resolves to a closed local port.
    MacUpdater& makeUpdater(bool allowChecks = false) {
        MacUpdater::Options options;
        if (allowChecks) {
            std::filesystem::create_directories(home / "install");
            options.configuration.installFolder = home / "install";
            options.configuration.feedURL = "https://updates.example.test/feed.json";
            options.configuration.publicKey = encodeBase64(std::string(32, '\x01'));
            options.makeController = [this](SoftwareUpdaterDelegate& delegate) {
                SoftwareUpdater::Options settings;
                settings.feedURL = "https://updates.example.test/feed.json";
                settings.publicKey = encodeBase64(std::string(32, '\x01'));
                settings.installedBuild = 1;
                settings.location = InstallLocation{home / "install"};
                settings.requestQuit = [] {};
                settings.trust.resolve = {"updates.example.test:443:127.0.0.1"};
                return std::make_unique<SoftwareUpdater>(queue, defaults, std::move(settings), delegate);
            };
        }
        updater = std::make_unique<MacUpdater>([this] { return state && state->canInstallUpdate(); },
                                               [](MacUpdateEvent) {}, std::move(options));
        if (allowChecks) updater->start();
        return *updater;
    }
    // The updater holds back a downloaded update's relaunch ("Restart to Update").
    void deferUpdate() {
        updater->installationGate().pending = [this] { ++installs; };
        updater->deferRelaunchWhileBusy();
    }

    // --- the item ---

    RecorderStatusItem& makeItem(bool trayAvailable = false) {
        if (!updater) makeUpdater();
        RecorderStatusItem::Options options;
        options.trayAvailable = trayAvailable;
        options.trayWatcher = trayWatcher;
        options.displays = [this] { return displays; };
        options.dates = ClipDateFormat("en_US", "UTC");
        item = std::make_unique<RecorderStatusItem>(
            *state, *updater, menuModel,
            RecorderStatusItem::Actions{[this] { ++quits; }, [this] { ++preferences; }, {}}, std::move(options));
        return *item;
    }

    // --- clips ---

    // A clip saved by the state from what the recorder holds; recording
    // goes on with 12 s buffered.
    SavedCapture savedClip() {
        if (!state->recorder().isRecording().value()) recordWithBuffered(12);
        engine().snapshotResult = twoFrameSnapshot();
        state->capture(false);
        queue.runUntilIdle();
        EXPECT_FALSE(state->inventory().captures.value().empty());
        return state->inventory().captures.value().front();
    }
    // The clip's review open in the panel, loaded.
    std::shared_ptr<CaptureReview> reviewing(const SavedCapture& capture) {
        state->reviewCapture(capture);
        queue.runUntilIdle();
        return state->review().captureReview.value();
    }
    static HostedCaptureLink linkOf(const SavedCapture& capture, std::string status) {
        HostedCaptureLink link;
        link.captureID = capture.id();
        link.reportID = "9c4e0f0c-9d0e-4a34-8f2e-0d1c2b3a4f5e";
        link.serviceOrigin = kServiceURL;
        link.reportURL = std::string(kServiceURL) + "/reports/9c4e0f0c-9d0e-4a34-8f2e-0d1c2b3a4f5e";
        link.status = std::move(status);
        return link;
    }
    // The clip has a hosted report with this status, the latest one.
    void linkReport(const SavedCapture& capture, std::string status) {
        state->hosted().hostedLinks = {{capture.id(), linkOf(capture, std::move(status))}};
        state->hosted().setLatestHostedReportCaptureID(capture.id());
    }

    // Two screens, the first the one the recorder records.
    DisplayList screensWhileRecording() const {
        DisplayList list = twoScreens();
        list.displays[0].id = list.mainDisplayID = state->recorder().selectedDisplayID().value().value_or(61);
        return list;
    }
    // Two active screens, the first the main one.
    static DisplayList twoScreens(std::string firstName = "HDMI-1") {
        DisplayList list;
        DisplayInfo first;
        first.id = 61;
        first.name = std::move(firstName);
        first.connected = first.active = first.primary = true;
        first.bounds = {0, 0, 1920, 1080};
        DisplayInfo second;
        second.id = 62;
        second.name = "DP-2";
        second.connected = second.active = true;
        second.bounds = {1920, 0, 1920, 1080};
        list.displays = {first, second};
        list.mainDisplayID = 61;
        return list;
    }

    // --- reading a menu ---

    // Each row as the user sees it: "—" a divider, "(title)" a disabled row
    // (an inactive text among them), "title {tooltip}", "title [key]",
    // "menu ▸ option ✓ / option" a submenu. A lone '&' (a mnemonic the
    // text did not mean) shows as "<mnemonic>".
    static std::vector<std::string> rows(const QMenu& menu) {
        std::vector<std::string> described;
        for (const QAction* action : menu.actions()) {
            if (action->isSeparator()) {
                described.push_back("—");
                continue;
            }
            std::string row = shown(action->text());
            if (const QMenu* submenu = action->menu()) {
                row += " ▸";
                bool first = true;
                for (const QAction* option : submenu->actions()) {
                    row += first ? " " : " / ";
                    first = false;
                    row += shown(option->text()) + (option->isChecked() ? " ✓" : "");
                }
            }
            if (!action->isEnabled()) row = "(" + row + ")";
            if (!action->toolTip().isEmpty() && action->toolTip() != defaultToolTip(action->text()))
                row += " {" + action->toolTip().toStdString() + "}";
            if (!action->shortcut().isEmpty()) row += " [" + action->shortcut().toString().toStdString() + "]";
            described.push_back(row);
        }
        return described;
    }
    // The tooltip Qt gives a row that was given none: its text without
    // mnemonic marks and "...", trimmed.
    static QString defaultToolTip(QString text) {
        text.remove(QStringLiteral("..."));
        for (qsizetype i = 0; i < text.size(); ++i)
            if (text.at(i) == QLatin1Char('&')) text.remove(i, 1);
        return text.trimmed();
    }
    static std::string shown(QString text) {
        text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        const bool mnemonic = text.contains(QLatin1Char('&'));
        text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
        return (mnemonic ? "<mnemonic>" : "") + text.toStdString();
    }
    // The row shown with this text (a submenu's option as "menu ▸ option"); null when none.
    static QAction* find(const QMenu& menu, const std::string& title) {
        const auto split = title.find(" ▸ ");
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) continue;
            if (split != std::string::npos) {
                if (shown(action->text()) != title.substr(0, split) || !action->menu()) continue;
                return find(*action->menu(), title.substr(split + std::string(" ▸ ").size()));
            }
            if (shown(action->text()) == title) return action;
        }
        return nullptr;
    }


    std::shared_ptr<MemoryCredentialStore::State> credentials = std::make_shared<MemoryCredentialStore::State>();
    DisplayList displays;
    std::unique_ptr<MacUpdater> updater;
    int installs = 0;
    RecorderMenuModel menuModel;
    int quits = 0;
    int preferences = 0;
    // Tells of a tray host arriving; null: none arrives.
    TrayHostWatcher* trayWatcher = nullptr;
    std::unique_ptr<RecorderStatusItem> item;

private:
    static bool settled(const Task<>& task) { return !task || task.isSettled(); }
};

} // namespace zelvor::testing
