#pragma once
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zelvor {

// Keeps the set of reasons that currently forbid recording (system sleep,
// display sleep, a session switched away, a missing or reconfiguring
// display), tells its owner whenever a reason begins or ends, and separately
// when the watched display changed while nothing forbade recording.
//
// Confined to the main executor: every operation is called there, platform
// events are handled there in jobs of their own, and the callbacks run
// synchronously inside the monitor's operations (so its owner can tell which
// changes its own calls caused). An owner that wants to destroy the monitor
// from a callback posts that to the main executor.
class CaptureLifecycleMonitor {
public:
    // The names handed to `suspension`; the recorder logs them as they stand.
    struct Reason {
        static constexpr std::string_view systemSleep = "system_sleep";
        static constexpr std::string_view displaySleep = "display_sleep";
        static constexpr std::string_view sessionInactive = "session_inactive";
        static constexpr std::string_view displayMissing = "display_missing";
        static constexpr std::string_view displayReconfiguring = "display_reconfiguring";
    };

    struct PixelSize {
        std::int64_t width = 0;
        std::int64_t height = 0;
        friend bool operator==(const PixelSize&, const PixelSize&) = default;
    };

    struct LogicalSize {
        double width = 0;
        double height = 0;
        friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
    };

    // The session and one display as the platform saw them at one moment.
    struct Snapshot {
        // Whether the login session is the foreground one; absent when the
        // platform cannot tell.
        std::optional<bool> onConsole;
        // The display looked at; 0 when there is none.
        std::uint32_t displayID = 0;
        bool active = false;
        bool asleep = false;
        PixelSize pixelSize;
        LogicalSize logicalSize;
        double rotation = 0;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    enum class Event {
        systemSleep,
        systemWake,
        displaySleep,
        displayWake,
        sessionInactive,
        sessionActive,
        screenParametersChanged,
    };

    // Where the events come from and how the state is read.
    class Platform {
    public:
        virtual ~Platform() = default;
        // From now on calls `handler` for every platform event, on the main
        // executor and each in a job of its own, until removeObservers().
        virtual void addObservers(std::function<void(Event)> handler) = 0;
        virtual void removeObservers() = 0;
        // The session and the display now; no id means the main display. An
        // unknown display reads as inactive.
        virtual Snapshot readSnapshot(std::optional<std::uint32_t> displayID) = 0;
    };

    using Suspension = std::function<void(std::string_view reason, bool active)>;
    using DisplayChanged = std::function<void()>;
    // The pause between refresh attempts; ends early by cancellation.
    using Wait = std::function<Task<>()>;

    static constexpr int kDefaultMaximumRefreshAttempts = 8;
    static constexpr double kRefreshIntervalSeconds = 0.25;
    // A cancellable sleep of kRefreshIntervalSeconds on the executor's clock.
    static Wait defaultWait();

    // Stores the values; nothing is observed or read until begin().
    CaptureLifecycleMonitor(const Executor& main, Suspension suspension, DisplayChanged displayChanged,
                            std::unique_ptr<Platform> platform, Wait wait = defaultWait(),
                            int maximumRefreshAttempts = kDefaultMaximumRefreshAttempts);
    // Cancels pending refresh attempts and lets the platform go; no callback.
    ~CaptureLifecycleMonitor();
    CaptureLifecycleMonitor(const CaptureLifecycleMonitor&) = delete;
    CaptureLifecycleMonitor& operator=(const CaptureLifecycleMonitor&) = delete;

    // Observes the platform and refreshes once; nothing while observing already.
    void begin();
    // Stops observing and refreshing until the next begin(). The reasons in
    // force are kept and nothing is called back.
    void stop();
    // For the user's explicit start: refreshes now, then keeps trying while
    // reasons remain.
    void refreshForExplicitResume();
    // Watches the given display from now on and refreshes now. A display that
    // differs from the one watched is never reported as changed by this call.
    void refresh(std::uint32_t displayID);

    const std::set<std::string, std::less<>>& blockers() const { return blockers_; }
    bool isStopped() const { return stopped_; }
    bool isObserving() const { return observing_; }
    std::optional<std::uint32_t> watchedDisplayID() const { return displayID_; }
    // Refresh attempts are under way.
    bool refreshPending() const { return refreshTask_ && !refreshTask_.isSettled(); }

    // Whether `next` shows the display changed since `previous`: both present
    // and active, and another id or another size or rotation.
    static bool displayChangedBetween(const std::optional<Snapshot>& previous, const Snapshot& next);

private:
    void refresh();
    void scheduleRefresh();
    void cancelRefresh();
    void handle(Event event);
    void beginPrivacySuspension(std::string_view reason);
    void establishBlockers(const Snapshot& snapshot);
    void insert(std::string_view reason);
    void remove(std::string_view reason);
    Snapshot takeSnapshot();
    static CaptureLifecycleMonitor* alive(const std::weak_ptr<CaptureLifecycleMonitor*>& lifetime);

    ExecutorRef main_;
    Suspension suspension_;
    DisplayChanged displayChanged_;
    std::unique_ptr<Platform> platform_;
    Wait wait_;
    int maximumRefreshAttempts_;
    bool observing_ = false;
    std::optional<std::uint32_t> displayID_;
    std::optional<Snapshot> previous_;
    std::set<std::string, std::less<>> blockers_;
    Task<> refreshTask_;
    bool systemDidWake_ = false;
    bool stopped_ = false;
    // Platform events and refresh attempts hold it weakly: once it is gone,
    // so is the monitor.
    std::shared_ptr<CaptureLifecycleMonitor*> lifetime_;
};

} // namespace zelvor
