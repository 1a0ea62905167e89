#pragma once
#include "ZelvorPlatform/Files/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvor {

// What a submission sends besides the video: the note and the manifest,
// read from `folder` (the capture or its prepared report input).
struct HostedSubmissionInput {
    std::filesystem::path folder;
    std::string note;
    Json manifest;
    std::string captureID;
};

// The fixed texts and limits of a hosted submission
// (HostedServiceClient::submitCapture).
struct HostedSubmission {
    HostedSubmission() = delete;

    // The progress texts, in the order they are sent, each at most once.
    static constexpr std::string_view preparingProgress = "Preparing your saved video\u2026";
    static constexpr std::string_view uploadingProgress = "Uploading your saved video\u2026";
    // Sent only for a report that was uploaded and completed.
    static constexpr std::string_view writingProgress = "Writing your report\u2026";

    static constexpr std::string_view createPath = "/api/reports";
    // Written just before the report is created; its existence is what counts.
    static constexpr std::string_view startedMarkerName = "hosted-submission-started.json";
    static constexpr std::string_view startedMarkerBytes = R"({"v":1})";

    static constexpr std::int64_t maximumNoteBytes = 32'768;
    static constexpr std::int64_t maximumNoteUnits = 2'000; // UTF-16 code units
    static constexpr std::int64_t maximumManifestBytes = 32'768;
    // The clip and both frame images together (decimal bytes, not MiB).
    static constexpr std::int64_t maximumUploadBytes = 24'000'000;
    static constexpr std::size_t maximumGrants = 3;
};

} // namespace zelvor
