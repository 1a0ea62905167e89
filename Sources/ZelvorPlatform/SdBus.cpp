/*
 * Connects to the bus that serves logind and turns the bus's next deadline into a wait for poll().
 */
#include "ZelvorPlatform/SdBus.hpp"

#include <systemd/sd-bus.h>
#include <ctime>

namespace zelvor {

sd_bus* openLogindBus(const std::string& address) {
    sd_bus* bus = nullptr;
    if (address.empty()) {
        if (sd_bus_open_system(&bus) < 0)
            return nullptr;
    } else if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
               sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_negotiate_fds(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        // Also reached when sd_bus_new failed; bus is then still null, which sd_bus_unref accepts.
        sd_bus_unref(bus);
        return nullptr;
    }
    sd_bus_set_method_call_timeout(bus, kLogindCallTimeoutMicroseconds);
    return bus;
}

int sdBusPollTimeoutMilliseconds(sd_bus* bus) {
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowMicroseconds =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    // The deadline is absolute monotonic time. Rounding up turns 1 microsecond left into 1 ms;
    // rounding down would give 0 and make poll() spin.
    return until <= nowMicroseconds ? 0 : static_cast<int>((until - nowMicroseconds + 999) / 1000);
}

} // namespace zelvor
