/*
 * Turns platform events and display snapshots into a set of blocking reasons and reports each
 * change to the owner. Sleep and inactive-session events add a reason at once, while wake and
 * activation events only schedule refreshes, which read a new snapshot and drop the reasons it
 * disproves. Each refresh also compares the snapshot with the previous one to detect a changed
 * display. begin() must run before events arrive, and stop() makes later events and refreshes do
 * nothing.
 */
#include "ZelvorCore/Recording/CaptureLifecycleMonitor.hpp"

#include <utility>

namespace zelvor {

CaptureLifecycleMonitor::Wait CaptureLifecycleMonitor::defaultWait() {
    return []() -> Task<> { co_await sleepFor(kRefreshIntervalSeconds); };
}

CaptureLifecycleMonitor::CaptureLifecycleMonitor(const Executor& main, Suspension suspension,
                                                 DisplayChanged displayChanged, std::unique_ptr<Platform> platform,
                                                 Wait wait, int maximumRefreshAttempts)
    : main_(main.ref()),
      suspension_(std::move(suspension)),
      displayChanged_(std::move(displayChanged)),
      platform_(std::move(platform)),
      wait_(std::move(wait)),
      maximumRefreshAttempts_(maximumRefreshAttempts),
      lifetime_(std::make_shared<CaptureLifecycleMonitor*>(this)) {}

CaptureLifecycleMonitor::~CaptureLifecycleMonitor() {
    lifetime_.reset();
    cancelRefresh();
}

// A missing or inactive display on either side is not a change, since the display_missing reason
// covers it. For example, the same display going from 1920x1080 to 2560x1440 pixels is a change,
// but falling asleep is not.
bool CaptureLifecycleMonitor::displayChangedBetween(const std::optional<Snapshot>& previous, const Snapshot& next) {
    if (!previous || previous->displayID == 0 || next.displayID == 0 || !previous->active || !next.active)
        return false;
    return previous->displayID != next.displayID || previous->pixelSize != next.pixelSize ||
           previous->logicalSize != next.logicalSize || previous->rotation != next.rotation;
}

void CaptureLifecycleMonitor::begin() {
    if (observing_)
        return;
    stopped_ = false;
    observing_ = true;
    platform_->addObservers([weak = std::weak_ptr(lifetime_)](Event event) {
        if (auto* self = alive(weak))
            self->handle(event);
    });
    refresh();
}

void CaptureLifecycleMonitor::stop() {
    // Set first, so an event job or refresh attempt that still runs later returns without a
    // callback.
    stopped_ = true;
    cancelRefresh();
    if (observing_) {
        platform_->removeObservers();
        observing_ = false;
    }
}

void CaptureLifecycleMonitor::refreshForExplicitResume() {
    if (stopped_)
        return;
    cancelRefresh();
    refresh();
    if (!blockers_.empty())
        scheduleRefresh();
}

void CaptureLifecycleMonitor::refresh(std::uint32_t displayID) {
    if (displayID_ != displayID) {
        displayID_ = displayID;
        previous_.reset(); // a newly watched display has nothing to differ from
    }
    refresh();
}

void CaptureLifecycleMonitor::handle(Event event) {
    if (stopped_)
        return;
    switch (event) {
    case Event::systemSleep:
        // Forgets an earlier wake that no refresh has used yet; otherwise the next refresh would
        // end this new sleep.
        systemDidWake_ = false;
        beginPrivacySuspension(Reason::systemSleep);
        break;
    case Event::systemWake:
        systemDidWake_ = true;
        scheduleRefresh();
        break;
    case Event::displaySleep:
        beginPrivacySuspension(Reason::displaySleep);
        break;
    case Event::sessionInactive:
        beginPrivacySuspension(Reason::sessionInactive);
        break;
    case Event::displayWake:
    case Event::sessionActive:
        scheduleRefresh();
        break;
    case Event::screenParametersChanged: {
        // The previous snapshot stays: the refresh that follows compares with it.
        const Snapshot snapshot = takeSnapshot();
        establishBlockers(snapshot);
        // The added reason keeps blockers_ from being empty at the next refresh, so the owner
        // learns of this change through a suspension beginning and ending, not through
        // displayChanged_.
        if (displayChangedBetween(previous_, snapshot))
            insert(Reason::displayReconfiguring);
        scheduleRefresh();
        break;
    }
    }
}

void CaptureLifecycleMonitor::beginPrivacySuspension(std::string_view reason) {
    // A pending attempt could read a snapshot that does not show the sleep yet and remove the
    // reason just added.
    cancelRefresh();
    insert(reason);
}

void CaptureLifecycleMonitor::establishBlockers(const Snapshot& snapshot) {
    // An absent onConsole equals neither false nor true, so an unknown session state neither
    // begins this reason here nor ends it in refresh().
    if (snapshot.onConsole == false)
        insert(Reason::sessionInactive);
    if (snapshot.displayID == 0 || !snapshot.active)
        insert(Reason::displayMissing);
    else if (snapshot.asleep)
        insert(Reason::displaySleep);
}

void CaptureLifecycleMonitor::refresh() {
    if (stopped_)
        return;
    const Snapshot snapshot = takeSnapshot();
    // New reasons are added before old ones are removed. When a missing display returns asleep,
    // display_sleep begins before display_missing ends, so the set is never empty in between and
    // recording is not released for a moment.
    establishBlockers(snapshot);
    if (displayChangedBetween(previous_, snapshot) && blockers_.empty())
        displayChanged_();
    previous_ = snapshot;
    if (snapshot.onConsole == true)
        remove(Reason::sessionInactive);
    if (snapshot.displayID != 0 && snapshot.active) {
        remove(Reason::displayMissing);
        if (!snapshot.asleep)
            remove(Reason::displaySleep);
    }
    // A snapshot says nothing about system sleep, so only a wake event seen beforehand lets a
    // refresh end that reason.
    if (systemDidWake_) {
        systemDidWake_ = false;
        remove(Reason::systemSleep);
    }
    remove(Reason::displayReconfiguring);
}

// Replaces any running series of attempts. Each attempt waits first and then refreshes, so with
// the defaults the series lasts about 8 x 0.25 = 2 seconds. It ends early once no reason is left;
// reasons that outlast it stay until another event or call refreshes.
void CaptureLifecycleMonitor::scheduleRefresh() {
    cancelRefresh();
    refreshTask_ = spawn(main_, [weak = std::weak_ptr(lifetime_), wait = wait_,
                                 limit = maximumRefreshAttempts_]() -> Task<> {
        for (int attempt = 1; attempt <= limit; ++attempt) {
            try {
                co_await wait();
            } catch (...) {
                co_return; // cancelled, or the executor is going away
            }
            if (isCancelled())
                co_return;
            // Looked up again after every wait, because the monitor may have been stopped or
            // destroyed meanwhile.
            auto* self = alive(weak);
            if (!self || self->stopped_)
                co_return;
            self->refresh();
            if (self->blockers_.empty())
                co_return;
        }
    });
}

CaptureLifecycleMonitor* CaptureLifecycleMonitor::alive(const std::weak_ptr<CaptureLifecycleMonitor*>& lifetime) {
    const auto self = lifetime.lock();
    return self ? *self : nullptr;
}

void CaptureLifecycleMonitor::cancelRefresh() {
    refreshTask_.cancel();
    // An empty task makes refreshPending() read false straight away.
    refreshTask_ = {};
}

void CaptureLifecycleMonitor::insert(std::string_view reason) {
    // A reason already in the set is not reported again, so the owner gets one beginning for each
    // end.
    if (blockers_.emplace(reason).second)
        suspension_(reason, true);
}

void CaptureLifecycleMonitor::remove(std::string_view reason) {
    if (const auto found = blockers_.find(reason); found != blockers_.end()) {
        // Erased before the callback, so an owner reading blockers() there sees the new set. The
        // callback still uses reason afterwards, so it must not be a view of the erased string.
        blockers_.erase(found);
        suspension_(reason, false);
    }
}

CaptureLifecycleMonitor::Snapshot CaptureLifecycleMonitor::takeSnapshot() {
    return platform_->readSnapshot(displayID_);
}

} // namespace zelvor
