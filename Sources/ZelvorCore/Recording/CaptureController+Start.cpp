/*
 * Carries out the user's actions and runs the start attempts behind them. An action invalidates
 * the old engine, updates the intent or display, refreshes the platform state, and launches an
 * attempt only if nothing is suspended or blocked. Two ids guard late results: the generation
 * changes with every invalidation, the intent epoch only on start, pause and shutdown.
 */
#include "ZelvorCore/Recording/CaptureController.hpp"

#include <exception>
#include <utility>

namespace zelvor {

Task<> CaptureController::start() { return runStart(lifetime()); }

Task<> CaptureController::pause() { return runPause(lifetime()); }

Task<> CaptureController::selectDisplay(std::uint32_t displayID) { return runSelectDisplay(lifetime(), displayID); }

Task<> CaptureController::runStart(Lifetime lifetime) {
    CaptureController* self = alive(lifetime);
    if (!self || self->isShuttingDown_ || self->isRecording_.value() || self->isStarting()) co_return;

    // A user stop from an attempt launched before this start carries the old epoch and is ignored
    // by runAttempt.
    self->intentEpoch_ = Uuid::random();
    self->setIntent(true);
    // Must precede launchAttempt, which copies generation_ and cleanupTask_: the new attempt then
    // waits for this teardown.
    self->invalidateCurrent();
    self->log("explicit_resume", "explicit_resume");
    self->lastError_ = std::nullopt;
    self->lastFailure_ = std::nullopt;
    self->automaticRecoveryBlocked_ = false;
    self->failures_ = 0;
    self->refreshPlatformState([](CaptureLifecycleMonitor& monitor) { monitor.refreshForExplicitResume(); });

    if (!self->suspensions_.empty()) {
        self->setPhase(CapturePhase::suspended, StatusText::waitingForScreenOrSession);
        co_return;
    }
    Task<> attempt = self->launchAttempt();
    co_await attempt;
}

Task<> CaptureController::runPause(Lifetime lifetime) {
    CaptureController* self = alive(lifetime);
    if (!self) co_return;

    self->log("pause_requested", "explicit_pause");
    self->intentEpoch_ = Uuid::random();
    self->setIntent(false);
    self->invalidateCurrent();
    self->setPhase(CapturePhase::paused, StatusText::paused);
    self->lastError_ = std::nullopt;
    self->lastFailure_ = std::nullopt;
    self->log("paused", "explicit_pause");
    // The handle is copied first because the controller may be gone, or hold a newer cleanup, by
    // the time the wait ends.
    Task<> teardown = self->cleanupTask_;
    co_await teardown.settled();
}

void CaptureController::shutdown() {
    if (isShuttingDown_) return;
    // Raised before the rest, so a suspension or reset arriving from now on launches nothing.
    isShuttingDown_ = true;
    intentEpoch_ = Uuid::random();
    if (platformMonitor_) {
        platformMonitor_->stop();
        platformMonitor_.reset();
    }
    // Starts the teardown without waiting for it. The recording intent is left as it was, unlike
    // in a pause.
    invalidateCurrent();
    setPhase(CapturePhase::paused, StatusText::stopped);
    log("shutdown", "quit");
}

void CaptureController::clear() {
    if (engine_) engine_->clear();
    bufferedSeconds_ = 0;
    bufferedBytes_ = 0;
    if (isRecording_.value()) status_ = std::string(StatusText::bufferCleared);
}

Task<> CaptureController::runSelectDisplay(Lifetime lifetime, std::uint32_t displayID) {
    CaptureController* self = alive(lifetime);
    // A display choice is ignored when it is 0, already selected, or when a window is configured
    // as the source.
    if (!self || self->isShuttingDown_ || displayID == 0 || self->configuration_.windowID ||
        self->selectedDisplayID_.value() == displayID)
        co_return;

    self->invalidateCurrent();
    self->selectedDisplayID_ = displayID;
    self->refreshPlatformState([displayID](CaptureLifecycleMonitor& monitor) { monitor.refresh(displayID); });

    if (!self->desiredRecording_.value()) {
        self->setPhase(CapturePhase::paused, StatusText::paused);
        co_return;
    }
    if (self->automaticRecoveryBlocked_) {
        self->enterBlockedPhase();
        co_return;
    }
    self->lastError_ = std::nullopt;
    self->lastFailure_ = std::nullopt;
    self->failures_ = 0;
    if (!self->suspensions_.empty()) {
        self->setPhase(CapturePhase::suspended, StatusText::waitingForScreenOrSession);
        co_return;
    }
    Task<> attempt = self->launchAttempt();
    co_await attempt;
}

void CaptureController::refreshPlatformState(const std::function<void(CaptureLifecycleMonitor&)>& refresh) {
    if (!platformMonitor_) return;
    // Reasons that end during this refresh must not launch anything: the
    // caller decides what follows once it has returned.
    isRefreshingPlatformState_ = true;
    refresh(*platformMonitor_);
    isRefreshingPlatformState_ = false;
}

Task<> CaptureController::launchAttempt() {
    setPhase(CapturePhase::starting, StatusText::starting);
    log("start_requested", "attempt");
    attemptTask_ = spawn(main_, [weak = lifetime(), generation = generation_, epoch = intentEpoch_,
                                 cleanup = cleanupTask_]() { return runAttempt(weak, generation, epoch, cleanup); });
    return attemptTask_;
}

Task<> CaptureController::runAttempt(Lifetime lifetime, Uuid generation, Uuid epoch, Task<> cleanup) {
    // A new engine never starts before every earlier one has stopped.
    co_await cleanup.settled();
    CaptureController* self = alive(lifetime);
    if (!self || !self->isCurrent(generation)) co_return;

    std::exception_ptr error;
    try {
        std::shared_ptr<CaptureSession> engine =
            self->factory_(self->configuration_, self->selectedDisplayID_.value(), self->statusHandler(generation),
                           self->userStopHandler(epoch));
        // Stored before the start is awaited, so an invalidation during a slow start can find this
        // engine and stop it.
        self->engine_ = engine;
        co_await engine->start();
    } catch (...) {
        error = std::current_exception();
    }

    // Looked up again because the controller may have been destroyed during the await.
    self = alive(lifetime);
    if (!self) co_return;
    if (!error) {
        // After an invalidation attemptTask_ may already hold a newer attempt, which must not be
        // dropped.
        if (self->generation_ == generation) self->attemptTask_ = {};
        co_return;
    }

    const CaptureFailure failure = CaptureFailure::classify(error);
    if (failure.endsRecordingIntent()) {
        // A user stop counts while its intent epoch is current, whatever the engine generation.
        if (self->intentEpoch_ == epoch && self->desiredRecording_.value() && !self->isShuttingDown_)
            self->handleFailure(failure);
        co_return;
    }
    // A stale attempt ends quietly, since a newer action now owns the phase and the errors.
    if (!self->isCurrent(generation)) co_return;
    // The teardown started in here waits for this very attempt to settle, so awaiting it at this
    // point would never finish.
    self->handleFailure(failure);
    // Passes the error to whoever awaits start or selectDisplay; runRetry only waits for the
    // attempt to settle.
    std::rethrow_exception(error);
}

} // namespace zelvor
