#include "ZelvorCore/Recording/CaptureController.hpp"

#include "ZelvorCore/Logging/CaptureTeardownLog.hpp"

#include <utility>

namespace zelvor {

namespace {

// One teardown: wait for the attempt it cancelled, then for the teardown
// before it, then stop the engine. It refers to nothing of the controller, so
// it completes even once the controller is gone.
Task<> runTeardown(CaptureTeardownLog log, Task<> previousAttempt, Task<> previousCleanup,
                   std::shared_ptr<CaptureSession> engine) {
    log.record(CaptureTeardownStage::waitingForStart);
    co_await previousAttempt.settled();
    log.record(CaptureTeardownStage::startSettled);
    log.record(CaptureTeardownStage::waitingForPreviousCleanup);
    co_await previousCleanup.settled();
    if (engine) {
        log.record(CaptureTeardownStage::sourceStopRequested);
        co_await engine->stop().settled();
    }
    log.record(CaptureTeardownStage::cleanupFinished);
}

} // namespace

void CaptureController::invalidateCurrent() {
    generation_ = Uuid::random();
    startTeardown();
    bufferedSeconds_ = 0;
    bufferedBytes_ = 0;
    isRecording_ = false;
    activityHeld_ = false;
}

void CaptureController::startTeardown() {
    retryTask_.cancel();
    retryTask_ = {};
    Task<> previousAttempt = std::exchange(attemptTask_, {});
    previousAttempt.cancel();
    std::shared_ptr<CaptureSession> engine = std::exchange(engine_, nullptr);
    // Media stops at once; the source's stop follows in the teardown.
    if (engine) engine->invalidate();

    CaptureTeardownLog log =
        CaptureTeardownLog::begin(configuration_.backend, CaptureTeardownScope::controller, teardownLogger_);
    log.record(CaptureTeardownStage::cleanupRequested, CaptureTeardownDetails{}.withHadEngine(engine != nullptr));
    Task<> previousCleanup = cleanupTask_;
    cleanupTask_ = spawn(main_, [log, previousAttempt, previousCleanup, engine]() {
        return runTeardown(log, previousAttempt, previousCleanup, engine);
    });
}

} // namespace zelvor
