/*
 * Decides what follows a failure, a suspension or an epoch reset: pause, retry after a delay,
 * wait, or ask for the user. Each path first invalidates the current engine and generation, so
 * work begun earlier finds itself stale. New attempts go through launchAttempt.
 */
#include "ZelvorCore/Recording/CaptureController.hpp"

#include <utility>

namespace zelvor {

void CaptureController::handleFailure(const CaptureFailure& failure) {
    // Logged before invalidateCurrent draws a new generation, so the line carries the failed one.
    log("stopped", rawValue(failure.kind), failure);
    invalidateCurrent();
    lastFailure_ = failure;
    lastError_ = failure.message;
    // While this is set, ended suspensions, epoch resets and display changes launch nothing;
    // runStart clears it.
    automaticRecoveryBlocked_ = !failure.canRetry();

    switch (failure.kind) {
    case CaptureFailure::Kind::userStopped:
    case CaptureFailure::Kind::unclassifiedStop:
        lastError_ = std::nullopt;
        // With the intent cleared, a suspension that ends later does not resume recording.
        setIntent(false);
        setPhase(CapturePhase::paused, failure.kind == CaptureFailure::Kind::userStopped
                                           ? StatusText::stoppedByUser
                                           : StatusText::stoppedUnclassified);
        break;
    case CaptureFailure::Kind::transient:
    case CaptureFailure::Kind::sourceUnavailable:
        // Counted before the delay is chosen, so the first failure after a start asks for
        // delayFor(1), the next for delayFor(2).
        ++failures_;
        scheduleRetry();
        break;
    case CaptureFailure::Kind::missingEntitlement:
    case CaptureFailure::Kind::other:
        setPhase(CapturePhase::unavailable, StatusText::unavailable);
        break;
    case CaptureFailure::Kind::permission:
        setPhase(CapturePhase::permissionRequired, StatusText::permissionRequired);
        break;
    }
}

void CaptureController::scheduleRetry() {
    const double delay = recovery_.delayFor(failures_);
    setPhase(CapturePhase::recovering, StatusText::recovering);
    // Source-unavailable failures are retried as transient ones and logged so.
    log("retry_scheduled", "transient", std::nullopt, delay);
    retryTask_ = spawn(main_, [weak = lifetime(), generation = generation_, delay, sleep = sleep_]() {
        return runRetry(weak, generation, delay, sleep);
    });
}

Task<> CaptureController::runRetry(Lifetime lifetime, Uuid generation, double delay, Sleep sleep) {
    bool slept = true;
    try {
        co_await sleep(delay);
    } catch (...) {
        slept = false; // cancelled by a newer action: end quietly
    }
    CaptureController* self = alive(lifetime);
    // The generation dates from when the retry was scheduled, so an invalidation during the sleep
    // stops it even if the sleep itself completed.
    if (!slept || !self || isCancelled() || !self->isCurrent(generation)) co_return;
    // This coroutine is retryTask_. Dropping the handle keeps a later teardown from cancelling it
    // while it waits for the attempt.
    self->retryTask_ = {};
    // The attempt handles its own failure; nothing more to report here.
    Task<> attempt = self->launchAttempt();
    co_await attempt.settled();
}

void CaptureController::setSuspension(std::string_view reason, bool active) {
    if (active) {
        // Reasons form a set: repeating one changes nothing, and with two active, ending the first
        // launches nothing until the second ends too.
        const bool inserted = suspensions_.emplace(reason).second;
        if (!inserted || isShuttingDown_) return;
        invalidateCurrent();
        if (desiredRecording_.value()) {
            if (automaticRecoveryBlocked_)
                enterBlockedPhase();
            else
                setPhase(CapturePhase::suspended, StatusText::waitingForScreenOrSession);
        }
        log("suspended", reason);
        return;
    }

    const auto found = suspensions_.find(reason);
    if (found == suspensions_.end()) return;
    suspensions_.erase(found);
    if (isShuttingDown_ || !suspensions_.empty() || !desiredRecording_.value() || automaticRecoveryBlocked_ ||
        isRefreshingPlatformState_)
        return;
    // The engine was already torn down when the reason was set. The returned task can be dropped
    // because attemptTask_ holds it.
    launchAttempt();
}

void CaptureController::resetEpoch(std::string_view reason) {
    if (!desiredRecording_.value() || isShuttingDown_ || automaticRecoveryBlocked_ || isRefreshingPlatformState_)
        return;
    invalidateCurrent();
    log("suspended", reason);
    if (suspensions_.empty())
        launchAttempt();
    else
        setPhase(CapturePhase::suspended, StatusText::waitingForScreenOrSession);
}

} // namespace zelvor
