/*
 * Shifts the times in a capture manifest so that they count from the start of the chosen interval.
 * rebasedGaps() clips gaps to the interval, and rebasedDiagnostics() sends two named channels
 * through rebasedChannel(), which keeps the state in force at the start. The input is checked as
 * it is read, and malformed data ends in an invalidRecording error instead of being skipped.
 */
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"

#include "ZelvorReportInput/ReportInputJson.hpp"

#include <cmath>
#include <limits>

namespace zelvor {

using Kind = CaptureReviewError::Kind;
using reportinput::isIntegerOne;

namespace {

// Longer arrays are refused, not shortened; the same holds for samples.
constexpr std::size_t kMaximumGaps = 128;
constexpr std::size_t kMaximumSamples = 128;

[[noreturn]] void malformed() { throw CaptureReviewError(Kind::invalidRecording); }

// A JSON number that a double holds exactly; integers too large for that do not count.
std::optional<double> exactNumber(const Json& value) {
    constexpr double twoTo63 = 9223372036854775808.0;
    constexpr double twoTo64 = 18446744073709551616.0;
    if (value.is_number_float()) return value.get<double>();
    // Tested before the general integer case because is_number_integer() is also true for unsigned
    // values.
    if (value.is_number_unsigned()) {
        const auto integer = value.get<std::uint64_t>();
        const auto converted = static_cast<double>(integer);
        // The largest 64-bit value rounds up to 2^64 as a double, and casting that back would be
        // undefined, so the range test comes first. The round trip then finds lost digits:
        // 9007199254740993 becomes 9007199254740992 and is refused.
        if (converted >= twoTo64 || static_cast<std::uint64_t>(converted) != integer) return std::nullopt;
        return converted;
    }
    if (value.is_number_integer()) {
        const auto integer = value.get<std::int64_t>();
        const auto converted = static_cast<double>(integer);
        if (converted >= twoTo63 || static_cast<std::int64_t>(converted) != integer) return std::nullopt;
        return converted;
    }
    return std::nullopt;
}

// A required key holding a finite number.
double finiteNumber(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) malformed();
    const std::optional<double> number = exactNumber(*found);
    if (!number || !std::isfinite(*number)) malformed();
    return *number;
}

// Returns the same array it was given, so a caller can check and use it in one expression without
// a copy.
const Json& arrayOfObjects(const Json& value, std::size_t minimum, std::size_t maximum) {
    if (!value.is_array() || value.size() < minimum || value.size() > maximum) malformed();
    for (const Json& element : value)
        if (!element.is_object()) malformed();
    return value;
}

// One channel: the state in force at the start, at 0, then the changes
// strictly inside the interval. Every sample is checked, kept or not.
Json rebasedChannel(const Json& channel, double start, double end) {
    if (!channel.is_object()) malformed();
    const auto samplesKey = channel.find("samples");
    if (samplesKey == channel.end()) malformed();
    const Json& samples = arrayOfObjects(*samplesKey, 1, kMaximumSamples);

    std::optional<Json> stateAtStart;
    Json kept = Json::array();
    double previous = -std::numeric_limits<double>::infinity();
    bool first = true;
    for (const Json& original : samples) {
        const double at = finiteNumber(original, "atSeconds");
        // The first sample must be at 0 and times must strictly increase, so duplicates are
        // refused. For an interval from 5 to 12, samples at 0, 4, 9 and 15 give the state from 4
        // at time 0 and the change from 9 at time 4; 15 is dropped.
        if (at < 0 || !(at > previous) || (first && at != 0)) malformed();
        Json sample = original;
        if (const auto observed = original.find("observedAtSeconds"); observed != original.end()) {
            if (const std::optional<double> seen = exactNumber(*observed)) {
                if (!std::isfinite(*seen) || *seen > at) malformed();
                // May be negative: a state observed at 3 is at -2 when the interval starts at 5. A
                // value that exactNumber() does not accept is left unchanged.
                sample["observedAtSeconds"] = *seen - start;
            }
        }
        if (at <= start) {
            sample["atSeconds"] = 0.0;
            // Later samples overwrite earlier ones, which leaves the last one at or before the
            // start.
            stateAtStart = std::move(sample);
        } else if (at < end) {
            sample["atSeconds"] = at - start;
            kept.push_back(std::move(sample));
        }
        previous = at;
        first = false;
    }
    // Cannot happen for a start of 0 or more, since the first sample is required to be at 0.
    if (!stateAtStart) malformed();

    Json rebased = channel;
    Json result = Json::array();
    result.push_back(std::move(*stateAtStart));
    for (Json& sample : kept) result.push_back(std::move(sample));
    rebased["samples"] = std::move(result);
    return rebased;
}

} // namespace

// For an interval from 5 to 12, a gap from 3 to 7 becomes 0 to 2, and one from 12 to 14 is dropped
// because it merely touches the end. Gaps outside the interval are still checked before they are
// dropped.
Json CaptureReviewPreparation::rebasedGaps(const Json* gaps, double start, double end) {
    Json result = Json::array();
    if (!gaps) return result;
    arrayOfObjects(*gaps, 0, kMaximumGaps);
    for (const Json& gap : *gaps) {
        const double gapStart = finiteNumber(gap, "startSeconds");
        const double gapEnd = finiteNumber(gap, "endSeconds");
        if (gapStart < 0 || gapStart > gapEnd) malformed();
        if (!(gapStart < end && gapEnd > start)) continue;
        Json rebased = gap;
        rebased["startSeconds"] = std::max(gapStart, start) - start;
        rebased["endSeconds"] = std::min(gapEnd, end) - start;
        result.push_back(std::move(rebased));
    }
    return result;
}

Json CaptureReviewPreparation::rebasedDiagnostics(const Json& diagnostics, double start, double end) {
    if (!diagnostics.is_object()) malformed();
    // Anything but version 1 with the time reference "clip" is refused, so that times of another
    // kind are not shifted by mistake.
    const auto version = diagnostics.find("v");
    const auto reference = diagnostics.find("timeReference");
    if (version == diagnostics.end() || !isIntegerOne(*version) || reference == diagnostics.end() ||
        !reference->is_string() || reference->get<std::string>() != "clip")
        malformed();

    Json rebased = diagnostics;
    // Both channels are required; other keys of the diagnostics are copied unchanged.
    for (const char* key : {"networkPath", "systemState"}) {
        const auto channel = diagnostics.find(key);
        if (channel == diagnostics.end()) malformed();
        rebased[key] = rebasedChannel(*channel, start, end);
    }
    return rebased;
}

} // namespace zelvor
