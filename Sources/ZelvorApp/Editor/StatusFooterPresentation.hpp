#pragma once
#include <optional>
#include <string>

namespace zelvor {

class AppState;

// What the strip along the bottom of the editor and the clip list shows for
// the state and its recorder: the latest error, the recorder's dot and
// status with the privacy line, the recorder controls that make sense while
// not recording, the notice of a clip saved while the editor was busy, and
// the state's message. A value computed afresh on every change.
struct StatusFooterPresentation {
    enum class Dot { green, orange, gray };

    // The first present of saveError, error, the recorder's lastError (an empty one too).
    std::optional<std::string> errorLine;
    Dot dot = Dot::gray;
    std::string status;
    // Only while recording.
    std::optional<std::string> privacyLine;

    // The controls row, only while not recording.
    bool showsControls = false;
    // "Pause rewind" (a start is requested or wanted) instead of "Resume rewind".
    bool offersPause = false;
    bool offersRetry = false;
    bool resumeEnabled = false;

    // The clip saved while the editor was busy.
    std::optional<std::string> deferredCaptureID;
    bool openClipEnabled = false;

    // None when the message is empty.
    std::optional<std::string> message;

    static StatusFooterPresentation of(const AppState& state);

    static constexpr const char* kStatusTooltip =
        "Recent video and system diagnostics stay in memory until you save a clip.";
    static constexpr const char* kCloudPrivacy = "Reports are created in the cloud.";
    static constexpr const char* kLocalPrivacy = "Reports stay on this computer.";
    static constexpr const char* kHostedPrivacy = "Unsaved video stays in memory.";
    static constexpr const char* kPause = "Pause rewind";
    static constexpr const char* kRetry = "Try recording again";
    static constexpr const char* kResume = "Resume rewind";
    static constexpr const char* kNewerClip = "A newer clip is saved in History.";
    static constexpr const char* kShowVideo = "Show video";
    static constexpr const char* kOpenClip = "Open clip";

    friend bool operator==(const StatusFooterPresentation&, const StatusFooterPresentation&) = default;
};

} // namespace zelvor
