#pragma once
#include "ZelvorHosted/Telemetry/NativeReliabilityEvent.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

// One event on the wire.
struct NativeTelemetryRecord {
    // Durations above ten minutes are not believed.
    static constexpr double maximumDurationMs = 600'000;

    std::string name;
    std::string outcome;
    // Present only for an event that permits one, given as a finite number
    // from 0 to ten minutes; anything else is dropped, never clamped.
    std::optional<double> durationMs;

    NativeTelemetryRecord(NativeReliabilityEvent event, std::optional<double> durationMs);

    friend bool operator==(const NativeTelemetryRecord&, const NativeTelemetryRecord&) = default;
};

// The body of one telemetry upload: the events, tagged only with the build,
// the operating system's major version and the machine's architecture.
struct NativeTelemetryBatch {
    static constexpr std::string_view uploadPath = "/api/device/telemetry";
    static constexpr std::size_t maximumEvents = 20;
    static constexpr std::size_t maximumBodyBytes = 8'192;
    // The upload gives up after this long without progress, and after this long in all.
    static constexpr double uploadIdleTimeoutSeconds = 10;
    static constexpr double uploadTotalTimeoutSeconds = 15;
    // The one answer that means the batch was taken.
    static constexpr long acceptedStatus = 204;

    std::int64_t v = 1;
    std::int64_t build = 0;
    std::int64_t osMajor = 0;
    std::string architecture;
    std::vector<NativeTelemetryRecord> events; // oldest first

    // Compact JSON with the keys in declaration order; durations are numbers
    // that may have a fraction.
    std::string encoded() const;
    // The request body of the upload, or none when the batch must not be sent:
    // no event, more than 20, or more than 8192 bytes encoded.
    std::optional<std::string> uploadBody() const;

    // This build's number, from the build settings.
    static std::int64_t currentBuild();
    // A build number as a whole decimal number with an optional sign; 0 for a
    // missing value, anything else, or a number out of the 64-bit range.
    static std::int64_t parseBuild(std::optional<std::string_view> text);
};

} // namespace zelvor
