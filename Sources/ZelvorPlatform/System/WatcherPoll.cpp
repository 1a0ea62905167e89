/*
 * Waits on the caller's descriptors and a stop signal in one poll, on a private copy with the stop
 * entry last; the caller's revents stay untouched when the result is false.
 */
#include "ZelvorPlatform/System/WatcherPoll.hpp"

#include <cerrno>
#include <vector>

namespace zelvor {

bool pollUnlessStopped(std::span<pollfd> entries, const WakeSignal& stop, int timeoutMilliseconds) {
    std::vector<pollfd> all(entries.begin(), entries.end());
    all.push_back({stop.fileDescriptor(), POLLIN, 0});
    int ready = 0;
    do {
        ready = ::poll(all.data(), all.size(), timeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0 || all.back().revents != 0) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].revents = all[i].revents;
    return true;
}

} // namespace zelvor
