/*
 * Shuts the engine down, and empties the replay buffer while recording goes on. A stop first
 * invalidates the media on the queue, so late samples and ticks have nothing to feed, and then
 * stops the stream or input source, logging each stage. invalidate() does just the first half,
 * without waiting. Both halves may run more than once: the teardown log is created once, and the
 * sources are moved out of their members when they are stopped.
 */
#include "ZelvorCore/Engine/CaptureEngine.hpp"

#include <exception>
#include <utility>

namespace zelvor {

namespace {

using Stage = CaptureTeardownStage;

CaptureTeardownDetails pending(std::size_t count) {
    return CaptureTeardownDetails{}.withPendingFrames(static_cast<std::int64_t>(count));
}

CaptureTeardownDetails failed(std::exception_ptr error) {
    return CaptureTeardownDetails{}.withFailure(CaptureTeardownFailure(std::move(error)));
}

} // namespace

void CaptureEngine::markScreenInputStopping() {
    if (avSource_) avStopGate_->markStopping();
}

// The block holds a strong pointer, so the engine lives until the teardown has run even if the
// caller drops it at once.
void CaptureEngine::invalidate() {
    markScreenInputStopping();
    queue_.post([self = shared_from_this()] { self->invalidateMedia(); });
}

// Not a coroutine itself, so the gate is marked before the caller receives the task, ahead of the
// queued work.
Task<> CaptureEngine::stop() {
    markScreenInputStopping();
    return stopSources();
}

Task<> CaptureEngine::stopSources() {
    const auto self = shared_from_this();
    const Task<CaptureTeardownLog> invalidation = onQueue([this] { return invalidateMedia(); });
    const CaptureTeardownLog log = co_await invalidation;
    // Moved out before the next suspension, so a second stop() that gets here meanwhile finds no
    // stream and does not stop it twice.
    if (auto stream = std::move(stream_)) {
        log.record(Stage::sourceStopStarted);
        std::exception_ptr stopError;
        try {
            const Task<> stopping = stream->stopCapture();
            co_await stopping;
        } catch (...) {
            stopError = std::current_exception();
        }
        // A failed stop is logged and not rethrown, so the output is still detached and the input
        // source below still stopped.
        if (stopError)
            log.record(Stage::sourceStopFailed, failed(stopError));
        else
            log.record(Stage::sourceStopFinished);
        try {
            stream->removeOutput();
            log.record(Stage::outputDetached);
        } catch (...) {
            log.record(Stage::outputDetachFailed, failed(std::current_exception()));
        }
    }
    if (auto source = std::move(avSource_)) {
        const Task<> stopping = source->stop(log);
        co_await stopping;
    }
    log.record(Stage::engineStopFinished);
}

// The same block for invalidate() and stop(); a second run finds nothing to
// drop and writes its stages again under the same operation.
CaptureTeardownLog CaptureEngine::invalidateMedia() {
    if (!teardownLog_)
        teardownLog_ = CaptureTeardownLog::begin(configuration_.backend, CaptureTeardownScope::engine, teardownLogger_,
                                                 queue_.clock());
    teardownLog_->record(Stage::mediaInvalidationStarted, pending(pendingEncoderSubmissions_.size()));
    // Set ahead of the rest, because endAfterSourceStop reads it and then does not terminate again
    // for a failure that arrives during the teardown.
    startGate_.invalidated = true;
    running_ = false;
    timer_.cancel();
    timer_ = {};
    latestPixelBuffer_.reset();
    discardUntriggeredMedia();
    teardownLog_->record(Stage::mediaInvalidated, pending(pendingEncoderSubmissions_.size()));
    invalidateEncoder();
    teardownLog_->record(Stage::encoderInvalidated, pending(pendingEncoderSubmissions_.size()));
    return *teardownLog_;
}

void CaptureEngine::clear() {
    // Taken at the call and not when the block runs, so time spent waiting in the queue does not
    // move the cut-off.
    const double cutOff = queue_.now();
    queue_.post([self = shared_from_this(), cutOff] { self->clearReplayBuffer(cutOff); });
}

// While running, the latest image and the stream timing stay: a still screen
// is covered again by the next checkpoint at or after the cut-off.
void CaptureEngine::clearReplayBuffer(double cutOff) {
    ++mediaGeneration_;
    lastEncodedImageSourceTime_.reset();
    // Images from before the cut-off may still arrive after the clear. Their earlier times keep
    // them from being encoded under their own timestamps in the stream mode.
    minimumAcceptedTime_ = cutOff;
    ring_.removeAll();
    diagnostics_->clear();
    absoluteGaps_.clear();
    requireKeyframe();
    if (!running_) {
        latestPixelBuffer_.reset();
        sckTiming_.reset();
    }
    // With no previous encode time, submitIdleCheckpoint treats the kept image as fresh and does
    // not wait out the checkpoint interval.
    previousEncodeTime_.reset();
    if (!usesScreenStream()) {
        avTiming_.reset();
        // Restarts the wait for a first frame. Measured from the old start, a long recording could
        // look like a source that had not delivered in time.
        avStartedAt_ = cutOff;
    }
    publishStatus(std::nullopt, std::nullopt);
}

} // namespace zelvor
