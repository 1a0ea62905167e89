/*
 * Records a display through a grab session and passes samples, drops and failures to the caller's
 * handlers. Starting and tearing down run as jobs on the session queue, while the stop gate is
 * shared by the calling thread, that queue and the notifying threads. stop() marks the gate before
 * it queues the teardown, so a start still waiting in the queue ends as cancelled. Each queued job
 * holds a shared reference, which keeps the source alive until its completion has run.
 */
#include "ZelvorCore/AVScreenSource.hpp"

#include "ZelvorCore/CaptureError.hpp"
#include "ZelvorPlatform/ScreenErrorCodes.hpp"
#include "ZelvorPlatform/X11GrabSession.hpp"

#include <stdexcept>
#include <system_error>
#include <utility>

namespace zelvor {

namespace {

// Thrown out of the start's queue step; caught there and handed to the completion.
struct StartFailed {
    std::exception_ptr error;
};

[[noreturn]] void fail(std::exception_ptr error) { throw StartFailed{std::move(error)}; }

// Wraps a concrete error and hands it to the overload above; overload resolution prefers that
// non-template for an exception_ptr, so this does not call itself.
template <class E>
[[noreturn]] void fail(E error) {
    fail(std::make_exception_ptr(std::move(error)));
}

std::exception_ptr cancellation() {
    return std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled),
                                                     "The screen capture start was cancelled."));
}

PlatformError noScreenInput() {
    return PlatformError(std::string(kScreenInputErrorDomain),
                         static_cast<long>(errorCode(ScreenInputError::deviceNotConnected)),
                         "The display to record is not available.");
}

} // namespace

std::shared_ptr<AVScreenSource> AVScreenSource::create(Parameters parameters, Environment environment) {
    // Checked once here, because later steps use the gate and the media queue without testing
    // them. Handlers may be empty where the code tests for them, as with onFailure.
    if (!parameters.stopGate || !parameters.mediaQueue)
        throw std::invalid_argument("a screen input source needs a stop gate and a media queue");
    return std::shared_ptr<AVScreenSource>(new AVScreenSource(std::move(parameters), std::move(environment)));
}

AVScreenSource::AVScreenSource(Parameters parameters, Environment environment)
    : parameters_(std::move(parameters)), session_(std::move(environment.session)),
      sessionQueue_(std::move(environment.sessionQueue)) {
    if (!session_) session_ = std::make_unique<X11GrabSession>();
    if (!sessionQueue_) {
        // The source owns this queue, so a job that drops the last reference destroys the queue on
        // its own thread; the AVSessionQueue destructor allows for that.
        ownQueue_ = std::make_unique<AVSessionQueue>("com.zelvornic.av-session");
        sessionQueue_ = [queue = ownQueue_.get()](std::function<void()> job) { queue->post(std::move(job)); };
    }
}

AVScreenSource::~AVScreenSource() = default;

void AVScreenSource::start(std::function<void(std::exception_ptr)> completion) {
    sessionQueue_([self = shared_from_this(), completion = std::move(completion)] {
        std::exception_ptr outcome;
        try {
            self->startOnSessionQueue();
        } catch (const StartFailed& failed) {
            // Unwrapped, so the completion gets the original error and not the StartFailed
            // carrier. A null outcome means the capture started.
            outcome = failed.error;
        } catch (...) {
            outcome = std::current_exception();
        }
        if (completion) completion(outcome);
    });
}

void AVScreenSource::startOnSessionQueue() {
    if (parameters_.stopGate->isStopping()) fail(cancellation());
    // Installed before the session is set up and started, so that a failure it posts on the way
    // reaches the gate and can be read after startRunning().
    installObservers();

    if (!session_->addScreenInput({parameters_.displayID, parameters_.fps, true, false})) fail(noScreenInput());
    if (!session_->addVideoOutput({parameters_.width, parameters_.height, true}))
        fail(CaptureError::unavailable("Screen capture output is unavailable."));
    const Handlers& handlers = parameters_.handlers;
    session_->setSampleDelegate(ScreenInputSession::SampleDelegate{handlers.onSample, handlers.onDrop},
                                parameters_.mediaQueue);
    // Tells tearDown() that there is a delegate to detach. A start that fails earlier leaves this
    // false, and whatever was already added stays until stop() removes it.
    outputAttached_ = true;

    session_->startRunning();
    // The recorded failure is asked for first because it names the cause; a session that merely is
    // not running yields only the general error.
    if (auto failure = parameters_.stopGate->terminalFailure()) fail(*failure);
    if (!session_->isRunning()) fail(CaptureError::unavailable("Screen capture could not start."));
}

void AVScreenSource::installObservers() {
    // A strong reference would form a cycle: the source owns the session, and the session holds
    // the observer.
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
    // The gate decides whether a notification counts as a failure; an empty result is dropped. The
    // job copies the handler and so does not need the source to be alive.
    auto failure = parameters_.stopGate->failure(notification, error);
    if (!failure) return;
    parameters_.mediaQueue([onFailure = parameters_.handlers.onFailure, failure = std::move(*failure)] {
        if (onFailure) onFailure(failure);
    });
}

void AVScreenSource::stop(std::optional<CaptureTeardownLog> teardown, std::function<void()> completion) {
    // Marked on the calling thread, ahead of the queue, so a start already running can also see it
    // through the gate.
    parameters_.stopGate->markStopping();
    CaptureTeardownLog log =
        teardown ? std::move(*teardown)
                 : CaptureTeardownLog::begin(CaptureBackend::avFoundation, CaptureTeardownScope::engine);
    sessionQueue_([self = shared_from_this(), log = std::move(log), completion = std::move(completion)] {
        self->tearDown(log);
        if (completion) completion();
    });
}

CaptureTeardownDetails AVScreenSource::sessionDetails() const {
    return CaptureTeardownDetails{}
        .withSourceRunning(session_->isRunning())
        .withAttachments(static_cast<std::int64_t>(session_->inputCount()),
                         static_cast<std::int64_t>(session_->outputCount()));
}

// Observers first, so the session's own did-stop-running meets no listener;
// the delegate before the session stops, so no frame arrives after it.
void AVScreenSource::tearDown(const CaptureTeardownLog& log) {
    // Recorded before and after, so the log shows whether the session still runs and how many
    // inputs and outputs remain.
    log.record(CaptureTeardownStage::sourceStopStarted, sessionDetails());
    for (const auto token : observers_) session_->removeObserver(token);
    observers_.clear();
    if (outputAttached_) session_->setSampleDelegate(std::nullopt, {});
    session_->stopRunning();
    session_->removeAllInputs();
    session_->removeAllOutputs();
    outputAttached_ = false;
    log.record(CaptureTeardownStage::sourceStopFinished, sessionDetails());
}

} // namespace zelvor
