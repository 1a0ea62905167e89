/*
 * Keeps a cached picture of the displays, DPMS and the screen saver current from a background
 * thread. The constructor tries the first connection itself and then starts run(), which
 * alternates between follow(), while a Watcher supplies readings, and waiting to reconnect after a
 * loss. The thread's readings go through publish(), which replaces the cache under mutex_ and then
 * reports the differences. The public getters read only that cache, never the connection. Raising
 * wake_ ends the thread's waits, so the destructor can join it.
 */
#include "ZelvorPlatform/X11/DisplayProbe.hpp"

#include "ZelvorPlatform/Async/HostClock.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/X11/RandrDisplays.hpp"
#include "ZelvorPlatform/X11/ScreenStreamError.hpp"
#include "ZelvorPlatform/X11/XcbConnection.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <poll.h>
#include <pthread.h>
#include <utility>
#include <vector>
#include <xcb/screensaver.h>

namespace zelvor {

// The probe thread's side: the connection and what is read over it.
class DisplayProbe::Watcher {
public:
    Watcher(XcbConnection connection, const WakeSignal& wake) : connection_(std::move(connection)) {
        wait_.wakeFd = wake.fileDescriptor();
        power_ = std::make_unique<ScreenPowerReader>(connection_, wait_);
        screenSaverFirstEvent_ = connection_.firstEvent(&xcb_screensaver_id);
    }

    DisplayProbeState readAll() {
        DisplayProbeState state;
        state.screenAccess = true;
        state.displays = readDisplays(connection_, wait_);
        state.dpms = power_->readDpms(wait_);
        state.screenSaverActive = power_->readScreenSaverActive(wait_);
        return state;
    }

    // After the first read, which settles the RandR version.
    void selectEvents() {
        randrFirstEvent_ = selectDisplayChangeEvents(connection_);
        if (screenSaverFirstEvent_ >= 0)
            xcb_screensaver_select_input(connection_.get(), connection_.root(), XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
        // Neither request has a reply to wait for, so without the flush they could sit in xcb's
        // output buffer while next() sleeps.
        xcb_flush(connection_.get());
    }

    struct Reading {
        DisplayProbeState state;
        // RandR announced a change, whether or not the list now differs.
        bool displaysNotified = false;
    };

    // Waits for events or the next DPMS reading; returns what to publish, or
    // nothing when woken to stop. Throws XcbWaitAbandoned.
    std::optional<Reading> next(const DisplayProbeState& current, double pollSeconds) {
        const double deadline = hostClockSeconds() + pollSeconds;
        bool displaysChanged = false;
        bool screenSaverChanged = false;
        for (;;) {
            // The queue is emptied before each poll(): waiting for a reply may already have moved
            // events from the socket into xcb's own queue, where poll() cannot see them. A burst
            // of RandR events ends in one re-read.
            while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_.get())}) {
                const int type = event->response_type & 0x7f;
                if (isDisplayChangeEvent(event.get(), randrFirstEvent_))
                    displaysChanged = true;
                else if (screenSaverFirstEvent_ >= 0 && type == screenSaverFirstEvent_ + XCB_SCREENSAVER_NOTIFY)
                    screenSaverChanged = true;
            }
            // xcb_poll_for_event() also returns null on a broken connection, so the two cases are
            // told apart here.
            if (connection_.hasError())
                throw XcbWaitAbandoned(XcbWaitAbandoned::Reason::connectionLost);
            const double now = hostClockSeconds();
            if (displaysChanged || screenSaverChanged || now >= deadline)
                break;
            pollfd entries[2] = {{connection_.fileDescriptor(), POLLIN, 0}, {wait_.wakeFd, POLLIN, 0}};
            // Rounded up so that the last fraction does not spin: 0.4 ms left gives a timeout of
            // 1, not 0.
            const int timeout = static_cast<int>(std::ceil((deadline - now) * 1000.0));
            if (poll(entries, 2, timeout) < 0 && errno != EINTR)
                throw XcbWaitAbandoned(XcbWaitAbandoned::Reason::connectionLost);
            if (entries[1].revents & POLLIN)
                return std::nullopt;
        }
        // Starts from the last reading because the display list is read again only after a RandR
        // event. DPMS and the screen saver are read each time, whatever ended the wait.
        Reading reading{current, displaysChanged};
        if (displaysChanged)
            reading.state.displays = readDisplays(connection_, wait_);
        reading.state.dpms = power_->readDpms(wait_);
        reading.state.screenSaverActive = power_->readScreenSaverActive(wait_);
        return reading;
    }

private:
    XcbConnection connection_;
    ReplyWait wait_;
    std::unique_ptr<ScreenPowerReader> power_;
    int randrFirstEvent_ = -1;
    int screenSaverFirstEvent_ = -1;
};

namespace {

// No display set, or a Wayland session: no server will ever answer for us.
bool displayRefused(const std::string& displayName) {
    return waylandSessionRefusal().has_value() || resolveDisplayName(displayName).empty();
}

} // namespace

DisplayProbe::DisplayProbe() : DisplayProbe(Options{}) {}

DisplayProbe::DisplayProbe(Options options) : options_(std::move(options)) {
    if (displayRefused(options_.displayName))
        return;
    // No lock is needed for state_ yet, since the thread that shares it starts last.
    if (auto first = connect())
        state_ = std::move(*first);
    else
        state_.reconnecting = true;
    thread_ = std::thread([this] { run(); });
}

DisplayProbe::~DisplayProbe() {
    wake_.raise();
    if (thread_.joinable())
        thread_.join();
}

// The wake signal ends every wait but xcb_connect's own: a server that accepts
// a connection and never answers holds it.
std::optional<DisplayProbeState> DisplayProbe::connect() {
    try {
        auto watcher = std::make_unique<Watcher>(XcbConnection::open(options_.displayName), wake_);
        auto state = watcher->readAll();
        watcher->selectEvents();
        // Handed over only when all reads have succeeded; a failure leaves watcher_ empty, which
        // sends run() to wait before the next attempt.
        watcher_ = std::move(watcher);
        return state;
    } catch (const PlatformError&) {
    } catch (const XcbWaitAbandoned&) {
    }
    return std::nullopt;
}

void DisplayProbe::run() {
    // Linux allows 15 characters plus the terminator, and this name uses all 15.
    pthread_setname_np(pthread_self(), "zelvor-displays");
    double delay = options_.reconnectSeconds;
    for (;;) {
        if (watcher_) {
            if (!follow())
                return;
            watcher_.reset();
            delay = options_.reconnectSeconds;
        }
        // Also reached on the first pass when the constructor could not connect, so attempts are
        // spaced from the start.
        if (!waitUnlessWoken(delay))
            return;
        if (auto state = connect()) {
            publish(*state, false);
        } else {
            // connect() returns nothing for a wake as well as for a failure; only the signal tells
            // them apart.
            if (wake_.raised())
                return;
            // With the default options the waits are 0.5 s, then 1 s, and stay at 1 s.
            delay = std::min(delay * 2, options_.maximumReconnectSeconds);
        }
    }
}

// Publishes what the connection reports until it breaks; false when woken to stop.
bool DisplayProbe::follow() {
    DisplayProbeState current = state();
    try {
        while (auto next = watcher_->next(current, options_.dpmsPollSeconds)) {
            publish(next->state, next->displaysNotified);
            current = std::move(next->state);
        }
        return false;
    } catch (const XcbWaitAbandoned& abandoned) {
        if (abandoned.reason() == XcbWaitAbandoned::Reason::wakeRequested)
            return false;
    }
    current.screenAccess = false;
    current.reconnecting = true;
    publish(current, false);
    return true;
}

bool DisplayProbe::waitUnlessWoken(double seconds) const {
    pollfd entry{wake_.fileDescriptor(), POLLIN, 0};
    const double deadline = hostClockSeconds() + seconds;
    for (;;) {
        const double left = deadline - hostClockSeconds();
        if (left <= 0)
            return true;
        // An interrupted poll() goes round again with the time that is left, so signals do not
        // stretch the wait.
        const int ready = poll(&entry, 1, static_cast<int>(std::ceil(left * 1000.0)));
        if (ready > 0)
            return false;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

void DisplayProbe::publish(const DisplayProbeState& next, bool displaysNotified) {
    // Events are collected under the lock but sent after it is released, because a handler that
    // calls state() or another getter would otherwise deadlock on mutex_. After a failed first
    // connection, a successful one sends screenAccessRestored, as the cached value was false.
    std::vector<DisplayProbeEvent> events;
    {
        std::lock_guard lock(mutex_);
        if (displaysNotified || next.displays != state_.displays)
            events.push_back(DisplayProbeEvent::displaysChanged);
        if (zelvor::displayAsleep(next.dpms) != zelvor::displayAsleep(state_.dpms))
            events.push_back(DisplayProbeEvent::displaySleepChanged);
        if (next.screenSaverActive != state_.screenSaverActive)
            events.push_back(DisplayProbeEvent::screenSaverChanged);
        if (!next.screenAccess && state_.screenAccess)
            events.push_back(DisplayProbeEvent::screenAccessLost);
        if (next.screenAccess && !state_.screenAccess)
            events.push_back(DisplayProbeEvent::screenAccessRestored);
        state_ = next;
    }
    if (!options_.onEvent)
        return;
    for (const auto event : events)
        options_.onEvent(event);
}

DisplayProbeState DisplayProbe::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool DisplayProbe::screenAccess() const {
    std::lock_guard lock(mutex_);
    return state_.screenAccess;
}

bool DisplayProbe::displayAsleep() const {
    std::lock_guard lock(mutex_);
    return zelvor::displayAsleep(state_.dpms);
}

bool DisplayProbe::screenSaverActive() const {
    std::lock_guard lock(mutex_);
    return state_.screenSaverActive;
}

std::uint32_t DisplayProbe::mainDisplayID() const {
    std::lock_guard lock(mutex_);
    return state_.displays.mainDisplayID;
}

std::optional<DisplayInfo> DisplayProbe::display(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    const auto* found = state_.displays.find(id);
    // Copied while locked; the pointer would not survive the next publish().
    return found ? std::optional<DisplayInfo>(*found) : std::nullopt;
}

bool DisplayProbe::displayUsable(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    const auto* found = state_.displays.find(id);
    // One lock covers the three answers, so they come from the same reading. The zelvor:: prefix
    // reaches the free function, which the member of the same name hides.
    return state_.screenAccess && found && found->active && !zelvor::displayAsleep(state_.dpms);
}

} // namespace zelvor
