/*
 * Wraps a non-blocking eventfd whose counter stands for a pending wake-up. Raising adds one and
 * clearing reads the counter back to zero, so three raises before one clear collapse into a single
 * wake-up.
 */
#include "ZelvorPlatform/Async/WakeSignal.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zelvor {

WakeSignal::WakeSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0)
        throw posixError(errno, "eventfd");
}

WakeSignal::~WakeSignal() { close(fd_); }

void WakeSignal::raise() {
    const std::uint64_t one = 1;
    // A full counter still leaves the descriptor readable, which is all we need.
    [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
}

void WakeSignal::clear() {
    std::uint64_t value = 0;
    // With nothing raised the read fails at once instead of blocking.
    [[maybe_unused]] const auto read = ::read(fd_, &value, sizeof value);
}

bool WakeSignal::raised() const {
    pollfd entry{fd_, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

} // namespace zelvor
