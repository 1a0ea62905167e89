/*
 * Drives the software updater for the application and turns its callbacks into published state,
 * telemetry events and messages. start() creates the controller; until then checks and installs do
 * nothing. A cycle runs from updaterMayCheckForUpdates() to updaterDidFinishUpdateCycle():
 * callbacks in between record found_, outcome_ and the download flags, and concludeCycle() turns
 * these into a message if the user asked. userCheck_ and installConfirmed_ carry the user's intent
 * into the cycle, so they are set before the controller is called. The installation gate keeps the
 * block that resumes a relaunch until installNow() finds the application free.
 */
#include "ZelvorApp/Updates/MacUpdater.hpp"

#include "ZelvorPlatform/Base/BuildInfo.hpp"
#include "ZelvorPlatform/Files/Base64.hpp"
#include "ZelvorPlatform/Updates/UpdateAddress.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

#include <charconv>
#include <cstring>

namespace zelvor {

namespace {

// Parses the leading digits of the build number; from_chars leaves the 0 in place when the text
// does not start with a number or does not fit.
std::int64_t runningBuild() {
    std::int64_t build = 0;
    const char* text = build::kBuildNumber;
    std::from_chars(text, text + std::strlen(text), build);
    return build;
}

} // namespace

// The gate is declared before canInstall_ and so is built first: it copies the closure before
// canInstall_ moves it away.
MacUpdater::MacUpdater(CanInstall canInstall, OnEvent onEvent, Options options)
    : installationGate_(canInstall), canInstall_(std::move(canInstall)), onEvent_(std::move(onEvent)),
      options_(std::move(options)), runningVersion_(build::kShortVersion) {}

// The subscriptions go before the controller they observe.
MacUpdater::~MacUpdater() { subscriptions_.clear(); }

MacUpdater::ControllerFactory MacUpdater::standardController(MainExecutor& main, UserDefaults& defaults,
                                                             std::function<void()> requestQuit,
                                                             std::vector<std::string> relaunchArguments) {
    // main and defaults are captured by reference and must outlive the factory and the updater
    // made with them.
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
    // Standard base64 of 32 bytes is 44 characters, the last one padding; the decoded size is
    // compared, not the text's length.
    const auto key = decodeBase64(configuration.publicKey);
    if (!key || key->size() != 32) return false;
    return configuration.verifiesBeforeExtraction && configuration.requiresSignedFeed;
}

void MacUpdater::start() {
    // A second call does nothing once a controller exists, but a start that ended without one can
    // be tried again.
    if (controller_) return;
    if (!hasConfiguration(options_.configuration) || !options_.makeController) return;
    controller_ = options_.makeController(*this);
    if (!controller_) return;
    isConfigured_ = true;
    // Both subscriptions are in place before the controller starts, so changes it publishes while
    // starting are not missed.
    subscriptions_.push_back(controller_->canCheckForUpdates().subscribe([this](bool value) { canCheck_ = value; }));
    subscriptions_.push_back(controller_->settingsChanges().subscribe([this, first = true](std::uint64_t) mutable {
        if (std::exchange(first, false)) return; // the current value, not a change
        changed_ = changed_.value() + 1;
    }));
    controller_->start();
}

void MacUpdater::checkForUpdates() {
    if (!canCheck_.value() || !controller_) return;
    // Downloaded earlier for the next quit: the user chooses whether to install it now.
    if (controller_->hasDownloadedUpdate()) {
        message_ = UpdateMessage::available(downloaded_ ? downloaded_->version : std::string(), runningVersion_);
        return;
    }
    // With userCheck_ set and installConfirmed_ cleared, updaterShouldDownloadUpdate() answers
    // false, so this check can only lead to an offer.
    userCheck_ = true;
    installConfirmed_ = false;
    controller_->checkForUpdates();
}

void MacUpdater::offerAvailableUpdate() {
    if (controller_ && controller_->hasDownloadedUpdate() && downloaded_) {
        message_ = UpdateMessage::available(downloaded_->version, runningVersion_);
        return;
    }
    // No downloaded update to offer: fall back to the version an earlier cycle found but did not
    // take. With neither, the current message stays.
    if (const auto& version = availableVersion_.value()) message_ = UpdateMessage::available(*version, runningVersion_);
}

void MacUpdater::answerMessage(std::size_t button) {
    // Copied before the message is cleared, because the answer depends on which message was shown.
    // Button 0 is the install button of an available update; other answers just close the message.
    const std::optional<UpdateMessage> shown = message_.value();
    message_ = std::nullopt;
    if (!shown || shown->kind != UpdateMessage::Kind::available || button != 0 || !controller_) return;
    if (controller_->hasDownloadedUpdate()) {
        controller_->installAndRelaunch();
        return;
    }
    if (!canCheck_.value()) return;
    // The feed is read again: what it finds now is downloaded, installed and relaunched into.
    userCheck_ = true;
    // The user's consent: updaterShouldDownloadUpdate() now answers true. It holds for this one
    // cycle, as concludeCycle() clears it.
    installConfirmed_ = true;
    controller_->checkForUpdates();
}

void MacUpdater::installNow() {
    if (!installationGate_.isWaiting || !canInstall_()) return;
    isRelaunching_ = true;
    if (installationGate_.isWaiting && installationGate_.canInstall() && installationGate_.pending) {
        installationGate_.isWaiting = false;
        // Called through a copy: if resuming ends the cycle, endCycle() empties pending, which
        // would destroy the function while it runs.
        const std::function<void()> resume = installationGate_.pending;
        resume();
    }
    // Read back from the gate, because the resumed relaunch may have been postponed again during
    // the call.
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
        // The raw pointer stays valid because controller_ is set once and the gate, declared
        // later, is destroyed before it.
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

// Opens a cycle by dropping the last one's results. userCheck_ and installConfirmed_ stay, since
// checkForUpdates() or answerMessage() set them just before.
bool MacUpdater::updaterMayCheckForUpdates() {
    downloadOutcomeHandled_ = false;
    downloadStarted_ = false;
    found_.reset();
    outcome_.reset();
    onEvent_(MacUpdateEvent::checkStarted);
    return true;
}

void MacUpdater::updaterDidFindValidUpdate(const UpdateItem& item) {
    found_ = item;
    onEvent_(MacUpdateEvent::updateFound);
}

// A check the user asked for downloads nothing until they chose to install.
bool MacUpdater::updaterShouldDownloadUpdate(const UpdateItem&) { return !userCheck_ || installConfirmed_; }

void MacUpdater::updaterWillDownloadUpdate(const UpdateItem&) {
    downloadStarted_ = true;
    // No longer offered while it downloads. If the download fails, found_ is still set and
    // concludeCycle() offers the version again.
    availableVersion_ = std::nullopt;
    downloadOutcomeHandled_ = false;
    onEvent_(MacUpdateEvent::downloadStarted);
}

void MacUpdater::updaterDidDownloadUpdate(const UpdateItem&) { onEvent_(MacUpdateEvent::downloaded); }

void MacUpdater::updaterDidFailToDownloadUpdate(const UpdateItem&, const ErrorInfo&) {
    // The first outcome wins: a failure followed by a cancellation reports downloadFailed alone.
    // The flag also keeps updaterDidAbortWithError() from adding a failed event for the same
    // cause.
    if (downloadOutcomeHandled_) return;
    downloadOutcomeHandled_ = true;
    onEvent_(MacUpdateEvent::downloadFailed);
}

void MacUpdater::updaterUserDidCancelDownload() {
    if (downloadOutcomeHandled_) return;
    downloadOutcomeHandled_ = true;
    onEvent_(MacUpdateEvent::downloadCancelled);
}

bool MacUpdater::updaterWillInstallUpdateOnQuit(const UpdateItem& item, std::function<void()>) {
    // Kept beyond the cycle, so that later messages can name the version. The block passed in is
    // not kept; the user's choice goes through installAndRelaunch().
    downloaded_ = item;
    onEvent_(MacUpdateEvent::scheduled);
    return false;
}

void MacUpdater::updaterWillInstallUpdate(const UpdateItem&) { onEvent_(MacUpdateEvent::installing); }

void MacUpdater::updaterWillRelaunchApplication() { isRelaunching_ = true; }

bool MacUpdater::updaterShouldPostponeRelaunch(const UpdateItem&, std::function<void()> resume) {
    // Stored even when the relaunch is not postponed: if the quit is then refused,
    // deferRelaunchWhileBusy() finds this block and waits with it.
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
    // Reads and clears in one step, so a second call in the same cycle returns false. An abort
    // therefore has to use the value from its own call.
    return std::exchange(downloadOutcomeHandled_, false);
}

// Stores the result in outcome_ without showing it; concludeCycle() publishes it only for a check
// the user asked for, so automatic checks fail silently. Error codes have meaning only within the
// updater's own domain; an error from another domain counts as a failure.
void MacUpdater::updaterDidAbortWithError(const ErrorInfo& error) {
    const bool downloadOutcomeReported = endCycle();
    if (error.domain == kUpdaterErrorDomain) {
        if (error.code == static_cast<long>(UpdateError::Code::noUpdateAvailable)) {
            outcome_ = UpdateMessage::upToDate(runningVersion_);
            onEvent_(MacUpdateEvent::noUpdate);
            return;
        }
        // A cancellation and a stop are not failures.
        if (error.code == static_cast<long>(UpdateError::Code::cancelled) ||
            error.code == static_cast<long>(UpdateError::Code::stopped))
            return;
    }
    // Once a download has started the title speaks of installing, before that of checking.
    outcome_ = UpdateMessage::failed(error.message, downloadStarted_);
    if (!downloadOutcomeReported) onEvent_(MacUpdateEvent::failed);
}

void MacUpdater::updaterDidFinishUpdateCycle() {
    endCycle();
    concludeCycle();
}

void MacUpdater::concludeCycle() {
    const bool downloaded = controller_ && controller_->hasDownloadedUpdate();
    // Found and not taken (an automatic check without downloads, the user's check, a failed download): offered.
    if (found_ && !downloaded) availableVersion_ = found_->version;
    // An error or "up to date" takes precedence over the offer. A cancelled check leaves outcome_
    // empty, so an update found before the cancellation is still offered.
    if (userCheck_) {
        if (outcome_)
            message_ = *outcome_;
        else if (found_ && !downloaded)
            message_ = UpdateMessage::available(found_->version, runningVersion_);
    }
    // Cleared last, so the next automatic check neither shows a message nor inherits the consent
    // to install.
    userCheck_ = false;
    installConfirmed_ = false;
    downloadStarted_ = false;
    found_.reset();
    outcome_.reset();
}

} // namespace zelvor
