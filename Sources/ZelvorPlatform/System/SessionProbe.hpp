#pragma once
#include "ZelvorPlatform/Async/WakeSignal.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelvor {

// The login session as logind last described it.
struct SessionState {
    // The session is the foreground one of its seat (on the console).
    bool active = true;
    bool locked = false;
    // False when there is no logind, or it knows no session of ours; the
    // state then says active and unlocked.
    bool logindAvailable = false;

    friend bool operator==(const SessionState&, const SessionState&) = default;
};

// Follows logind's `Active` and `LockedHint` of our session through sd-bus on
// a thread of its own, keeping them in a cache; reading it never waits on
// the bus.
class SessionProbe {
public:
    struct Options {
        // Empty: the system bus.
        std::string busAddress;
        // Empty: $XDG_SESSION_ID, then the session of this process, then the
        // user's graphical session.
        std::string sessionID;
        // Called on the probe's thread after the cache has changed.
        std::function<void(const SessionState&)> onChange;
    };

    // Reads the first state before returning (a bus that does not answer is
    // given up on after a short timeout).
    SessionProbe();
    explicit SessionProbe(Options options);
    ~SessionProbe();
    SessionProbe(const SessionProbe&) = delete;
    SessionProbe& operator=(const SessionProbe&) = delete;

    SessionState state() const;
    bool isActive() const { return state().active; }
    bool isLocked() const { return state().locked; }

private:
    class Watcher;

    void publish(const SessionState& next);

    Options options_;
    mutable std::mutex mutex_;
    SessionState state_;
    WakeSignal wake_;
    std::unique_ptr<Watcher> watcher_;
    std::thread thread_;
};

} // namespace zelvor
