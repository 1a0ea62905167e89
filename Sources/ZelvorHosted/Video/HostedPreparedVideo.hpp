#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvor {

// A full-resolution PNG of the first or the final frame of an upload video,
// announced with its size, digest, time and index when the report is created.
struct HostedVideoAnchor {
    static constexpr std::int64_t maximumBytes = 3'000'000;

    std::string position; // "first" or "final"
    // The frame's presentation time as stored in the clip.
    double timestampSeconds = 0;
    std::int64_t frameIndex = 0;
    int width = 0;
    int height = 0;
    std::string data; // the PNG

    // SHA-256 of the PNG, 64 lower-case hexadecimal digits.
    std::string sha256() const;

    friend bool operator==(const HostedVideoAnchor&, const HostedVideoAnchor&) = default;
};

// What the client is about to upload: the clip's size and digest, its
// duration and frame count, and its first and final frame anchors, in that order.
struct HostedPreparedVideo {
    std::filesystem::path clipURL;
    std::int64_t clipBytes = 0;
    std::string clipSHA256;
    double durationSeconds = 0;
    std::int64_t frameCount = 0;
    std::vector<HostedVideoAnchor> anchors;

    friend bool operator==(const HostedPreparedVideo&, const HostedPreparedVideo&) = default;
};

} // namespace zelvor
