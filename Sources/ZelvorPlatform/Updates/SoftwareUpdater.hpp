#pragma once
#include "ZelvorPlatform/Async/MainExecutor.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Settings/UserDefaults.hpp"
#include "ZelvorPlatform/Updates/InstallLocation.hpp"
#include "ZelvorPlatform/Updates/UpdateFeed.hpp"
#include "ZelvorPlatform/Updates/UpdateTransfer.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvor {

// The application's side of the updater: told of every step of an update
// cycle, on the main executor, and asked the questions only it can answer.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;

    // Asked before each check; no check happens (and no cycle) on false.
    virtual bool updaterMayCheckForUpdates() = 0;
    virtual void updaterDidFindValidUpdate(const UpdateItem& item) = 0;
    // Asked once a newer build is found, before anything is downloaded:
    // false ends the cycle there, and the application may offer the update.
    virtual bool updaterShouldDownloadUpdate(const UpdateItem&) { return true; }
    virtual void updaterWillDownloadUpdate(const UpdateItem& item) = 0;
    virtual void updaterDidDownloadUpdate(const UpdateItem& item) = 0;
    virtual void updaterDidFailToDownloadUpdate(const UpdateItem& item, const ErrorInfo& error) = 0;
    virtual void updaterUserDidCancelDownload() = 0;
    // The update is unpacked and installs when the application quits.
    // `installNow` installs it and relaunches at once; true means the
    // delegate keeps it and performs that itself, false leaves it to the
    // updater (which relaunches at once after a check the user asked for).
    virtual bool updaterWillInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) = 0;
    virtual void updaterWillInstallUpdate(const UpdateItem& item) = 0;
    virtual void updaterWillRelaunchApplication() = 0;
    // True postpones the relaunch until `resume` is called; false quits now.
    virtual bool updaterShouldPostponeRelaunch(const UpdateItem& item, std::function<void()> resume) = 0;
    // The cycle ended without installing: no update (noUpdateAvailable), a
    // cancellation, or a failure; domain and code say which.
    virtual void updaterDidAbortWithError(const ErrorInfo& error) = 0;
    virtual void updaterDidFinishUpdateCycle() = 0;
};

// Our updater: it reads the signed feed, downloads a newer build, checks
// the archive's signature before anything opens it, unpacks it beside the
// installed program, installs it when the application quits (through the
// application's own quit path) and then, when a relaunch was asked for,
// starts the installed program again with an argument list.
//
// Confined to the main executor: create it, call it and destroy it there.
// The network and file work runs on its own worker queue and its results
// come back to the main executor; a cycle's task holds the updater only
// through its lifetime token, so an updater destroyed meanwhile is not
// touched again. One cycle at a time: canCheckForUpdates is false while one runs.
class SoftwareUpdater {
public:
    struct Options {
        std::string feedURL;
        std::string publicKey; // base64 Ed25519
        std::int64_t installedBuild = 0;
        InstallLocation location;
        // Given to the relaunched program after its path.
        std::vector<std::string> relaunchArguments;
        // The application's own quit path; the application calls
        // applicationWillTerminate() when it really quits.
        std::function<void()> requestQuit;
        // How long a relaunched program has to launch (LaunchConfirmation).
        double relaunchConfirmationSeconds = 60;
        double firstCheckDelaySeconds = 60;
        double checkIntervalSeconds = 24 * 3600;
        UpdateTrust trust;   // tests only
        FileCalls fileCalls; // tests only
    };

    // User-default keys of the two automatic settings.
    static constexpr const char* kAutomaticChecksKey = "updateAutomaticChecks";     // default true
    static constexpr const char* kAutomaticDownloadsKey = "updateAutomaticDownloads"; // default false

    // std::invalid_argument when the feed address or key is not usable.
    SoftwareUpdater(MainExecutor& main, UserDefaults& defaults, Options options, SoftwareUpdaterDelegate& delegate);
    ~SoftwareUpdater();
    SoftwareUpdater(const SoftwareUpdater&) = delete;
    SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

    // Once: mends a switch an earlier process left half done, removes what an
    // earlier update left beside the install folder (the program it replaced,
    // unless this program still runs on trial; unfinished folders), allows checks and
    // arms the automatic checks. An update an earlier process downloaded but
    // did not install (it ended without its quit path) is offered again for
    // this one's quit (updaterWillInstallUpdateOnQuit).
    void start();

    const Published<bool>& canCheckForUpdates() const { return canCheck_; }
    // Counts the changes of the two automatic settings.
    const Published<std::uint64_t>& settingsChanges() const { return settingsChanges_; }
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool value);
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool value);

    // A check the user asked for: a newer build is downloaded (unless the
    // delegate declines), installed and relaunched into; one already
    // downloaded is installed at once.
    void checkForUpdates();
    // Stops a download under way (updaterUserDidCancelDownload).
    void cancelDownload();
    // A downloaded update waits to be installed.
    bool hasDownloadedUpdate() const { return ready_.has_value(); }

    // Installs the downloaded update now and relaunches (the block handed out
    // by updaterWillInstallUpdateOnQuit). Asked again while a relaunch waits,
    // it asks the application to quit again.
    void installAndRelaunch();
    // Called at the end of the application's quit path: installs a downloaded
    // update and, when a relaunch was asked for, starts the installed
    // program (the previous one again when the new one cannot start).
    void applicationWillTerminate();
    // The process the relaunch started, if any.
    std::optional<pid_t> relaunchedProcess() const { return relaunched_; }
    // After the quit, once this process no longer answers later starts: waits
    // until the relaunched program has launched, then removes the program it
    // replaced. One that ends, crashes or does not launch in time (it is then
    // ended) is switched back, the previous program started, and the failure
    // reported as relaunchFailed. Blocks; nothing without a relaunch on trial.
    void awaitRelaunchedProgram();

private:
    using Lifetime = std::weak_ptr<SoftwareUpdater*>;
    struct Ready {
        UpdateItem item;
        std::filesystem::path staged;
    };
    struct Work;

    static SoftwareUpdater* alive(const Lifetime& lifetime);
    static Task<> runCycle(Lifetime lifetime, bool userInitiated);
    void beginCycle(bool userInitiated);
    void endCycle();
    void armAutomaticChecks();
    void resumeRelaunch();
    void relaunch();
    std::optional<pid_t> launchIfPossible(const std::filesystem::path& program) const;
    void rollBackAndRelaunch();

    MainExecutor& main_;
    UserDefaults& defaults_;
    std::vector<std::string> relaunchArguments_;
    std::function<void()> requestQuit_;
    double firstCheckDelay_ = 60;
    double checkInterval_ = 24 * 3600;
    SoftwareUpdaterDelegate& delegate_;
    std::shared_ptr<Work> work_;
    SerialQueue worker_;
    Published<bool> canCheck_{false};
    Published<std::uint64_t> settingsChanges_{0};
    bool started_ = false;
    bool cycleRunning_ = false;
    bool relaunchRequested_ = false;
    std::optional<Ready> ready_;
    std::optional<pid_t> relaunched_;
    UniqueFd relaunchConfirmation_;
    double relaunchConfirmationSeconds_ = 60;
    Task<> cycle_;
    TimerHandle automaticChecks_;
    std::shared_ptr<SoftwareUpdater*> lifetime_;
};

} // namespace zelvor
