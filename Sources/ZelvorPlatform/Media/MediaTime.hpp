#pragma once
#include <cstdint>
#include <optional>

namespace zelvor {

// A rational media timestamp. The engine and the exporter make every media
// time from seconds in this timescale.
inline constexpr std::int32_t kEngineTimescale = 600000;

struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = kEngineTimescale;

    static MediaTime fromSeconds(double seconds, std::int32_t timescale = kEngineTimescale);
    double seconds() const;
    // The same instant in another timescale, rounded to the nearest tick.
    MediaTime converted(std::int32_t newTimescale) const;

    friend bool operator==(const MediaTime& a, const MediaTime& b);
    friend bool operator<(const MediaTime& a, const MediaTime& b);
};

} // namespace zelvor
