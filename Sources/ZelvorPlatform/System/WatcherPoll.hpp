#pragma once
#include "ZelvorPlatform/Async/WakeSignal.hpp"

#include <poll.h>
#include <span>

namespace zelvor {

// One wait of a watcher thread: polls the entries (negative fds are skipped,
// as poll does) together with the stop signal for at most
// `timeoutMilliseconds` (-1: no limit), filling their revents. False when the
// stop signal is raised or polling failed: the watcher then ends.
bool pollUnlessStopped(std::span<pollfd> entries, const WakeSignal& stop, int timeoutMilliseconds);

} // namespace zelvor
