/*
 * Runs a screen stream over its own X connection. setUp must succeed first, as it opens the
 * connection and builds the objects that run then uses unchecked. run alternates waitUntil, which
 * sleeps on the X socket and the wake descriptor while draining events, with tick, until
 * stopRequested_ is set or a failure ends it. wait_ goes along with the blocking requests and
 * carries the wake descriptor and the watchdog hook, so a stall can be noticed while a reply is
 * outstanding. setUp throws its failures to the caller, whereas run hands the ones it catches to
 * onStop.
 */
#include "ZelvorPlatform/X11/ScreenStreamWorker.hpp"

#include "ZelvorPlatform/Async/HostClock.hpp"
#include "ZelvorPlatform/X11/RandrDisplays.hpp"
#include "ZelvorPlatform/X11/ScreenStreamError.hpp"

#include <cerrno>
#include <cmath>
#include <poll.h>
#include <utility>

namespace zelvor {

namespace {

double frameInterval(int framesPerSecond) { return 1.0 / framesPerSecond; }

// Rounding up keeps poll from returning just short of the deadline: 0.0162 s left becomes 17 ms. A
// passed deadline gives 0, since poll takes a negative timeout as no limit.
int millisecondsUntil(double deadline, double now) {
    return static_cast<int>(std::ceil(std::max(deadline - now, 0.0) * 1000.0));
}

} // namespace

// The configuration is not validated before setUp, so a frame rate below 1 is replaced by 1 here
// to keep the interval finite.
ScreenStreamWorker::ScreenStreamWorker(X11ScreenStream::Options options, ScreenStreamConfiguration configuration,
                                       ScreenStreamHandlers handlers, const WakeSignal& wake,
                                       const std::atomic<bool>& stopRequested)
    : options_(std::move(options)), configuration_(configuration), handlers_(std::move(handlers)), wake_(wake),
      stopRequested_(stopRequested),
      watchdog_(frameInterval(configuration.framesPerSecond > 0 ? configuration.framesPerSecond : 1),
                options_.stallIntervals) {
    wait_.wakeFd = wake_.fileDescriptor();
    // Reply waits wake once a frame interval to let the watchdog look.
    wait_.sliceMilliseconds = std::max(1, millisecondsUntil(frameInterval(std::max(configuration.framesPerSecond, 1)), 0));
    // The callback holds this, so the worker must stay at its address while wait_ is in use.
    wait_.whileWaiting = [this] { checkWatchdog(); };
}

// The X objects go before the connection they live on.
ScreenStreamWorker::~ScreenStreamWorker() {
    converter_.reset();
    grabber_.reset();
    cursorReader_.reset();
    damage_.reset();
    power_.reset();
    connection_.reset();
}

void ScreenStreamWorker::validateConfiguration() const {
    const auto& c = configuration_;
    // NV12 keeps one chroma sample for each 2 x 2 block of pixels, so odd sizes are refused.
    const bool sizeValid = c.width >= 2 && c.height >= 2 && c.width % 2 == 0 && c.height % 2 == 0 &&
                           c.width <= 16384 && c.height <= 16384;
    if (!sizeValid || c.framesPerSecond < 1 || c.framesPerSecond > 60)
        throw screenStreamError(ScreenStreamError::invalidParameter, "The screen stream configuration is invalid.");
}

void ScreenStreamWorker::findDisplay() {
    const auto list = readDisplays(*connection_, wait_);
    const auto* display = list.find(configuration_.displayID);
    if (!display || !display->active)
        throw screenStreamError(ScreenStreamError::noCaptureSource, "The selected display is unavailable.");
    bounds_ = display->bounds;
    displayActive_ = true;
}

void ScreenStreamWorker::setUp() {
    validateConfiguration();
    connection_.emplace(XcbConnection::open(options_.displayName));
    requireSupportedPixelFormat(*connection_);
    // Reply waits in here can be abandoned; the handler turns that into a stream error, so a stop
    // during the start and a lost connection get different codes.
    try {
        findDisplay();
        randrFirstEvent_ = selectDisplayChangeEvents(*connection_);
        power_ = std::make_unique<ScreenPowerReader>(*connection_, wait_);
        damage_ = std::make_unique<DamageTracker>(*connection_, wait_);
        if (configuration_.showsCursor)
            cursorReader_ = std::make_unique<CursorReader>(*connection_, wait_);
        grabber_ = std::make_unique<ScreenGrabber>(*connection_, options_.allowSharedMemory, wait_);
        // Until an attach has been tried, usesSharedMemory() reflects only the version check, so
        // the segment is made before the flag is read.
        grabber_->prepare(bounds_, wait_);
        usesSharedMemory_ = grabber_->usesSharedMemory();
        converter_ = std::make_unique<Nv12Converter>(configuration_.width, configuration_.height,
                                                     options_.framePoolCapacity);
    } catch (const XcbWaitAbandoned& abandoned) {
        if (abandoned.reason() == XcbWaitAbandoned::Reason::wakeRequested)
            throw screenStreamError(ScreenStreamError::internalFailure, "The screen stream was stopped while starting.");
        throw screenStreamError(ScreenStreamError::connectionInterrupted, "The connection to the X display was lost.");
    }
}

void ScreenStreamWorker::run() {
    const double interval = frameInterval(configuration_.framesPerSecond);
    double next = hostClockSeconds();
    watchdog_.noteTick(next);
    try {
        for (;;) {
            waitUntil(next);
            // A wake ends waitUntil early, so the stop flag is checked before any more X work.
            if (stopRequested_)
                return;
            tick();
            const double now = hostClockSeconds();
            watchdog_.noteTick(now);
            // Counting from the last deadline rather than from now keeps the rate from drifting.
            // At 10 frames a second, a tick due at 0.0 and done at 0.03 is followed by one at 0.1;
            // if it is done at 0.25, the next is at 0.35.
            next += interval;
            // A late tick is not made up with a burst: the next one is a whole interval away.
            if (next <= now)
                next = now + interval;
        }
    } catch (const XcbWaitAbandoned& abandoned) {
        // A wait abandoned by a wake request ends the run without a report.
        if (abandoned.reason() == XcbWaitAbandoned::Reason::connectionLost)
            reportStop(screenStreamError(ScreenStreamError::connectionInterrupted,
                                         "The connection to the X display was lost.")
                           .info());
    } catch (const PlatformError& error) {
        reportStop(error.info());
    }
}

void ScreenStreamWorker::waitUntil(double deadline) {
    for (;;) {
        // Waiting for a reply can move events from the socket into xcb's queue, where poll does
        // not see them, so the queue is emptied before each sleep.
        drainEvents();
        const double now = hostClockSeconds();
        if (now >= deadline || stopRequested_)
            return;
        // Requests still in xcb's buffer would otherwise stay unsent during the sleep.
        xcb_flush(connection_->get());
        pollfd entries[2] = {{connection_->fileDescriptor(), POLLIN, 0}, {wake_.fileDescriptor(), POLLIN, 0}};
        const int ready = poll(entries, 2, millisecondsUntil(deadline, now));
        // A poll interrupted by a signal goes round again with the remaining time worked out anew.
        if (ready < 0 && errno != EINTR)
            throw XcbWaitAbandoned(XcbWaitAbandoned::Reason::connectionLost);
        if (entries[1].revents & POLLIN)
            return;
    }
}

void ScreenStreamWorker::drainEvents() {
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_->get())}) {
        if (damage_ && damage_->handleEvent(event.get()))
            continue;
        if (isDisplayChangeEvent(event.get(), randrFirstEvent_))
            displaysChanged_ = true;
        // Errors of requests nobody waits for, and events we did not ask for, are dropped.
    }
    // xcb_poll_for_event returns null for an empty queue and for a broken connection alike, so the
    // two are told apart here.
    if (connection_->hasError())
        throw XcbWaitAbandoned(XcbWaitAbandoned::Reason::connectionLost);
}

void ScreenStreamWorker::deliver(ScreenSample sample) {
    // A stop requested in the middle of a tick also silences that tick's sample.
    if (stopRequested_ || !handlers_.onSample)
        return;
    handlers_.onSample(sample);
}

void ScreenStreamWorker::reportStop(const ErrorInfo& error) {
    if (stopRequested_ || !handlers_.onStop)
        return;
    handlers_.onStop(error);
}

// Called through wait_.whileWaiting on the very thread that is blocked, so onStall can run while a
// request is still unanswered.
void ScreenStreamWorker::checkWatchdog() {
    const auto silence = watchdog_.check(hostClockSeconds());
    if (silence && !stopRequested_ && handlers_.onStall)
        handlers_.onStall(*silence);
}

} // namespace zelvor
