#pragma once
#include <cstdint>
#include <string>

struct sd_bus;

namespace zelvor {

// A logind that does not answer within this is taken as absent.
inline constexpr std::uint64_t kLogindCallTimeoutMicroseconds = 2'000'000;

// Opens a bus connection: the system bus when `address` is empty, otherwise
// the bus at that address (tests run a private one). Method calls time out
// after kLogindCallTimeoutMicroseconds. Null when the bus cannot be reached.
sd_bus* openLogindBus(const std::string& address);

// What poll() should wait for the bus's own next timeout: -1 for none.
int sdBusPollTimeoutMilliseconds(sd_bus* bus);

} // namespace zelvor
