/*
 * Runs a screen capture session from configuration to teardown on a session queue. Start and stop
 * post jobs there and return tasks, so a stop called after a start tears down what that start
 * installed. Frames and drops are forwarded to the media queue. Notifications pass through the
 * stop gate first, which decides whether a failure is reported; the same gate lets a stop cancel a
 * start that has not run yet.
 */
#include "ZelvorCore/Engine/AVScreenSource.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorPlatform/Async/Cancellation.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"
#include "ZelvorPlatform/X11/X11GrabSession.hpp"

#include <stdexcept>
#include <utility>

namespace zelvor {

namespace {

PlatformError noScreenInput() {
    return PlatformError(std::string(kScreenInputErrorDomain),
                         static_cast<long>(errorCode(ScreenInputError::deviceNotConnected)),
                         "The display to record is not available.");
}

} // namespace

std::shared_ptr<AVScreenSource> AVScreenSource::create(Parameters parameters, Environment environment) {
    // Checked once here because later code dereferences the gate and posts to the media queue
    // without looking again.
    if (!parameters.stopGate || !parameters.mediaQueue.isAlive())
        throw std::invalid_argument("a screen input source needs a stop gate and a media queue");
    return std::shared_ptr<AVScreenSource>(new AVScreenSource(std::move(parameters), std::move(environment)));
}

AVScreenSource::AVScreenSource(Parameters parameters, Environment environment)
    : parameters_(std::move(parameters)), session_(std::move(environment.session)),
      sessionQueue_(std::move(environment.sessionQueue)) {
    if (!session_) session_ = std::make_unique<X11GrabSession>();
    // The source's own queue is kept in ownQueue_ for as long as the source lives; the rest of the
    // code uses sessionQueue_ either way.
    if (!sessionQueue_.isAlive()) {
        ownQueue_ = std::make_unique<SerialQueue>("com.zelvornic.av-session");
        sessionQueue_ = ownQueue_->ref();
    }
}

AVScreenSource::~AVScreenSource() = default;

Task<> AVScreenSource::start() {
    Promise<void> started;
    // The job holds the source strongly, so the source survives until the job has run even if its
    // caller lets go.
    sessionQueue_.post([self = shared_from_this(), started] {
        try {
            self->startOnSessionQueue();
            started.resolve();
        } catch (...) {
            // Whatever the start throws is handed to the task instead of escaping into the queue.
            started.reject(std::current_exception());
        }
    });
    return started.task();
}

void AVScreenSource::startOnSessionQueue() {
    // A stop may have been requested while this job waited; nothing is installed then.
    if (parameters_.stopGate->isStopping()) throw CancellationError();
    // Observers come before configuration and start, so an error announced during either already
    // reaches the gate.
    installObservers();

    if (!session_->addScreenInput({parameters_.displayID, parameters_.fps, true, false})) throw noScreenInput();
    if (!session_->addVideoOutput({parameters_.width, parameters_.height, true}))
        throw CaptureError::unavailable("Screen capture output is unavailable.");
    const Handlers& handlers = parameters_.handlers;
    session_->setSampleDelegate(ScreenInputSession::SampleDelegate{handlers.onSample, handlers.onDrop},
                                [queue = parameters_.mediaQueue](std::function<void()> delivery) {
                                    queue.post(std::move(delivery));
                                });
    // Tells tearDown that there is a delegate to remove.
    outputAttached_ = true;

    session_->startRunning();
    // A notification during startRunning may have recorded a specific failure; it is thrown in
    // preference to the general one below.
    if (auto failure = parameters_.stopGate->terminalFailure()) throw *failure;
    if (!session_->isRunning()) throw CaptureError::unavailable("Screen capture could not start.");
}

void AVScreenSource::installObservers() {
    // The source owns the session and the session keeps this callback, so a strong capture would
    // form a cycle.
    std::weak_ptr<AVScreenSource> weak = weak_from_this();
    observers_.push_back(session_->addObserver(
        [weak](ScreenInputSession::Notification notification, const std::optional<ErrorInfo>& error) {
            if (auto self = weak.lock()) self->handleNotification(notification, error);
        }));
}

// Runs on whatever thread posted the notification: only the gate is touched
// here, the engine hears of it on its own queue.
void AVScreenSource::handleNotification(ScreenInputSession::Notification notification,
                                        const std::optional<ErrorInfo>& error) {
    auto failure = parameters_.stopGate->failure(notification, error);
    if (!failure) return;
    // The job carries its own copies of the handler and the failure and so does not need the
    // source to be alive.
    parameters_.mediaQueue.post([onFailure = parameters_.handlers.onFailure, failure = std::move(*failure)] {
        if (onFailure) onFailure(failure);
    });
}

Task<> AVScreenSource::stop(std::optional<CaptureTeardownLog> teardown) {
    // Marked before the teardown is queued, so a start still waiting cancels itself and
    // notifications fall silent from this moment.
    parameters_.stopGate->markStopping();
    CaptureTeardownLog log =
        teardown ? std::move(*teardown)
                 : CaptureTeardownLog::begin(CaptureBackend::avFoundation, CaptureTeardownScope::engine);
    Promise<void> stopped;
    sessionQueue_.post([self = shared_from_this(), log = std::move(log), stopped] {
        self->tearDown(log);
        stopped.resolve();
    });
    return stopped.task();
}

// Called at both ends of the teardown, so the log shows the running state and attachment counts
// before and after.
CaptureTeardownDetails AVScreenSource::sessionDetails() const {
    return CaptureTeardownDetails{}
        .withSourceRunning(session_->isRunning())
        .withAttachments(static_cast<std::int64_t>(session_->inputCount()),
                         static_cast<std::int64_t>(session_->outputCount()));
}

// Observers first, so the session's own did-stop-running meets no listener;
// the delegate before the session stops, so no frame arrives after it.
void AVScreenSource::tearDown(const CaptureTeardownLog& log) {
    log.record(CaptureTeardownStage::sourceStopStarted, sessionDetails());
    for (const auto token : observers_) session_->removeObserver(token);
    observers_.clear();
    // After a start that failed on the video output, the flag is still false: this step is
    // skipped, while the input is removed below.
    if (outputAttached_) session_->setSampleDelegate(std::nullopt, {});
    session_->stopRunning();
    session_->removeAllInputs();
    session_->removeAllOutputs();
    outputAttached_ = false;
    log.record(CaptureTeardownStage::sourceStopFinished, sessionDetails());
}

} // namespace zelvor
