/*
 * Wakes a thread blocked in poll() through an eventfd polled after the caller's entries; neither
 * function reads its counter, so a wake stays pending.
 */
#include "ZelvorPlatform/WakeEvent.hpp"

#include "ZelvorPlatform/PlatformError.hpp"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace zelvor {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) throw posixError(errno, "eventfd");
}

void WakeEvent::signal() noexcept {
    const std::uint64_t one = 1;
    // A full counter refuses the write but is already readable, so the wake is not lost.
    [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
}

bool pollUnlessWoken(std::span<pollfd> entries, const WakeEvent& wake, int timeoutMilliseconds) {
    std::vector<pollfd> all(entries.begin(), entries.end());
    all.push_back({wake.fd(), POLLIN, 0});
    int ready = 0;
    do {
        ready = ::poll(all.data(), all.size(), timeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    // A wake wins over ready entries, whose revents then stay unfilled. A timeout returns true
    // with all revents zero.
    if (ready < 0 || all.back().revents != 0) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].revents = all[i].revents;
    return true;
}

} // namespace zelvor
