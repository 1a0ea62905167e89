#pragma once
#include "ZelvorCore/Capture/CaptureFailure.hpp"
#include "ZelvorCore/Capture/RawValue.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zelvor {

// Which screen source the engine records from: the X11 screen stream or the
// x11grab screen input.
enum class CaptureBackend { screenCaptureKit, avFoundation };

// Priority of the engine's queue.
enum class CaptureMediaScheduling { userInitiated, utility };

// The recording controller's phase, as the menu, the windows and telemetry see it.
enum class CapturePhase {
    paused,
    starting,
    recording,
    recovering,
    suspended,
    permissionRequired,
    unavailable,
};

template <>
struct RawValues<CaptureBackend> {
    static constexpr std::array<std::string_view, 2> names{"screenCaptureKit", "avFoundation"};
};

template <>
struct RawValues<CaptureMediaScheduling> {
    static constexpr std::array<std::string_view, 2> names{"userInitiated", "utility"};
};

template <>
struct RawValues<CapturePhase> {
    static constexpr std::array<std::string_view, 7> names{
        "paused", "starting", "recording", "recovering", "suspended", "permissionRequired", "unavailable"};
};

// What to record and how much of it to keep.
struct CaptureConfiguration {
    std::optional<std::uint32_t> windowID; // absent: the whole display
    double maximumDuration = 0;            // seconds of video the ring keeps
    std::int64_t maximumBytes = 0;         // encoded bytes the ring keeps
    int maximumWidth = 0;                  // pixels; the picture is scaled down to it
    int framesPerSecond = 0;
    CaptureBackend backend = CaptureBackend::screenCaptureKit;
    double idleCheckpointInterval = 0; // seconds between keyframes of a still screen
    CaptureMediaScheduling mediaScheduling = CaptureMediaScheduling::userInitiated;

    // The one configuration the application records with.
    static CaptureConfiguration applicationDefault();

    // The bounds the engine accepts at start.
    bool isValid() const;
    // Throws CaptureError.unavailable("Invalid recording configuration.") when not valid.
    void validate() const;

    friend bool operator==(const CaptureConfiguration&, const CaptureConfiguration&) = default;
};

// The display or window being recorded and the picture size after scaling.
struct CaptureSource {
    std::string kind; // "display" or "window"
    std::uint32_t id = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const CaptureSource&, const CaptureSource&) = default;
};

// A stretch the recording missed. Host-clock seconds inside the engine;
// seconds from the clip's first frame in snapshots and manifests.
struct CaptureGap {
    double startSeconds = 0;
    double endSeconds = 0;
    std::string reason;

    friend bool operator==(const CaptureGap&, const CaptureGap&) = default;
};

// One status report from the engine to the controller.
struct CaptureEngineStatus {
    double seconds = 0;      // span of video in the ring
    std::int64_t bytes = 0;  // encoded bytes in the ring
    std::optional<CaptureFailure> failure;
    bool running = false;
    bool sourceAvailable = false;
    std::optional<CaptureSource> source;
    double healthySourceSeconds = 0;

    friend bool operator==(const CaptureEngineStatus&, const CaptureEngineStatus&) = default;
};

// Where one saved capture lives.
struct CaptureBundle {
    std::string id; // lower-case UUID, also the directory's name
    std::filesystem::path directoryURL;
    std::filesystem::path clipURL;     // the directory's clip.mp4
    std::filesystem::path manifestURL; // the directory's manifest.json

    friend bool operator==(const CaptureBundle&, const CaptureBundle&) = default;
};

} // namespace zelvor
