/*
 * Converts and compares rational times with 128-bit products, so 64-bit values do not overflow on
 * the way and rounding happens only in the final step.
 */
#include "ZelvorPlatform/Media/MediaTime.hpp"

#include <cmath>
#include <stdexcept>

namespace zelvor {

namespace {
// 128-bit products keep large values exact across timescales.
__extension__ typedef __int128 Wide;
} // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
    if (timescale <= 0) throw std::invalid_argument("timescale must be positive");
    return MediaTime{static_cast<std::int64_t>(std::llround(seconds * timescale)), timescale};
}

double MediaTime::seconds() const {
    return timescale > 0 ? static_cast<double>(value) / timescale : 0.0;
}

MediaTime MediaTime::converted(std::int32_t newTimescale) const {
    if (newTimescale <= 0) throw std::invalid_argument("timescale must be positive");
    if (newTimescale == timescale) return *this;
    const Wide scaled = static_cast<Wide>(value) * newTimescale;
    const Wide half = timescale / 2;
    // Integer division cuts toward zero, so half the divisor is first added away from zero: 2/3 s
    // at timescale 1000 gives 2001 / 3 = 667, and -2/3 s gives -667.
    const Wide rounded = scaled >= 0 ? (scaled + half) / timescale : (scaled - half) / timescale;
    return MediaTime{static_cast<std::int64_t>(rounded), newTimescale};
}

bool operator==(const MediaTime& a, const MediaTime& b) {
    // Cross products compare without dividing: 1/2 equals 300000/600000 because both products are
    // 600000.
    return static_cast<Wide>(a.value) * b.timescale == static_cast<Wide>(b.value) * a.timescale;
}

bool operator<(const MediaTime& a, const MediaTime& b) {
    return static_cast<Wide>(a.value) * b.timescale < static_cast<Wide>(b.value) * a.timescale;
}

} // namespace zelvor
