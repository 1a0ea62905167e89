#pragma once
#include "ZelvorPlatform/X11/DisplayInfo.hpp"
#include "ZelvorPlatform/X11/ScreenPower.hpp"
#include "ZelvorPlatform/Async/WakeSignal.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zelvor {

// What the display probe last saw of the X screen.
struct DisplayProbeState {
    // A usable X connection: the one meaning screen access has under X11.
    bool screenAccess = false;
    DisplayList displays;
    DpmsState dpms;
    bool screenSaverActive = false;

    friend bool operator==(const DisplayProbeState&, const DisplayProbeState&) = default;
};

enum class DisplayProbeEvent {
    displaysChanged,      // RandR reported an output, CRTC or screen change, or the list changed
    displaySleepChanged,  // DPMS went to or from On
    screenSaverChanged,   // the screen saver started or ended
    screenAccessLost,     // the X connection broke; nothing follows
};

// Watches the displays and the screen's power state on an X connection and
// a thread of its own, keeping the answers in a cache, so every question is
// cheap enough for the capture queue.
class DisplayProbe {
public:
    struct Options {
        // Empty: $DISPLAY.
        std::string displayName;
        // Called on the probe's thread after the cache has changed.
        std::function<void(DisplayProbeEvent)> onEvent;
        // DPMS has no events; its state is read this often.
        double dpmsPollSeconds = 1.0;
    };

    // Reads the first state before returning. Without a usable X connection
    // (no display, a Wayland session) the probe reports no screen access.
    DisplayProbe();
    explicit DisplayProbe(Options options);
    ~DisplayProbe();
    DisplayProbe(const DisplayProbe&) = delete;
    DisplayProbe& operator=(const DisplayProbe&) = delete;

    DisplayProbeState state() const;
    bool screenAccess() const;
    // DPMS says the display is not On. X has one power state per screen, so
    // every display of it sleeps together.
    bool displayAsleep() const;
    bool screenSaverActive() const;
    std::uint32_t mainDisplayID() const;
    std::optional<DisplayInfo> display(std::uint32_t id) const;
    // Active and awake: what the capture engine's availability rule asks of
    // the recorded display.
    bool displayUsable(std::uint32_t id) const;

private:
    class Watcher;

    void publish(const DisplayProbeState& next, bool displaysNotified);

    Options options_;
    mutable std::mutex mutex_;
    DisplayProbeState state_;
    WakeSignal wake_;
    std::unique_ptr<Watcher> watcher_;
    std::thread thread_;
};

} // namespace zelvor
