#pragma once
#include "ZelvorPlatform/Async/WakeSignal.hpp"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zelvor {

// A delay logind grants before the system sleeps: while its descriptor is
// open, sleep waits (at most logind's InhibitDelayMaxSec). Move-only; closing
// it, by release() or destruction, lets sleep go ahead. Safe to release on
// any thread.
class SleepDelay {
public:
    SleepDelay() = default;
    explicit SleepDelay(int fileDescriptor) : fd_(fileDescriptor) {}
    ~SleepDelay() { release(); }
    SleepDelay(SleepDelay&& other) noexcept;
    SleepDelay& operator=(SleepDelay&& other) noexcept;
    SleepDelay(const SleepDelay&) = delete;
    SleepDelay& operator=(const SleepDelay&) = delete;

    void release() noexcept;
    bool held() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Follows logind's PrepareForSleep on a bus connection and a thread of its
// own, holding a "delay" sleep inhibitor so that the system waits for us to
// stop recording before it sleeps.
//
// The inhibitor is taken when the watcher starts and again after every wake,
// and is handed to the handler with the sleep announcement; the system sleeps
// once the handler's owner lets it go.
class SleepWatcher {
public:
    struct Options {
        // Empty: the system bus.
        std::string busAddress;
        // Called on the watcher's thread. `sleeping` true: the system is about
        // to sleep and `delay` holds it back (empty when logind refused one);
        // release it once ready. False: the system woke (the delay is empty,
        // and a new inhibitor has already been taken).
        std::function<void(bool sleeping, SleepDelay delay)> onPrepareForSleep;
    };

    // Subscribes and takes the first inhibitor before returning. Without a
    // bus the watcher reports nothing.
    explicit SleepWatcher(Options options);
    ~SleepWatcher();
    SleepWatcher(const SleepWatcher&) = delete;
    SleepWatcher& operator=(const SleepWatcher&) = delete;

    // The bus was reached and the subscription made.
    bool watching() const { return thread_.joinable(); }

private:
    class Watcher;

    Options options_;
    WakeSignal wake_;
    std::unique_ptr<Watcher> watcher_;
    std::thread thread_;
};

} // namespace zelvor
