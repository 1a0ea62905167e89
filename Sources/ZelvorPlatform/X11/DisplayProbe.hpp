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
    // No usable connection now, but the display is set and not refused: the
    // server went away or does not answer yet, and the probe keeps connecting.
    // The display list, power and screen saver are what was last seen.
    bool reconnecting = false;
    DisplayList displays;
    DpmsState dpms;
    bool screenSaverActive = false;

    friend bool operator==(const DisplayProbeState&, const DisplayProbeState&) = default;
};

enum class DisplayProbeEvent {
    displaysChanged,      // RandR reported an output, CRTC or screen change, or the list changed
    displaySleepChanged,  // DPMS went to or from On
    screenSaverChanged,   // the screen saver started or ended
    screenAccessLost,     // the X connection broke; the probe reconnects
    screenAccessRestored, // a server answers on the display again; the state is read afresh
};

// Watches the displays and the screen's power state on an X connection and
// a thread of its own, keeping the answers in a cache, so every question is
// cheap enough for the capture queue. When the X server goes away the thread
// connects again, with a bounded back-off, until a server answers on the
// display, then reads and publishes the whole state again.
class DisplayProbe {
public:
    struct Options {
        // Empty: $DISPLAY.
        std::string displayName;
        // Called on the probe's thread after the cache has changed.
        std::function<void(DisplayProbeEvent)> onEvent;
        // DPMS has no events; its state is read this often.
        double dpmsPollSeconds = 1.0;
        // After a lost or refused connection the next attempt waits this
        // long, doubling up to the maximum.
        double reconnectSeconds = 0.5;
        double maximumReconnectSeconds = 1.0;
    };

    // Reads the first state before returning. Without a usable X connection
    // the probe reports no screen access; it keeps connecting unless no
    // display is set or the session is Wayland's.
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

    // On the probe's thread, except the first connect.
    std::optional<DisplayProbeState> connect();
    void run();
    bool follow();
    bool waitUnlessWoken(double seconds) const;
    void publish(const DisplayProbeState& next, bool displaysNotified);

    Options options_;
    mutable std::mutex mutex_;
    DisplayProbeState state_;
    WakeSignal wake_;
    std::unique_ptr<Watcher> watcher_;
    std::thread thread_;
};

} // namespace zelvor
