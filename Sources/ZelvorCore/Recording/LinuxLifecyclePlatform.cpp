#include "ZelvorCore/Recording/LinuxLifecyclePlatform.hpp"

#include "ZelvorPlatform/X11/ScreenPower.hpp"

#include <utility>

namespace zelvor {

using Event = CaptureLifecycleMonitor::Event;
using Snapshot = CaptureLifecycleMonitor::Snapshot;

namespace {

bool blanked(const DisplayProbeState& state) { return screenBlanked(state.screenSaverActive, state.dpms); }

} // namespace

LinuxLifecyclePlatform::LinuxLifecyclePlatform(const Executor& main, Options options)
    : main_(main.ref()), lifetime_(std::make_shared<LinuxLifecyclePlatform*>(this)) {
    DisplayProbe::Options displayOptions;
    displayOptions.displayName = options.displayName;
    displayOptions.onEvent = [this](DisplayProbeEvent event) {
        postToMain([event](LinuxLifecyclePlatform& self) { self.displayReported(event); });
    };
    display_ = std::make_unique<DisplayProbe>(std::move(displayOptions));

    SessionProbe::Options sessionOptions;
    sessionOptions.busAddress = options.systemBusAddress;
    sessionOptions.sessionID = options.sessionID;
    sessionOptions.onChange = [this](const SessionState&) {
        postToMain([](LinuxLifecyclePlatform& self) { self.sessionReported(); });
    };
    session_ = std::make_unique<SessionProbe>(std::move(sessionOptions));

    blanked_ = blanked(display_->state());
    sessionActive_ = session_->state().active;

    SleepWatcher::Options sleepOptions;
    sleepOptions.busAddress = options.systemBusAddress;
    sleepOptions.onPrepareForSleep = [this](bool sleeping, SleepDelay delay) {
        // The delay goes with the job: released once the monitor has handled
        // the sleep, or at once if the main executor is gone.
        postToMain([sleeping, delay = std::move(delay)](LinuxLifecyclePlatform& self) mutable {
            self.deliver(sleeping ? Event::systemSleep : Event::systemWake);
            delay.release();
        });
    };
    sleep_ = std::make_unique<SleepWatcher>(std::move(sleepOptions));
}

// The probes' threads end first: until they have, they read lifetime_ to post.
LinuxLifecyclePlatform::~LinuxLifecyclePlatform() {
    sleep_.reset();
    session_.reset();
    display_.reset();
    lifetime_.reset();
}

// Called on the probes' threads; the step runs on the main executor while
// this object still lives there.
template <class F>
void LinuxLifecyclePlatform::postToMain(F&& step) {
    main_.post([weak = std::weak_ptr(lifetime_), step = std::forward<F>(step)]() mutable {
        if (const auto self = weak.lock())
            step(**self);
    });
}

void LinuxLifecyclePlatform::addObservers(std::function<void(Event)> handler) { handler_ = std::move(handler); }

void LinuxLifecyclePlatform::removeObservers() { handler_ = nullptr; }

Snapshot LinuxLifecyclePlatform::readSnapshot(std::optional<std::uint32_t> displayID) {
    return snapshotOf(display_->state(), session_->state(), displayID);
}

Snapshot LinuxLifecyclePlatform::snapshotOf(const DisplayProbeState& display, const SessionState& session,
                                            std::optional<std::uint32_t> displayID) {
    Snapshot snapshot;
    if (session.logindAvailable)
        snapshot.onConsole = session.active;
    snapshot.displayID = displayID.value_or(display.displays.mainDisplayID);
    // Without an X connection the cached list is stale: every display reads as inactive.
    const DisplayInfo* info =
        snapshot.displayID != 0 && display.screenAccess ? display.displays.find(snapshot.displayID) : nullptr;
    if (!info)
        return snapshot;
    snapshot.active = info->active;
    snapshot.asleep = blanked(display);
    // X has no scaled points: the display's area is both its pixels and its logical size.
    snapshot.pixelSize = {info->bounds.width, info->bounds.height};
    snapshot.logicalSize = {static_cast<double>(info->bounds.width), static_cast<double>(info->bounds.height)};
    snapshot.rotation = info->rotation;
    return snapshot;
}

void LinuxLifecyclePlatform::displayReported(DisplayProbeEvent event) {
    switch (event) {
    case DisplayProbeEvent::displaysChanged:
    case DisplayProbeEvent::screenAccessLost:     // the next snapshot finds no display
    case DisplayProbeEvent::screenAccessRestored: // the next refresh finds the display again
        deliver(Event::screenParametersChanged);
        return;
    case DisplayProbeEvent::displaySleepChanged:
    case DisplayProbeEvent::screenSaverChanged: {
        const bool now = blanked(display_->state());
        if (now == blanked_)
            return;
        blanked_ = now;
        deliver(now ? Event::displaySleep : Event::displayWake);
        return;
    }
    }
}

void LinuxLifecyclePlatform::sessionReported() {
    const bool now = session_->state().active;
    if (now == sessionActive_)
        return;
    sessionActive_ = now;
    deliver(now ? Event::sessionActive : Event::sessionInactive);
}

void LinuxLifecyclePlatform::deliver(Event event) {
    // A copy: the handler may remove the observers while it runs.
    if (const auto handler = handler_)
        handler(event);
}

} // namespace zelvor
