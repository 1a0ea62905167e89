#include "ZelvorApp/Updates/MacUpdater.hpp"

#include "ZelvorPlatform/Base/BuildInfo.hpp"
#include "ZelvorPlatform/Files/Base64.hpp"
#include "ZelvorPlatform/Updates/UpdateAddress.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

#include <charconv>
#include <cstring>

namespace zelvor {

namespace {

std::int64_t runningBuild() {
    std::int64_t build = 0;
    const char* text = build::kBuildNumber;
    std::from_chars(text, text + std::strlen(text), build);
    return build;
}

} // namespace

MacUpdater::MacUpdater(CanInstall canInstall, OnEvent onEvent, Options options)
    : installationGate_(canInstall), canInstall_(std::move(canInstall)), onEvent_(std::move(onEvent)),
      options_(std::move(options)) {}

// The subscriptions go before the controller they observe.
MacUpdater::~MacUpdater() { subscriptions_.clear(); }

MacUpdater::ControllerFactory MacUpdater::standardController(MainExecutor& main, UserDefaults& defaults,
                                                             std::function<void()> requestQuit,
                                                             std::vector<std::string> relaunchArguments) {
    return [&main, &defaults, requestQuit = std::move(requestQuit),
            relaunchArguments = std::move(relaunchArguments)](SoftwareUpdaterDelegate& delegate) {
        const UpdateConfiguration configuration = UpdateConfiguration::bundled();
        SoftwareUpdater::Options options;
        options.feedURL = configuration.feedURL;
        options.publicKey = configuration.publicKey;
        options.installedBuild = runningBuild();
        options.location = InstallLocation{configuration.installFolder.value_or(std::filesystem::path())};
        options.relaunchArguments = relaunchArguments;
        options.requestQuit = requestQuit;
        return std::make_unique<SoftwareUpdater>(main, defaults, std::move(options), delegate);
    };
}

bool MacUpdater::hasConfiguration(const UpdateConfiguration& configuration) {
    if (!configuration.installFolder) return false;
    const auto feed = UpdateAddress::parse(configuration.feedURL);
    if (!feed || !feed->isSecureFeed()) return false;
    const auto key = decodeBase64(configuration.publicKey);
    if (!key || key->size() != 32) return false;
    return configuration.verifiesBeforeExtraction && configuration.requiresSignedFeed;
}

void MacUpdater::start() {
    if (controller_) return;
    if (!hasConfiguration(options_.configuration) || !options_.makeController) return;
    controller_ = options_.makeController(*this);
    if (!controller_) return;
    isConfigured_ = true;
    subscriptions_.push_back(controller_->canCheckForUpdates().subscribe([this](bool value) { canCheck_ = value; }));
    subscriptions_.push_back(controller_->settingsChanges().subscribe([this, first = true](std::uint64_t) mutable {
        if (std::exchange(first, false)) return; // the current value, not a change
        changed_ = changed_.value() + 1;
    }));
    controller_->start();
}

void MacUpdater::checkForUpdates() {
    if (canCheck_.value() && controller_) controller_->checkForUpdates();
}

void MacUpdater::installNow() {
    if (!installationGate_.isWaiting || !canInstall_()) return;
    isRelaunching_ = true;
    if (installationGate_.isWaiting && installationGate_.canInstall() && installationGate_.pending) {
        installationGate_.isWaiting = false;
        const std::function<void()> resume = installationGate_.pending;
        resume();
    }
    installationDeferred_ = installationGate_.isWaiting;
}

bool MacUpdater::automaticallyUpdates() const {
    return controller_ && controller_->automaticallyChecksForUpdates() && controller_->automaticallyDownloadsUpdates();
}

void MacUpdater::setAutomaticallyUpdates(bool value) {
    if (!controller_) return;
    changed_ = changed_.value() + 1;
    controller_->setAutomaticallyDownloadsUpdates(value);
    controller_->setAutomaticallyChecksForUpdates(value);
}

void MacUpdater::deferRelaunchWhileBusy() {
    // A relaunch that reached the quit without a postponed block would be lost:
    // keep one that resumes it, so installNow() or the next quit installs the update.
    if (!installationGate_.pending && controller_ && controller_->hasDownloadedUpdate()) {
        installationGate_.pending = [controller = controller_.get()] { controller->installAndRelaunch(); };
    }
    installationGate_.isWaiting = static_cast<bool>(installationGate_.pending);
    installationDeferred_ = installationGate_.isWaiting;
}

void MacUpdater::applicationWillTerminate() {
    if (controller_) controller_->applicationWillTerminate();
}

void MacUpdater::awaitRelaunchedProgram() {
    if (controller_) controller_->awaitRelaunchedProgram();
}

bool MacUpdater::updaterMayCheckForUpdates() {
    downloadOutcomeHandled_ = false;
    onEvent_(MacUpdateEvent::checkStarted);
    return true;
}

void MacUpdater::updaterDidFindValidUpdate(const UpdateItem&) { onEvent_(MacUpdateEvent::updateFound); }

void MacUpdater::updaterWillDownloadUpdate(const UpdateItem&) {
    downloadOutcomeHandled_ = false;
    onEvent_(MacUpdateEvent::downloadStarted);
}

void MacUpdater::updaterDidDownloadUpdate(const UpdateItem&) { onEvent_(MacUpdateEvent::downloaded); }

void MacUpdater::updaterDidFailToDownloadUpdate(const UpdateItem&, const ErrorInfo&) {
    if (downloadOutcomeHandled_) return;
    downloadOutcomeHandled_ = true;
    onEvent_(MacUpdateEvent::downloadFailed);
}

void MacUpdater::updaterUserDidCancelDownload() {
    if (downloadOutcomeHandled_) return;
    downloadOutcomeHandled_ = true;
    onEvent_(MacUpdateEvent::downloadCancelled);
}

bool MacUpdater::updaterWillInstallUpdateOnQuit(const UpdateItem&, std::function<void()>) {
    onEvent_(MacUpdateEvent::scheduled);
    return false;
}

void MacUpdater::updaterWillInstallUpdate(const UpdateItem&) { onEvent_(MacUpdateEvent::installing); }

void MacUpdater::updaterWillRelaunchApplication() { isRelaunching_ = true; }

bool MacUpdater::updaterShouldPostponeRelaunch(const UpdateItem&, std::function<void()> resume) {
    installationGate_.pending = std::move(resume);
    const bool postponed = !canInstall_();
    installationGate_.isWaiting = postponed;
    installationDeferred_ = postponed;
    return postponed;
}

bool MacUpdater::endCycle() {
    installationGate_.pending = nullptr;
    installationGate_.isWaiting = false;
    installationDeferred_ = false;
    isRelaunching_ = false;
    return std::exchange(downloadOutcomeHandled_, false);
}

void MacUpdater::updaterDidAbortWithError(const ErrorInfo& error) {
    const bool downloadOutcomeReported = endCycle();
    if (error.domain == kUpdaterErrorDomain) {
        if (error.code == static_cast<long>(UpdateError::Code::noUpdateAvailable)) {
            onEvent_(MacUpdateEvent::noUpdate);
            return;
        }
        // A cancellation and a stop are not failures.
        if (error.code == static_cast<long>(UpdateError::Code::cancelled) ||
            error.code == static_cast<long>(UpdateError::Code::stopped))
            return;
    }
    if (!downloadOutcomeReported) onEvent_(MacUpdateEvent::failed);
}

void MacUpdater::updaterDidFinishUpdateCycle() { endCycle(); }

} // namespace zelvor
