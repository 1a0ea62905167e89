#pragma once
#include "ZelvorCore/Diagnostics/CaptureDiagnostics.hpp"
#include "ZelvorCore/Capture/CaptureTypes.hpp"
#include "ZelvorPlatform/Files/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

// The manifest.json of a capture directory. Readers rely only on its keys
// and their JSON types.
struct CaptureManifest {
    static constexpr std::string_view codecH264 = "h264";
    static constexpr std::string_view selectionDescription =
        "Starts at the first retained keyframe at or after the requested start; ends at the last valid frame "
        "at or before the capture trigger. Warm-up, interruptions and keyframe alignment may shorten the clip.";
    static constexpr std::string_view networkCaptureDescription =
        "request capture not implemented; passive path state only";

    std::int64_t v = 1;
    std::string captureId;
    std::string capturedAt; // UTC, e.g. 2026-03-01T12:00:00Z
    double requestedSeconds = 0;
    double actualSeconds = 0;
    double endedBeforeTriggerSeconds = 0;
    CaptureSource source;
    std::vector<CaptureGap> gaps;
    std::string codec;
    std::int64_t framesPerSecond = 0;
    std::int64_t encodedFrameCount = 0;
    std::int64_t bufferedBytes = 0;
    std::string selection;
    std::string networkCapture;
    std::optional<CaptureDiagnostics> diagnostics;
    std::optional<CaptureBackend> captureBackend;

    // Every key, the optional ones only when present. Numbers are not checked
    // here; encoding refuses a number that is not finite.
    Json toJson() const;
    // Fails with JsonError when a required key is missing, a value has the
    // wrong type, "captureBackend" is not a backend or "diagnostics" does not
    // read; unknown keys are ignored.
    static CaptureManifest fromJson(const Json& json);

    // Pretty-printed with sorted keys, as written beside the clip.
    std::string encoded() const;

    // What the manifest's readers accept: at most this many bytes and gaps.
    static constexpr std::size_t readerByteLimit = 32'768;
    static constexpr std::size_t readerGapLimit = 128;

    // A copy its readers accept. Over the gap limit, the two closest gaps are
    // joined into one (never hiding a stretch without pictures); over the byte
    // limit, the oldest diagnostics samples give way to the unknown
    // placeholder and the history is marked truncated. Throws JsonError when
    // even that cannot fit.
    CaptureManifest fittedForReaders() const;
    static CaptureManifest decode(std::string_view text);

    friend bool operator==(const CaptureManifest&, const CaptureManifest&) = default;
};

} // namespace zelvor
