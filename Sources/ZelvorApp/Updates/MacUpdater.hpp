#pragma once
#include "ZelvorApp/Updates/MacUpdateEvent.hpp"
#include "ZelvorApp/Updates/MacUpdateInstallationGate.hpp"
#include "ZelvorApp/Updates/UpdateConfiguration.hpp"
#include "ZelvorApp/Updates/UpdateMessage.hpp"
#include "ZelvorPlatform/Async/MainExecutor.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Settings/UserDefaults.hpp"
#include "ZelvorPlatform/Updates/SoftwareUpdater.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvor {

// The application's updater model. It starts our updater only when the
// build carries a complete and safe update configuration, publishes what the
// menus and Settings need (whether a check is possible, whether updates are
// configured, whether an installation waits, whether a relaunch is under
// way), turns the updater's callbacks into MacUpdateEvents, and postpones the
// relaunch into an update while the application cannot install now
// (`canInstall`, the application state's canInstallUpdate).
//
// Nothing is downloaded or installed before the user agrees: a check the
// user asks for ends with a message (up to date, why it failed, or the found
// update with "Install and Relaunch" and "Later"), and an update an
// automatic check finds without downloading it stays available for the
// menus to offer.
//
// Confined to the main executor, like the updater it owns, which calls its
// delegate role there. It needs of the application only its two closures
// and, through the controller factory, the application's quit path.
class MacUpdater final : public SoftwareUpdaterDelegate {
public:
    using CanInstall = std::function<bool()>;
    using OnEvent = std::function<void(MacUpdateEvent)>;
    // Makes the updater with this object as its delegate.
    using ControllerFactory = std::function<std::unique_ptr<SoftwareUpdater>(SoftwareUpdaterDelegate&)>;

    struct Options {
        UpdateConfiguration configuration = UpdateConfiguration::bundled();
        ControllerFactory makeController;
    };

    MacUpdater(CanInstall canInstall, OnEvent onEvent, Options options);
    ~MacUpdater() override;
    MacUpdater(const MacUpdater&) = delete;
    MacUpdater& operator=(const MacUpdater&) = delete;

    // The factory of the real updater: the build's feed, key and build
    // number, the running program's install folder, the user's automatic
    // settings in `defaults`, and the application's own quit path.
    static ControllerFactory standardController(MainExecutor& main, UserDefaults& defaults,
                                                std::function<void()> requestQuit,
                                                std::vector<std::string> relaunchArguments = {});

    // Whether the configuration is complete and safe: the program runs from
    // an install folder, the feed address is https with a host and no user,
    // password, query or fragment, the key is standard base64 of exactly 32
    // bytes, and both verification flags are on.
    static bool hasConfiguration(const UpdateConfiguration& configuration);

    // Starts the updater once, and only with a complete configuration.
    void start();
    // A check the user asked for; nothing unless canCheck() and the updater
    // exists. It ends with a message; an update already downloaded is
    // offered at once.
    void checkForUpdates();
    // Shows the available update's message again (its menu row).
    void offerAvailableUpdate();
    // The user's answer to the message, by the index of its button: for an
    // available update the first installs it (downloaded first when it is
    // not yet) and relaunches, the second leaves it for later.
    void answerMessage(std::size_t button);
    // Releases a postponed relaunch once the application can install.
    void installNow();

    // Checks and downloads automatically (both, or neither).
    bool automaticallyUpdates() const;
    void setAutomaticallyUpdates(bool value);

    // The quit decision refused the updater's quit because the application
    // is busy: the relaunch waits ("Restart to Update") and resumes through
    // installNow() or installs at the next quit.
    void deferRelaunchWhileBusy();
    // The end of the application's quit path: a downloaded update is installed.
    void applicationWillTerminate();
    // Once later starts are no longer answered: waits until a program
    // relaunched into an update has launched, or switches back.
    void awaitRelaunchedProgram();

    const Published<bool>& canCheck() const { return canCheck_; }
    const Published<bool>& isConfigured() const { return isConfigured_; }
    const Published<bool>& installationDeferred() const { return installationDeferred_; }
    const Published<bool>& isRelaunching() const { return isRelaunching_; }
    // Counts announced changes of the automatic settings, for views that read automaticallyUpdates().
    const Published<std::uint64_t>& changed() const { return changed_; }
    // The message the user should see now; none when there is nothing to say.
    const Published<std::optional<UpdateMessage>>& message() const { return message_; }
    // A newer version found and not yet installed or downloaded: its version.
    const Published<std::optional<std::string>>& availableVersion() const { return availableVersion_; }
    MacUpdateInstallationGate& installationGate() { return installationGate_; }
    const MacUpdateInstallationGate& installationGate() const { return installationGate_; }
    SoftwareUpdater* controller() const { return controller_.get(); }

    // The updater's callbacks.
    bool updaterMayCheckForUpdates() override;
    void updaterDidFindValidUpdate(const UpdateItem& item) override;
    bool updaterShouldDownloadUpdate(const UpdateItem& item) override;
    void updaterWillDownloadUpdate(const UpdateItem& item) override;
    void updaterDidDownloadUpdate(const UpdateItem& item) override;
    void updaterDidFailToDownloadUpdate(const UpdateItem& item, const ErrorInfo& error) override;
    void updaterUserDidCancelDownload() override;
    bool updaterWillInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) override;
    void updaterWillInstallUpdate(const UpdateItem& item) override;
    void updaterWillRelaunchApplication() override;
    bool updaterShouldPostponeRelaunch(const UpdateItem& item, std::function<void()> resume) override;
    void updaterDidAbortWithError(const ErrorInfo& error) override;
    void updaterDidFinishUpdateCycle() override;

private:
    // Clears the gate and the flags; returns whether a download outcome was reported in the cycle.
    bool endCycle();
    // What the user learns once a cycle is over.
    void concludeCycle();

    // --- the cycle under way, as far as the messages need it ---
    bool userCheck_ = false;      // the user asked for it
    bool installConfirmed_ = false; // "Install and Relaunch" was chosen: download what it finds
    bool downloadStarted_ = false;
    std::optional<UpdateItem> found_;
    std::optional<UpdateMessage> outcome_;
    // An update the updater downloaded and keeps for the next quit.
    std::optional<UpdateItem> downloaded_;

    Published<bool> canCheck_{false};
    Published<bool> isConfigured_{false};
    Published<bool> installationDeferred_{false};
    Published<bool> isRelaunching_{false};
    Published<std::uint64_t> changed_{0};
    Published<std::optional<UpdateMessage>> message_;
    Published<std::optional<std::string>> availableVersion_;
    std::unique_ptr<SoftwareUpdater> controller_;
    std::vector<Subscription> subscriptions_;
    MacUpdateInstallationGate installationGate_;
    CanInstall canInstall_;
    OnEvent onEvent_;
    bool downloadOutcomeHandled_ = false;
    Options options_;
    // The version people see of the running program.
    std::string runningVersion_;
};

} // namespace zelvor
