#pragma once
#include "ZelvorCore/Recording/CaptureLifecycleMonitor.hpp"

#include "ZelvorPlatform/X11/DisplayProbe.hpp"
#include "ZelvorPlatform/System/SessionProbe.hpp"
#include "ZelvorPlatform/System/SleepWatcher.hpp"

#include <memory>
#include <string>

namespace zelvor {

// The lifecycle monitor's events and state on a Linux X11 desktop:
// - system sleep and wake: logind's PrepareForSleep. A delay inhibitor holds
//   sleep back until the monitor has handled the sleep event, so the
//   recorder's suspension (and with it the engine's stop) has been requested
//   before the system goes down; a new inhibitor is taken after every wake;
// - session switches: logind's `Active` of our session;
// - display sleep and wake: the screen blanked by DPMS or the screen saver;
// - screen parameters: RandR changes, the loss of the X connection, and a
//   server answering on the display again.
//
// Lives on the main executor: it is made, observed, read and destroyed there,
// and it posts every event there. The probes watch on threads of their own;
// what they report is compared, on the main executor, with what was last
// reported, so each event is a real change.
class LinuxLifecyclePlatform final : public CaptureLifecycleMonitor::Platform {
public:
    struct Options {
        // Empty: $DISPLAY.
        std::string displayName;
        // Empty: the system bus.
        std::string systemBusAddress;
        // Empty: our own session, as SessionProbe finds it.
        std::string sessionID;
    };

    LinuxLifecyclePlatform(const Executor& main, Options options);
    ~LinuxLifecyclePlatform() override;

    void addObservers(std::function<void(CaptureLifecycleMonitor::Event)> handler) override;
    void removeObservers() override;
    CaptureLifecycleMonitor::Snapshot readSnapshot(std::optional<std::uint32_t> displayID) override;

    // The snapshot the probes' states make.
    static CaptureLifecycleMonitor::Snapshot snapshotOf(const DisplayProbeState& display, const SessionState& session,
                                                        std::optional<std::uint32_t> displayID);

private:
    template <class F>
    void postToMain(F&& step);
    void displayReported(DisplayProbeEvent event);
    void sessionReported();
    void deliver(CaptureLifecycleMonitor::Event event);

    ExecutorRef main_;
    std::function<void(CaptureLifecycleMonitor::Event)> handler_;
    // What was last reported, so repeated or stale reports change nothing.
    bool blanked_ = false;
    bool sessionActive_ = true;
    std::shared_ptr<LinuxLifecyclePlatform*> lifetime_;
    // Last, so their threads end first.
    std::unique_ptr<DisplayProbe> display_;
    std::unique_ptr<SessionProbe> session_;
    std::unique_ptr<SleepWatcher> sleep_;
};

} // namespace zelvor
