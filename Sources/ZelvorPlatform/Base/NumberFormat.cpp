/*
 * Renders doubles through std::to_chars, with NaN and the infinities spelled out beforehand.
 */
#include "ZelvorPlatform/Base/NumberFormat.hpp"

#include <charconv>
#include <cmath>

namespace zelvor {

namespace {
std::string nonFinite(double value) {
    if (std::isnan(value)) return "nan";
    return value < 0 ? "-inf" : "inf";
}
} // namespace

std::string formatFixed(double value, int digits) {
    if (!std::isfinite(value)) return nonFinite(value);
    // The largest double has 309 digits before the point, so with a sign, the point and the
    // default six decimals it needs 317 characters.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    return std::string(buffer, result.ptr);
}

std::string formatShortest(double value) {
    if (!std::isfinite(value)) return nonFinite(value);
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace zelvor
