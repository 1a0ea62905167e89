/*
 * Runs a screen capture: a reader thread grabs pictures, stamps them, converts them and passes
 * them to the sample delegate through its executor. Input and output have to be added before
 * startRunning(), which builds the reader and converter on the calling thread and then moves both
 * into the new thread. Control flows back through two atomics, one asking the thread to stop and
 * one telling whether a run is still to be reported as ended. What a queued delivery needs lives
 * in a shared Delivery object, so it does not depend on the session still existing.
 */
#include "ZelvorPlatform/X11/X11GrabSession.hpp"

#include "ZelvorPlatform/Async/HostClock.hpp"
#include "ZelvorPlatform/X11/RandrDisplays.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"
#include "ZelvorPlatform/X11/X11GrabConverter.hpp"
#include "ZelvorPlatform/X11/X11GrabReader.hpp"

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <stdexcept>
#include <utility>

namespace zelvor {

// The delegate and where it runs, shared with deliveries still waiting in an
// executor. `callback` is held while a callback runs, so detaching the
// delegate (or stopping) waits for a callback under way and no callback
// begins later; `state` is only held to read or change the fields, so the
// reader never waits for a slow callback.
struct X11GrabSession::Delivery {
    // Where both locks are needed, a delivery takes this one first and `state` inside it; the
    // setters take the two together with scoped_lock, which avoids deadlock.
    std::mutex callback;
    std::mutex state;
    std::shared_ptr<const SampleDelegate> delegate;
    Executor executor;
    bool accepting = false;
    // Set by the reader thread when it commits to a frame and cleared by the delivery task. Used
    // only when late frames are discarded.
    std::atomic<bool> frameInFlight{false};

    // The executor to post to, or none when nothing is to be delivered.
    std::optional<Executor> target() {
        std::lock_guard lock(state);
        if (!accepting || !delegate) return std::nullopt;
        return executor;
    }
    // Asked again when a task runs, since the session may have stopped or the delegate changed
    // after the task was queued.
    std::shared_ptr<const SampleDelegate> current() {
        std::lock_guard lock(state);
        return accepting ? delegate : nullptr;
    }
    // Waits for a callback under way, so it must not be called from inside didOutput or didDrop,
    // which run with `callback` held.
    void setAccepting(bool value) {
        std::scoped_lock lock(callback, state);
        accepting = value;
    }
};

namespace {

ErrorInfo screenInputError(ScreenInputError code, std::string message) {
    return ErrorInfo{std::string(kScreenInputErrorDomain), static_cast<long>(errorCode(code)), std::move(message)};
}

// Where the display sits on the X screen, when it shows a picture there that
// can be grabbed whole.
std::optional<DisplayBounds> grabbableBounds(const std::string& displayName, std::uint32_t displayID) {
    // Opens a connection just for this lookup; the grab itself makes its own.
    if (displayID == 0) return std::nullopt;
    try {
        auto connection = XcbConnection::open(displayName);
        const DisplayList list = readDisplays(connection, ReplyWait{});
        const DisplayInfo* display = list.find(displayID);
        if (!display || !display->active) return std::nullopt;
        const DisplayBounds& b = display->bounds;
        const xcb_screen_t* screen = connection.screen();
        // The display must lie wholly on the X screen: one at x = 1920 with width 1920 fits a
        // screen 3840 wide but is refused on one of 3839.
        if (b.width <= 0 || b.height <= 0 || b.x < 0 || b.y < 0 || b.x + b.width > screen->width_in_pixels ||
            b.y + b.height > screen->height_in_pixels)
            return std::nullopt;
        return b;
    } catch (const PlatformError&) {
        return std::nullopt; // no X connection, or a Wayland session
    } catch (const XcbWaitAbandoned&) {
        return std::nullopt;
    }
}

} // namespace

X11GrabSession::X11GrabSession() : X11GrabSession(Options{}) {}

X11GrabSession::X11GrabSession(Options options)
    : options_(std::move(options)), delivery_(std::make_shared<Delivery>()) {}

// The reader thread uses this object, so it has to be joined before the members go away.
X11GrabSession::~X11GrabSession() { stopRunning(); }

ScreenInputSession::ObserverToken X11GrabSession::addObserver(Observer observer) {
    std::lock_guard lock(observersMutex_);
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void X11GrabSession::removeObserver(ObserverToken token) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

// Observers run on the calling thread with the lock held, so removeObserver() on another thread
// waits until the notification has finished. The mutex is recursive, so an observer can call back
// into these methods on the same thread.
void X11GrabSession::post(Notification notification, const std::optional<ErrorInfo>& error) {
    std::lock_guard lock(observersMutex_);
    for (const auto& [token, observer] : observers_)
        if (observer) observer(notification, error);
}

bool X11GrabSession::addScreenInput(const ScreenInputSettings& settings) {
    // One input at a time; the rate must be at least 1 because the frame interval is 1 divided by
    // it.
    if (input_ || settings.framesPerSecond < 1) return false;
    // The position is looked up once, here, and startRunning() grabs this region.
    auto region = grabbableBounds(options_.displayName, settings.displayID);
    if (!region) return false;
    input_ = settings;
    region_ = region;
    return true;
}

bool X11GrabSession::addVideoOutput(const VideoOutputSettings& settings) {
    // The same size rule as the converter's, applied early so that a bad size is refused here and
    // not at start.
    if (output_ || settings.width < 2 || settings.height < 2 || settings.width % 2 != 0 || settings.height % 2 != 0)
        return false;
    output_ = settings;
    return true;
}

void X11GrabSession::removeAllInputs() {
    input_.reset();
    region_.reset();
}

void X11GrabSession::removeAllOutputs() { output_.reset(); }

void X11GrabSession::setSampleDelegate(std::optional<SampleDelegate> delegate, Executor executor) {
    // Holding `callback` means the old delegate is no longer running when this returns. Tasks
    // already queued stay on the old executor but look up the delegate when they run, so they
    // reach the new one.
    std::scoped_lock lock(delivery_->callback, delivery_->state);
    delivery_->delegate = delegate ? std::make_shared<const SampleDelegate>(std::move(*delegate)) : nullptr;
    delivery_->executor = std::move(executor);
}

void X11GrabSession::startRunning() {
    if (running_) return;
    // A run that ended by itself still has its thread to collect.
    if (reader_.joinable()) reader_.join();
    // Problems at start are posted to the observers before this call returns, and the session
    // stays stopped.
    if (!input_ || !output_) {
        post(Notification::runtimeError, screenInputError(ScreenInputError::deviceNotConnected,
                                                          "The capture session has no screen input or output."));
        return;
    }

    std::unique_ptr<X11GrabReader> reader;
    std::unique_ptr<X11GrabConverter> converter;
    try {
        reader = std::make_unique<X11GrabReader>(
            X11GrabReader::Options{options_.displayName, *region_, input_->framesPerSecond, input_->capturesCursor});
        // Built from the size and format the reader really delivers, not from the requested
        // region.
        converter = std::make_unique<X11GrabConverter>(reader->width(), reader->height(), reader->pixelFormat(),
                                                       output_->width, output_->height, options_.framePoolCapacity);
    } catch (const PlatformError& error) {
        post(Notification::runtimeError, error.info());
        return;
    } catch (const std::invalid_argument& error) {
        post(Notification::runtimeError, screenInputError(ScreenInputError::deviceNotConnected, error.what()));
        return;
    }

    // All three are set before the thread exists. With a stale stop flag it would leave at once,
    // without accepting its first frames would be skipped, and with running_ still false an early
    // failure would go unreported.
    stopRequested_ = false;
    delivery_->setAccepting(true);
    running_ = true;
    const double frameInterval = 1.0 / input_->framesPerSecond;
    // The discard setting and interval are copied, so removing the output does not affect this
    // run. The lambda is mutable so that it can move the reader and converter on; they are
    // destroyed on the reader thread.
    reader_ = std::thread([this, frameInterval, discards = output_->alwaysDiscardsLateFrames,
                           reader = std::move(reader), converter = std::move(converter)]() mutable {
        pthread_setname_np(pthread_self(), "x11grab-reader");
        readFrames(std::move(reader), std::move(converter), frameInterval, discards);
    });
}

void X11GrabSession::stopRunning() {
    // A run that ended by failure still has a joinable thread, so it passes this check and is
    // collected below.
    if (!reader_.joinable()) return;
    // Set before the join so the loop ends after its current read, and so a read failing meanwhile
    // is not reported as a runtime error.
    stopRequested_ = true;
    delivery_->setAccepting(false);
    reader_.join();
    // Whoever turns running_ from true to false posts the notification, so this and
    // endAfterFailure() cannot both announce the same stop.
    if (running_.exchange(false)) post(Notification::didStopRunning, std::nullopt);
}

void X11GrabSession::readFrames(std::unique_ptr<X11GrabReader> reader, std::unique_ptr<X11GrabConverter> converter,
                                double frameInterval, bool discardsLateFrames) {
    std::optional<double> previous;
    while (!stopRequested_) {
        std::optional<X11GrabReader::Picture> picture;
        try {
            picture = reader->read();
        } catch (const PlatformError& error) {
            if (!stopRequested_) endAfterFailure(error.info());
            return;
        }
        if (stopRequested_) return;
        if (!picture) {
            // No picture was ready, so wait a quarter interval instead of spinning: about 17 ms at
            // 15 frames per second.
            std::this_thread::sleep_for(std::chrono::duration<double>(frameInterval / 4));
            continue;
        }
        // With an interval of 0.1 s and the host clock at 50.00, an age of 0.03 gives 49.97. An
        // age of 5 s, as after a wall clock jump, is capped and gives 49.90.
        double time = hostClockSeconds() - std::min(picture->ageSeconds, frameInterval);
        if (previous) {
            // At 10 frames per second a gap of 0.16 s exceeds 0.15 and reports a drop. A longer
            // gap still reports just one, however many frames were missed.
            if (time - *previous > 1.5 * frameInterval) deliverDrop();
            // Moves a time that did not advance to one microsecond past the previous one.
            if (time <= *previous) time = *previous + 1e-6;
        }
        previous = time;
        // The lambda is called, if at all, before deliverFrame() returns, so its references and
        // the picture data are still valid; the next read ends them.
        deliverFrame([&] { return converter->convert(picture->data, picture->stride, time); }, discardsLateFrames);
    }
}

// Runs on the reader thread, so observers hear of the failure there. The thread is left to be
// joined by the next startRunning() or stopRunning().
void X11GrabSession::endAfterFailure(const ErrorInfo& error) {
    delivery_->setAccepting(false);
    if (!running_.exchange(false)) return;
    post(Notification::runtimeError, error);
    post(Notification::didStopRunning, std::nullopt);
}

void X11GrabSession::deliverFrame(const std::function<std::shared_ptr<const VideoFrame>()>& convert,
                                  bool discardsLateFrames) {
    auto executor = delivery_->target();
    if (!executor) return;
    // The exchange tests and claims the slot in one step. If it was already taken it stays taken,
    // and the task under way will free it.
    if (discardsLateFrames && delivery_->frameInFlight.exchange(true)) {
        deliverDrop();
        return;
    }
    auto frame = convert();
    if (!frame) {
        // Every pooled buffer is still held downstream: dropped like a late frame.
        if (discardsLateFrames) delivery_->frameInFlight = false;
        deliverDrop();
        return;
    }
    // The task holds the Delivery and the frame but not the session, so it can still run after the
    // session is destroyed.
    auto task = [delivery = delivery_, frame = std::move(frame), discardsLateFrames] {
        {
            std::lock_guard lock(delivery->callback);
            // When nothing is accepted any more the frame is skipped, but the slot is still freed
            // below; otherwise a later run would drop every frame.
            if (auto delegate = delivery->current(); delegate && delegate->didOutput) delegate->didOutput(frame);
        }
        // Late means: the handler is still busy with the previous frame.
        if (discardsLateFrames) delivery->frameInFlight = false;
    };
    // With an empty executor the task runs right here on the reader thread, so the next read waits
    // for the handler.
    if (*executor)
        (*executor)(std::move(task));
    else
        task();
}

// Drops do not claim the in-flight slot, so several of them can wait in the executor at once.
void X11GrabSession::deliverDrop() {
    auto executor = delivery_->target();
    if (!executor) return;
    auto task = [delivery = delivery_] {
        std::lock_guard lock(delivery->callback);
        if (auto delegate = delivery->current(); delegate && delegate->didDrop) delegate->didDrop();
    };
    if (*executor)
        (*executor)(std::move(task));
    else
        task();
}

} // namespace zelvor
