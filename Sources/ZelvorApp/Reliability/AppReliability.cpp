/*
 * Turns recording phases, update steps and outcomes reported by other parts into telemetry events.
 * They all go to one NativeTelemetry, made on first use, whose sender gets back to the host
 * through a lifetime token. configureReliability() passes on the sharing choice, sign-in and
 * session, then records the launch and the current phase if sharing is on. Some events depend on
 * earlier ones: a pending recovery, the update stage and the check's start are kept in members,
 * and the build that scheduled an update is kept in user defaults to outlast the process.
 */
#include "ZelvorApp/Reliability/AppReliability.hpp"

namespace zelvor {

AppReliability::AppReliability(MainExecutor& main, ReliabilityHost& host, const Published<CapturePhase>& recorderPhase)
    : AppReliability(main, host, recorderPhase, Options{}) {}

// The token holds a plain pointer to this object, so weak copies of it must expire when the object
// ends; the destructor sees to that.
AppReliability::AppReliability(MainExecutor& main, ReliabilityHost& host, const Published<CapturePhase>& recorderPhase,
                               Options options)
    : main_(main), host_(host), recorderPhase_(recorderPhase), options_(options),
      lifetime_(std::make_shared<AppReliability*>(this)) {}

// The observation ends first; a send under way finds this part gone.
AppReliability::~AppReliability() {
    recorderReliability_.reset();
    lifetime_.reset();
}

NativeTelemetry& AppReliability::reliability() {
    if (!reliability_) {
        // The send task may outlive this part: it reaches the host only through the lifetime token.
        auto sender = [lifetime = std::weak_ptr<AppReliability*>(lifetime_)](NativeTelemetryBatch batch) -> Task<> {
            const auto locked = lifetime.lock();
            if (!locked) co_return;
            Task<> sending = (*locked)->host_.sendTelemetry(std::move(batch));
            co_await sending;
        };
        reliability_ = std::make_unique<NativeTelemetry>(main_, options_.build, options_.osMajor,
                                                         options_.delaySeconds, options_.minimumIntervalSeconds,
                                                         std::move(sender));
    }
    return *reliability_;
}

bool AppReliability::sharingWhileSignedIn() const { return host_.shareReliabilityData() && host_.hostedSignedIn(); }

void AppReliability::record(NativeReliabilityEvent event) { reliability().record(event); }

void AppReliability::configureReliability() {
    // Runs before the sharing test, so the recorder also learns that sharing was turned off or the
    // user signed out.
    reliability().configure(host_.shareReliabilityData(), host_.hostedSignedIn(), host_.hostedSessionRevision());
    if (!sharingWhileSignedIn()) return;
    // The flag is set only past the sharing test, so a process that starts signed out still
    // records its launch once the user signs in.
    if (!reliabilityLaunchRecorded_) {
        reliabilityLaunchRecorded_ = true;
        record(NativeReliabilityEvent::launchStarted);
        UserDefaults& defaults = host_.userDefaults();
        // A missing key reads as 0 and fails the test below. The key is removed before the
        // comparison, so one scheduled update is counted at most once. With build 42 running, a
        // stored 41 records an installation; a stored 42 means the build did not change and
        // records nothing.
        const std::int64_t previousBuild = defaults.integer(kPendingUpdateFromBuildKey).value_or(0);
        defaults.remove(kPendingUpdateFromBuildKey);
        if (previousBuild >= 1 && previousBuild < options_.build) record(NativeReliabilityEvent::updateInstallInstalled);
    }
    // Phases that came while sharing was off were dropped by recordRecordingState(), so the
    // present one is recorded here.
    recordRecordingState(recorderPhase_.value());
}

void AppReliability::observeRecordingReliability() {
    // The member owns the observation, which ends when the subscription is reset or replaced.
    recorderReliability_ = recorderPhase_.subscribeDistinct(
        [lifetime = std::weak_ptr<AppReliability*>(lifetime_)](const CapturePhase& phase) {
            if (const auto locked = lifetime.lock()) (*locked)->recordRecordingState(phase);
        });
}

// Records the phase and tracks whether a recovery is still open. Recovering opens it; recording,
// paused and permissionRequired close it; the other phases leave it as it is. So recovering,
// unavailable, recording ends with a recovered event before the recording one, while recovering,
// paused, recording ends with the recording event alone.
void AppReliability::recordRecordingState(CapturePhase phase) {
    if (!sharingWhileSignedIn()) {
        // A recovery does not carry over a time without sharing, so a later recording phase is not
        // reported as recovered.
        pendingReliabilityRecovery_ = false;
        return;
    }
    switch (phase) {
    case CapturePhase::paused:
        record(NativeReliabilityEvent::recordingStatePaused);
        pendingReliabilityRecovery_ = false;
        break;
    case CapturePhase::starting:
        record(NativeReliabilityEvent::recordingStateStarting);
        break;
    case CapturePhase::recording:
        if (pendingReliabilityRecovery_) record(NativeReliabilityEvent::recordingStateRecovered);
        record(NativeReliabilityEvent::recordingStateRecording);
        pendingReliabilityRecovery_ = false;
        break;
    case CapturePhase::recovering:
        record(NativeReliabilityEvent::recordingStateRecovering);
        pendingReliabilityRecovery_ = true;
        break;
    case CapturePhase::suspended:
        record(NativeReliabilityEvent::recordingStateSuspended);
        break;
    case CapturePhase::permissionRequired:
        record(NativeReliabilityEvent::recordingStatePermissionRequired);
        pendingReliabilityRecovery_ = false;
        break;
    case CapturePhase::unavailable:
        record(NativeReliabilityEvent::recordingStateUnavailable);
        break;
    }
}

void AppReliability::recordReliability(NativeReliabilityEvent event, std::optional<double> since,
                                       std::optional<Uuid> session) {
    // Without a session the event is not tied to one and is recorded whatever the current session
    // is.
    if (session && *session != host_.hostedSessionRevision()) return;
    std::optional<double> durationMs;
    // The clock counts seconds and the event takes milliseconds: from 12.0 to 12.5 gives 500.
    // Without `since` the event carries no duration.
    if (since) durationMs = (main_.now() - *since) * 1000;
    reliability().record(event, durationMs);
}

void AppReliability::recordScheduledInstall() {
    // Set before the sharing test, so a later failure is put down to the install step even if
    // sharing was off at this point.
    updateStage_ = ReliabilityUpdateStage::install;
    if (!sharingWhileSignedIn()) return;
    UserDefaults& defaults = host_.userDefaults();
    // Once per build: "installing" after "scheduled" adds nothing.
    if (defaults.integer(kPendingUpdateFromBuildKey) == options_.build) return;
    // The running build is stored for the next launch, where configureReliability() compares it
    // with the build then running.
    defaults.set(kPendingUpdateFromBuildKey, options_.build);
    record(NativeReliabilityEvent::updateInstallScheduled);
}

// A failure event does not say which step failed, so the steps before it move updateStage_ along
// and the failed case reads it.
void AppReliability::recordUpdateEvent(MacUpdateEvent event) {
    switch (event) {
    case MacUpdateEvent::checkStarted:
        updateStage_ = ReliabilityUpdateStage::check;
        // Kept for the check's three outcomes, available, current and failed, which report the
        // time since this instant. If no check was started, they carry no duration.
        updateCheckStarted_ = main_.now();
        break;
    case MacUpdateEvent::updateFound:
        recordReliability(NativeReliabilityEvent::updateCheckAvailable, updateCheckStarted_);
        break;
    case MacUpdateEvent::noUpdate:
        recordReliability(NativeReliabilityEvent::updateCheckCurrent, updateCheckStarted_);
        break;
    case MacUpdateEvent::downloadStarted:
        updateStage_ = ReliabilityUpdateStage::download;
        break;
    case MacUpdateEvent::downloaded:
        record(NativeReliabilityEvent::updateDownloadComplete);
        // From here on a failure counts as an install failure, even before anything is scheduled.
        updateStage_ = ReliabilityUpdateStage::install;
        break;
    case MacUpdateEvent::downloadFailed:
        record(NativeReliabilityEvent::updateDownloadFailed);
        break;
    case MacUpdateEvent::downloadCancelled:
        record(NativeReliabilityEvent::updateDownloadCancelled);
        break;
    // When both arrive in turn on build 41, the first stores 41 and records the event, and the
    // second finds 41 and returns.
    case MacUpdateEvent::scheduled:
    case MacUpdateEvent::installing:
        recordScheduledInstall();
        break;
    case MacUpdateEvent::failed:
        switch (updateStage_) {
        case ReliabilityUpdateStage::check:
            recordReliability(NativeReliabilityEvent::updateCheckFailed, updateCheckStarted_);
            break;
        case ReliabilityUpdateStage::download:
            record(NativeReliabilityEvent::updateDownloadFailed);
            break;
        case ReliabilityUpdateStage::install:
            record(NativeReliabilityEvent::updateInstallFailed);
            break;
        }
        break;
    }
}

// With the key gone, the next launch reads 0 and records no installation.
void AppReliability::forgetPendingUpdate() { host_.userDefaults().remove(kPendingUpdateFromBuildKey); }

} // namespace zelvor
