/*
 * Runs the update from the feed check to the relaunch. A cycle is a coroutine on the main executor
 * that sends the slow steps (fetch, download, stage) to one serial worker and reports to the
 * delegate in between. Its result is a staged folder in ready_, which is switched in only at quit
 * by applicationWillTerminate(). When a relaunch was asked for, the new program is started on
 * trial, and awaitRelaunchedProgram() then keeps it or rolls back. Jobs share the Work object and
 * callbacks hold a weak lifetime, so neither depends on the updater still existing.
 */
#include "ZelvorPlatform/Updates/SoftwareUpdater.hpp"

#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Updates/LaunchConfirmation.hpp"
#include "ZelvorPlatform/Updates/ProgramLauncher.hpp"
#include "ZelvorPlatform/Updates/UpdateAddress.hpp"
#include "ZelvorPlatform/Updates/UpdateArchive.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"
#include "ZelvorPlatform/Updates/UpdateInstaller.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>

namespace zelvor {

// What the worker's jobs share with the updater: fixed settings and the
// download's cancellation flag.
struct SoftwareUpdater::Work {
    std::string feedURL;
    UpdatePublicKey key;
    // Only a feed item with a build above this one counts as an update.
    std::int64_t installedBuild;
    UpdateTransfer transfer;
    UpdateInstaller installer;
    // Atomic because the updater sets it while a transfer on the worker is using it.
    std::atomic<bool> cancelled{false};
    // Set at quit: a transfer it cancels has been stopped, not cancelled by the user.
    std::atomic<bool> stopping{false};

    Work(std::string feed, UpdatePublicKey k, std::int64_t build, UpdateTransfer t, UpdateInstaller i)
        : feedURL(std::move(feed)), key(std::move(k)), installedBuild(build), transfer(std::move(t)),
          installer(std::move(i)) {}

    // Fetches the feed and then its signature, each with its own size limit, and hands out the
    // feed only through the check against the key.
    UpdateFeed fetchFeed() const {
        const std::string feed = transfer.fetch(feedURL, UpdateFeed::kMaximumFeedBytes, cancelled);
        const std::string signature =
            transfer.fetch(UpdateFeed::signatureAddress(feedURL), UpdateFeed::kMaximumSignatureBytes, cancelled);
        return UpdateFeed::verified(feed, signature, key);
    }

    // Downloaded into an unnamed file beside the install folder, then checked.
    std::shared_ptr<UniqueFd> download(const UpdateItem& item) const {
        // For /opt/zelvornic the pattern is /opt/.zelvornic.download-XXXXXX, and mkostemp replaces
        // the X's in place, so pattern then holds the real name. Once that name is unlinked, the
        // descriptor alone keeps the data, and the space is freed when it closes, even after a
        // crash.
        const InstallLocation& location = installer.location();
        std::string pattern =
            (location.folder.parent_path() / ("." + location.folder.filename().string() + ".download-XXXXXX")).string();
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) throw posixError(errno, "mkostemp");
        auto file = std::make_shared<UniqueFd>(fd);
        ::unlink(pattern.c_str());
        transfer.download(item.url, item.size, file->get(), cancelled);
        UpdateArchive::verify(file->get(), item, key);
        return file;
    }
};

namespace {

// Runs fn on the worker; the task settles with its result or exception.
template <class F>
Task<std::invoke_result_t<F&>> onWorker(SerialQueue& worker, F fn) {
    using Result = std::invoke_result_t<F&>;
    Promise<Result> done;
    Task<Result> task = done.task();
    // The exception is caught inside the job and travels through the promise, so it surfaces at
    // the co_await instead of in the worker's queue.
    worker.post([fn = std::move(fn), done]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                fn();
                done.resolve();
            } else {
                done.resolve(fn());
            }
        } catch (...) {
            done.reject(std::current_exception());
        }
    });
    return task;
}

// Keeps the domain and code of a PlatformError, which runCycle() compares to tell a cancelled
// download from a failed one. Everything else becomes "other" with code 0.
ErrorInfo infoOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PlatformError& error) {
        return error.info();
    } catch (const std::exception& error) {
        return ErrorInfo{"other", 0, error.what()};
    } catch (...) {
        return ErrorInfo{"other", 0, "The update failed."};
    }
}

// Called while the constructor builds Work, so an unusable feed address or key throws and no
// updater comes into being.
UpdatePublicKey keyOf(const SoftwareUpdater::Options& options) {
    const auto address = UpdateAddress::parse(options.feedURL);
    if (!address || !address->isSecureFeed()) throw std::invalid_argument("The update feed address is not usable.");
    auto key = UpdatePublicKey::fromBase64(options.publicKey);
    if (!key) throw std::invalid_argument("The update key is not usable.");
    return *key;
}

} // namespace

SoftwareUpdater::SoftwareUpdater(MainExecutor& main, UserDefaults& defaults, Options options,
                                 SoftwareUpdaterDelegate& delegate)
    : main_(main), defaults_(defaults), delegate_(delegate),
      work_(std::make_shared<Work>(options.feedURL, keyOf(options), options.installedBuild,
                                   UpdateTransfer(options.trust), UpdateInstaller(options.location, options.fileCalls))),
      worker_("com.zelvornic.updater", QueuePriority::utility),
      lifetime_(std::make_shared<SoftwareUpdater*>(this)) {
    // Moved only now, after the initializers above have read the options.
    relaunchArguments_ = std::move(options.relaunchArguments);
    requestQuit_ = std::move(options.requestQuit);
    firstCheckDelay_ = options.firstCheckDelaySeconds;
    relaunchConfirmationSeconds_ = options.relaunchConfirmationSeconds;
    checkInterval_ = options.checkIntervalSeconds;
}

// Cancels a running transfer and the timer, then drops the lifetime, after which alive() gives
// null to every callback and suspended cycle that asks.
SoftwareUpdater::~SoftwareUpdater() {
    work_->cancelled.store(true, std::memory_order_release);
    automaticChecks_.cancel();
    lifetime_.reset();
}

// The lock ends with this call, so the pointer does not keep the updater alive: ask again after
// each suspension and in each callback.
SoftwareUpdater* SoftwareUpdater::alive(const Lifetime& lifetime) {
    const auto locked = lifetime.lock();
    return locked ? *locked : nullptr;
}

// Has an effect once. The staged update is looked up before leftovers are removed, because its
// folder has to be named as the one to keep.
void SoftwareUpdater::start() {
    if (started_) return;
    started_ = true;
    const UpdateInstaller& installer = work_->installer;
    installer.recover();
    // An update an earlier process staged but never installed is installed at this one's quit.
    const auto remembered = installer.rememberedStaged(work_->installedBuild);
    if (!remembered) installer.forgetStaged();
    // This program runs, so the one it replaced is no longer needed, unless
    // it is on trial: the process that started it removes that one once it launched.
    installer.removeLeftovers(remembered ? std::optional(remembered->staged) : std::nullopt,
                              LaunchConfirmation::isPending());
    canCheck_ = !cycleRunning_;
    armAutomaticChecks();
    if (remembered) {
        // The record holds only version, build and folder, so the item has no address or size: it
        // can be installed but not downloaded again.
        ready_ = Ready{UpdateItem{remembered->version, remembered->build, {}, 0, {}}, remembered->staged};
        delegate_.updaterWillInstallUpdateOnQuit(ready_->item, [lifetime = Lifetime(lifetime_)] {
            if (SoftwareUpdater* self = alive(lifetime)) self->installAndRelaunch();
        });
    }
}

// On until the user chooses otherwise, while automatic downloads are off by default.
bool SoftwareUpdater::automaticallyChecksForUpdates() const {
    return defaults_.boolean(kAutomaticChecksKey).value_or(true);
}

// The value is stored before the timer is armed again, since arming reads it back. The change
// counter goes up even when the value stays the same.
void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool value) {
    defaults_.set(kAutomaticChecksKey, value);
    armAutomaticChecks();
    settingsChanges_ = settingsChanges_.value() + 1;
}

bool SoftwareUpdater::automaticallyDownloadsUpdates() const {
    return defaults_.boolean(kAutomaticDownloadsKey).value_or(false);
}

void SoftwareUpdater::setAutomaticallyDownloadsUpdates(bool value) {
    defaults_.set(kAutomaticDownloadsKey, value);
    settingsChanges_ = settingsChanges_.value() + 1;
}

// Replaces the old timer rather than adding a second one. Before start(), or with automatic checks
// off, no timer is left; a new one begins with the first-check delay again.
void SoftwareUpdater::armAutomaticChecks() {
    automaticChecks_.cancel();
    automaticChecks_ = {};
    if (!started_ || !automaticallyChecksForUpdates()) return;
    automaticChecks_ = main_.every(
        checkInterval_,
        [lifetime = Lifetime(lifetime_)] {
            SoftwareUpdater* self = alive(lifetime);
            if (self && self->canCheck_.value()) self->beginCycle(false);
        },
        firstCheckDelay_);
}

void SoftwareUpdater::checkForUpdates() {
    if (!started_) return;
    // An update downloaded earlier waits for the quit: the user asked for it now.
    if (ready_ && !cycleRunning_) {
        installAndRelaunch();
        return;
    }
    if (!canCheck_.value()) return;
    beginCycle(true);
}

// Only raises the flag. The cycle ends by itself when the download fails because of it.
void SoftwareUpdater::cancelDownload() { work_->cancelled.store(true, std::memory_order_release); }

// Refuses while a cycle runs or an update already waits for the quit, so at most one staged update
// is held in ready_.
void SoftwareUpdater::beginCycle(bool userInitiated) {
    if (cycleRunning_ || ready_) return;
    if (!delegate_.updaterMayCheckForUpdates()) return;
    cycleRunning_ = true;
    canCheck_ = false;
    // The lambda captures no updater pointer, and runCycle() takes its arguments by value, so the
    // coroutine owns them for as long as it is suspended.
    cycle_ = spawn(main_, [lifetime = Lifetime(lifetime_), userInitiated] { return runCycle(lifetime, userInitiated); });
}

// Called when a cycle finishes or fails, but not when the updater is gone or when a user's check
// leads straight to the install.
void SoftwareUpdater::endCycle() {
    cycleRunning_ = false;
    canCheck_ = started_;
    delegate_.updaterDidFinishUpdateCycle();
}

Task<> SoftwareUpdater::runCycle(Lifetime lifetime, bool userInitiated) {
    SoftwareUpdater* self = alive(lifetime);
    if (!self) co_return;
    // A reference of its own, so settings and flags stay valid for the cycle and its jobs after
    // the updater is destroyed.
    const std::shared_ptr<Work> work = self->work_;
    std::exception_ptr failure;
    try {
        Task<UpdateFeed> fetching = onWorker(self->worker_, [work] { return work->fetchFeed(); });
        const UpdateFeed feed = co_await fetching;
        // The updater may have been destroyed during the wait, so self is looked up again after
        // every co_await before it is used.
        if (!(self = alive(lifetime))) co_return;
        const std::optional<UpdateItem> item = feed.newestAbove(work->installedBuild);
        // Having nothing newer also ends in the catch below, so the delegate hears of it as an
        // abort with this code.
        if (!item) throw UpdateError(UpdateError::Code::noUpdateAvailable);
        self->delegate_.updaterDidFindValidUpdate(*item);
        // An automatic check with automatic downloads off stops here after reporting the update. A
        // user's check goes on unless the delegate declines.
        if ((!userInitiated && !self->automaticallyDownloadsUpdates()) ||
            !self->delegate_.updaterShouldDownloadUpdate(*item)) {
            self->endCycle(); // found, and left for the user to fetch
            co_return;
        }

        work->cancelled.store(false, std::memory_order_release);
        self->delegate_.updaterWillDownloadUpdate(*item);
        std::shared_ptr<UniqueFd> archive;
        // Held back instead of handled in the catch, so that the lifetime check comes first on
        // success and failure alike.
        std::exception_ptr downloadFailure;
        try {
            Task<std::shared_ptr<UniqueFd>> downloading =
                onWorker(self->worker_, [work, item = *item] { return work->download(item); });
            archive = co_await downloading;
        } catch (...) {
            downloadFailure = std::current_exception();
        }
        if (!(self = alive(lifetime))) co_return;
        if (downloadFailure && work->stopping.load(std::memory_order_acquire))
            throw UpdateError(UpdateError::Code::stopped);
        // The delegate gets two calls for a failed download: the specific one here and, through
        // the rethrow, the general abort at the end.
        if (downloadFailure) {
            const ErrorInfo info = infoOf(downloadFailure);
            if (info.domain == kUpdaterErrorDomain && info.code == static_cast<long>(UpdateError::Code::cancelled))
                self->delegate_.updaterUserDidCancelDownload();
            else
                self->delegate_.updaterDidFailToDownloadUpdate(*item, info);
            std::rethrow_exception(downloadFailure);
        }
        self->delegate_.updaterDidDownloadUpdate(*item);

        // The job holds the archive itself, because the unnamed file exists only as long as its
        // descriptor is open.
        Task<std::filesystem::path> staging = onWorker(self->worker_, [work, archive, item = *item] {
            std::filesystem::path staged = work->installer.stage(archive->get());
            try {
                work->installer.rememberStaged({item.version, item.build, staged});
            } catch (const std::exception&) {
                // Only the next process loses it: this one still installs it at its quit.
            }
            return staged;
        });
        const std::filesystem::path staged = co_await staging;
        if (!(self = alive(lifetime))) co_return; // remembered for the next process
        // Set before the delegate is told, because the callback it receives does nothing without
        // ready_.
        self->ready_ = Ready{*item, staged};
        const bool delegateInstalls = self->delegate_.updaterWillInstallUpdateOnQuit(*item, [lifetime] {
            if (SoftwareUpdater* updater = alive(lifetime)) updater->installAndRelaunch();
        });
        if (userInitiated && !delegateInstalls) {
            // The user asked for the update: install it now. The cycle ends with the quit.
            self->installAndRelaunch();
            co_return;
        }
        self->endCycle();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!(self = alive(lifetime))) co_return;
    // While quitting, whatever failed is reported as stopped, as the quit itself may have caused
    // it.
    const bool stopped = work->stopping.load(std::memory_order_acquire);
    self->delegate_.updaterDidAbortWithError(stopped ? UpdateError(UpdateError::Code::stopped).info() : infoOf(failure));
    self->endCycle();
}

// The first call announces the relaunch and lets the delegate postpone it. Later calls, for
// example after a refused quit, only ask for the quit again.
void SoftwareUpdater::installAndRelaunch() {
    if (!ready_) return;
    if (relaunchRequested_) {
        resumeRelaunch();
        return;
    }
    // Set before the delegate is asked, as resumeRelaunch() ignores a callback that comes without
    // it.
    relaunchRequested_ = true;
    delegate_.updaterWillRelaunchApplication();
    const bool postponed = delegate_.updaterShouldPostponeRelaunch(ready_->item, [lifetime = Lifetime(lifetime_)] {
        if (SoftwareUpdater* self = alive(lifetime)) self->resumeRelaunch();
    });
    if (!postponed) resumeRelaunch();
}

void SoftwareUpdater::resumeRelaunch() {
    if (!ready_ || !relaunchRequested_) return;
    // The application quits through its own path, which may refuse; it ends in applicationWillTerminate().
    if (requestQuit_) requestQuit_();
}

// The switch happens here, at the quit, whether or not a relaunch was asked for; without one the
// new program is just left in place for the next start.
void SoftwareUpdater::applicationWillTerminate() {
    // Raised before the cancel flag, so a transfer that fails on the cancel finds stopping already
    // set and is not taken for the user's cancel.
    work_->stopping.store(true, std::memory_order_release);
    work_->cancelled.store(true, std::memory_order_release);
    if (!ready_) return;
    // Taken out of ready_ first, so a second call installs nothing.
    const Ready ready = *ready_;
    ready_.reset();
    delegate_.updaterWillInstallUpdate(ready.item);
    const UpdateInstaller& installer = work_->installer;
    // Forgotten before the switch, so whether it succeeds or fails, the next process does not try
    // this folder again.
    installer.forgetStaged();
    try {
        installer.switchTo(ready.staged);
    } catch (...) {
        delegate_.updaterDidAbortWithError(infoOf(std::current_exception()));
        // The installed program is unchanged; bring it back when a relaunch was
        // asked for, with nothing to switch back to.
        if (relaunchRequested_) relaunched_ = launchIfPossible(work_->installer.location().program());
        return;
    }
    if (relaunchRequested_) relaunch();
}

// A failure is reported to the delegate and gives no id, so relaunched_ stays empty.
std::optional<pid_t> SoftwareUpdater::launchIfPossible(const std::filesystem::path& program) const {
    try {
        return ProgramLauncher::launch(program, relaunchArguments_);
    } catch (const std::exception&) {
        delegate_.updaterDidAbortWithError(infoOf(std::current_exception()));
        return std::nullopt;
    }
}

void SoftwareUpdater::relaunch() {
    const UpdateInstaller& installer = work_->installer;
    try {
        // The write end must be open during the launch for the child to inherit it. It closes here
        // when channel goes out of scope, which leaves only the child's side able to write, so the
        // reader can see end of file.
        LaunchConfirmation::Channel channel = LaunchConfirmation::open();
        relaunched_ = ProgramLauncher::launch(installer.location().program(), relaunchArguments_,
                                              {channel.writeEnd.get(), {channel.environment()}});
        relaunchConfirmation_ = std::move(channel.readEnd);
        return;
    } catch (const std::exception&) {
    }
    // The new program does not start.
    rollBackAndRelaunch();
}

// Puts the previous program back and starts that.
void SoftwareUpdater::rollBackAndRelaunch() {
    const UpdateInstaller& installer = work_->installer;
    try {
        installer.rollBack();
        delegate_.updaterDidAbortWithError(UpdateError(UpdateError::Code::relaunchFailed).info());
        relaunched_ = ProgramLauncher::launch(installer.location().program(), relaunchArguments_);
    } catch (const std::exception&) {
        delegate_.updaterDidAbortWithError(infoOf(std::current_exception()));
    }
}

// Meant to follow applicationWillTerminate(). It blocks for about relaunchConfirmationSeconds_ at
// most while waiting for the confirmation, and returns at once when no program was started on
// trial.
void SoftwareUpdater::awaitRelaunchedProgram() {
    if (!relaunchConfirmation_ || !relaunched_) return;
    // Moved out, so a second call finds nothing to wait for.
    const UniqueFd confirmation = std::move(relaunchConfirmation_);
    const pid_t child = *relaunched_;
    LaunchConfirmation::Outcome outcome = LaunchConfirmation::Outcome::ended;
    try {
        outcome = LaunchConfirmation::await(confirmation.get(), child, relaunchConfirmationSeconds_);
    } catch (const std::exception&) {
    }
    if (outcome == LaunchConfirmation::Outcome::confirmed) {
        // The previous program is deleted only after the confirmation, since until then it is what
        // a rollback restores.
        work_->installer.removePrevious();
        return;
    }
    // It runs from the folder about to be switched back: end it, its session with it.
    if (outcome == LaunchConfirmation::Outcome::timedOut) {
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
    }
    ::waitpid(child, nullptr, 0);
    // The child has been reaped and its id may be reused, so it must not linger here if the
    // rollback fails to start a program.
    relaunched_.reset();
    rollBackAndRelaunch();
}

} // namespace zelvor
