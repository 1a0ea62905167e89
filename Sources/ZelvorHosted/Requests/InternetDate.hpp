#pragma once
#include <chrono>
#include <optional>
#include <string_view>

namespace zelvor {

// An RFC 3339 internet date-time ("2026-12-26T17:05:00Z",
// "2026-12-26T19:05:00.250+02:00"): full date, "T", time with seconds, an
// optional fraction, and "Z" or a signed hours:minutes offset. None otherwise.
std::optional<std::chrono::system_clock::time_point> parseInternetDate(std::string_view text);

} // namespace zelvor
