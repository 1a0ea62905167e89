#pragma once
#include "ZelvorPlatform/FileSystem.hpp"

#include <poll.h>
#include <span>

namespace zelvor {

// An eventfd a watcher thread polls beside its sockets, so another thread can
// wake it (to stop it) without a lock.
class WakeEvent {
public:
    WakeEvent();
    // Safe from any thread; every later poll sees it until cleared.
    void signal() noexcept;
    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

// Polls the entries (negative fds are skipped, as poll does) and the wake
// event together for at most `timeoutMilliseconds` (-1: no limit), filling
// their revents. False when the wake event fired or polling failed.
bool pollUnlessWoken(std::span<pollfd> entries, const WakeEvent& wake, int timeoutMilliseconds);

} // namespace zelvor
