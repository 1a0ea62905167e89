/*
 * Builds the controller with its dependencies and platform monitor, turns engine reports into
 * published state, and tears down on destruction. A report starts on the engine's queue, is posted
 * to the main executor by a handler tagged with the generation or intent epoch, and changes state
 * only if that tag still matches. Accepted reports update the buffer figures, then either go to
 * handleFailure or set the phase, from which the recording flag and the activity flag follow.
 * Monitor callbacks and posted jobs reach the controller through a weak handle, so they do nothing
 * once it is gone.
 */
#include "ZelvorCore/Recording/CaptureController.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"

#include <cmath>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <utility>

namespace zelvor {

namespace {

Task<> sleepOnCurrentExecutor(double seconds) { co_await sleepFor(seconds); }

} // namespace

std::string CaptureController::StatusText::running(double bufferedSeconds) {
    // Whole seconds, truncated toward zero; a nonsensical count reads as 0.
    const double whole = std::isfinite(bufferedSeconds) && bufferedSeconds > 0 ? std::trunc(bufferedSeconds) : 0;
    // The bound stays below the int64 maximum of about 9.22e18, because converting a larger double
    // would be undefined. So 42.9 gives 42, while 1e19 gives 0.
    const auto seconds = whole < 9.0e18 ? static_cast<std::int64_t>(whole) : std::int64_t{0};
    return "Rewind running \u00b7 " + std::to_string(seconds) + "s available";
}

CaptureController::CaptureController(MainExecutor& main, CaptureConfiguration configuration)
    : CaptureController(main, std::move(configuration),
                        Dependencies{CaptureRecoveryPolicy::standard(), productionPlatformMonitoring(), {},
                                     productionFactory(), productionMovieWriter(), recorderLifecycleLogger(),
                                     recorderTeardownLogger(), FileCalls{}}) {}

// Empty factory, sleep and writeMovie entries are replaced by defaults, but an empty
// platformMonitoring stays empty and switches monitoring off. It is only read here, never moved
// from, because usesActivity_ and the body both still need it. lifetime_ is initialized last and
// must exist before the body takes weak handles from it.
CaptureController::CaptureController(MainExecutor& main, CaptureConfiguration configuration,
                                     Dependencies dependencies)
    : main_(main.ref()),
      configuration_(std::move(configuration)),
      factory_(dependencies.factory ? std::move(dependencies.factory) : productionFactory()),
      sleep_(dependencies.sleep ? std::move(dependencies.sleep) : Sleep(sleepOnCurrentExecutor)),
      writeMovie_(dependencies.writeMovie ? std::move(dependencies.writeMovie) : productionMovieWriter()),
      fileCalls_(std::move(dependencies.fileCalls)),
      recovery_(std::move(dependencies.recovery)),
      usesActivity_(static_cast<bool>(dependencies.platformMonitoring)),
      lifecycleLog_(std::move(dependencies.lifecycleLogger)),
      teardownLogger_(std::move(dependencies.teardownLogger)),
      lifetime_(std::make_shared<CaptureController*>(this)) {
    if (!dependencies.platformMonitoring) return;
    const Lifetime weak = lifetime();
    // The monitor is stored before begin() runs, since begin() can call back synchronously and the
    // callbacks should already find platformMonitor_ set.
    platformMonitor_ = std::make_unique<CaptureLifecycleMonitor>(
        main,
        [weak](std::string_view reason, bool active) {
            if (CaptureController* self = alive(weak)) self->setSuspension(reason, active);
        },
        [weak] {
            if (CaptureController* self = alive(weak)) self->resetEpoch("display_changed");
        },
        dependencies.platformMonitoring(main));
    // The first refresh may already begin suspensions; with the intent off
    // they are only recorded and logged.
    platformMonitor_->begin();
}

CaptureController::~CaptureController() {
    // Dropping the handle first makes alive() return null for every job and task that still holds
    // a weak copy, so nothing can enter the controller while the rest of it is torn down.
    lifetime_.reset();
    if (platformMonitor_) platformMonitor_->stop();
    if (engine_ || attemptTask_ || retryTask_) startTeardown();
}

// The returned pointer is not kept alive by the lock, which ends here. It is good only for the
// current main executor job, so a task must ask again after each co_await.
CaptureController* CaptureController::alive(const Lifetime& lifetime) {
    const auto locked = lifetime.lock();
    return locked ? *locked : nullptr;
}

bool CaptureController::needsScreenAccess() const {
    const auto& failure = lastFailure_.value();
    return failure && failure->kind == CaptureFailure::Kind::permission && desiredRecording_.value();
}

// The full test for whether work tagged with a generation may still act: the tag matches, the user
// wants recording, no shutdown has begun and no platform reason is in force.
bool CaptureController::isCurrent(const Uuid& generation) const {
    return generation == generation_ && desiredRecording_.value() && !isShuttingDown_ && suspensions_.empty();
}

void CaptureController::setPhase(CapturePhase phase, std::string_view status) {
    phase_ = phase;
    status_ = std::string(status);
    // Derived from the phase here so the two cannot disagree; the activity flag below follows it
    // in the same call.
    isRecording_ = phase == CapturePhase::recording;
    // Linux does not throttle a background process the way an activity
    // guards against, so holding one only marks the span it covers.
    if (isRecording_.value() && usesActivity_ && !activityHeld_) activityHeld_ = true;
    if (!isRecording_.value() && activityHeld_) activityHeld_ = false;
}

// Chooses by lastFailure_ and the intent, so both must be up to date before this is called.
void CaptureController::enterBlockedPhase() {
    if (needsScreenAccess())
        setPhase(CapturePhase::permissionRequired, StatusText::permissionRequired);
    else
        setPhase(CapturePhase::unavailable, StatusText::unavailable);
}

void CaptureController::setIntent(bool desired) {
    // An unchanged intent returns early, so the handler hears only real changes. The new value is
    // stored before the call, so a handler that reads desiredRecording() sees it.
    if (desiredRecording_.value() == desired) return;
    desiredRecording_ = desired;
    if (onRecordingIntentChanged_) onRecordingIntentChanged_(desired);
}

void CaptureController::log(std::string_view event, std::string_view reason,
                            const std::optional<CaptureFailure>& failure, double delaySeconds) const {
    lifecycleLog_.record(CaptureLifecycleEntry{std::string(event), generation_, failures_, std::string(reason), failure,
                                               delaySeconds, selectedDisplayID_.value(), configuration_.backend});
}

CaptureStatusHandler CaptureController::statusHandler(const Uuid& generation) const {
    return [main = main_, weak = lifetime(), generation](const CaptureEngineStatus& status) {
        main.post([weak, generation, status] {
            if (CaptureController* self = alive(weak)) self->receive(status, generation);
        });
    };
}

// Compares the intent epoch rather than the engine generation and does not look at suspensions_,
// so a user's stop still counts during a suspension, when receive() would drop the report.
CaptureUserStopHandler CaptureController::userStopHandler(const Uuid& epoch) const {
    return [main = main_, weak = lifetime(), epoch](const CaptureFailure& failure) {
        main.post([weak, epoch, failure] {
            CaptureController* self = alive(weak);
            if (!self || !failure.endsRecordingIntent()) return;
            if (self->intentEpoch_ == epoch && self->desiredRecording_.value() && !self->isShuttingDown_)
                self->handleFailure(failure);
        });
    };
}

void CaptureController::receive(const CaptureEngineStatus& report, const Uuid& generation) {
    if (generation != generation_ || !desiredRecording_.value() || isShuttingDown_ || !suspensions_.empty()) return;

    // Only the first display reported while none is selected is adopted; later reports leave the
    // selection alone.
    if (report.source && report.source->kind == "display" && !selectedDisplayID_.value()) {
        selectedDisplayID_ = report.source->id;
        if (platformMonitor_) platformMonitor_->refresh(report.source->id);
        // The refresh may have begun a suspension or restarted for a changed display.
        if (!isCurrent(generation)) return;
    }

    bufferedSeconds_ = report.seconds;
    bufferedBytes_ = report.bytes;

    if (report.failure) {
        // With a failure there are three outcomes: an engine no longer running goes to
        // handleFailure, a running one without its source waits in the suspended phase, and a
        // running one with its source counts as recording while the error stays published.
        if (!report.running) {
            handleFailure(*report.failure);
            return;
        }
        if (!report.sourceAvailable) {
            lastError_ = report.failure->message;
            lastFailure_ = report.failure;
            setPhase(CapturePhase::suspended, StatusText::waitingForScreen);
            return;
        }
    } else if (!report.running || !report.sourceAvailable) {
        // No failure but no picture yet: the buffer figures above are updated and the phase is
        // left as it was.
        return;
    }

    // Read before setPhase overwrites it, so first_frame is logged on entering the recording phase
    // and not for every report.
    const bool wasRecording = phase_.value() == CapturePhase::recording;
    lastError_ = report.failure ? std::optional<std::string>(report.failure->message) : std::nullopt;
    lastFailure_ = report.failure;
    setPhase(CapturePhase::recording, StatusText::running(report.seconds));
    if (!wasRecording) log("first_frame", "source_available");
    // One good frame does not clear the count; the source must have been healthy for
    // stableSourceSeconds. An engine that fails again sooner keeps its earlier failures counted.
    if (failures_ >= 1 && report.healthySourceSeconds >= recovery_.stableSourceSeconds) {
        failures_ = 0;
        log("stable", "source_continuity");
    }
}

// Tries XDG_DATA_HOME, then HOME, then the user database, and throws when none gives a folder.
// With XDG_DATA_HOME set to /data the result is /data/Zelvornic/Captures. The path is only
// composed, not created.
std::filesystem::path CaptureController::defaultCapturesRoot() {
    std::filesystem::path data;
    // Only an absolute XDG_DATA_HOME counts; a relative one is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        data = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        data = std::filesystem::path(home) / ".local" / "share";
    } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
        data = std::filesystem::path(user->pw_dir) / ".local" / "share";
    } else {
        throw CaptureError::unavailable("Cannot find the home folder for saved clips.");
    }
    return data / "Zelvornic" / "Captures";
}

} // namespace zelvor
