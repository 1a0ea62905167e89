#pragma once
#include "ZelvorCore/Capture/CaptureTypes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The recorder's published state as the menu bar item reads it.
struct RecorderMenuCaptureState {
    bool isRecording = false;
    bool desiredRecording = false;
    CapturePhase phase = CapturePhase::paused;
    std::string status;

    friend bool operator==(const RecorderMenuCaptureState&, const RecorderMenuCaptureState&) = default;
};

// The hosted workflow's feedback flags as the menu bar item reads them.
struct RecorderMenuHostedState {
    // Read once: without a hosted service there is never any feedback.
    bool configured = false;
    bool captureAcknowledged = false;
    bool hasReadyReports = false;
    bool hasFailures = false;
    bool linkCopied = false;

    // The short word beside the symbol; failures win over everything else.
    std::optional<std::string> feedback() const;

    friend bool operator==(const RecorderMenuHostedState&, const RecorderMenuHostedState&) = default;
};

// The menu bar item's symbols, drawn by the desktop layer from our own icon set.
enum class RecorderMenuSymbol {
    needsAttention, // a hosted report needs the user
    confirmed,      // recording, with feedback to show
    rewinding,      // recording
    resuming,       // recording is wanted but not running yet
    paused,
};

// The icon's name in our icon set ("zelvornic-status-paused"...).
std::string_view iconName(RecorderMenuSymbol symbol);

// What the menu bar item shows: a symbol, an optional feedback word beside
// it, and the label spoken for the whole item.
struct RecorderMenuPresentation {
    static constexpr const char* needsAttentionFeedback = "Needs attention";
    static constexpr const char* linkCopiedFeedback = "Link copied";
    static constexpr const char* savedFeedback = "Saved";
    static constexpr const char* reportReadyFeedback = "Report ready";

    RecorderMenuSymbol symbol = RecorderMenuSymbol::paused;
    std::optional<std::string> feedback;
    std::string accessibilityLabel = "Rewind paused";

    std::string_view iconName() const { return zelvor::iconName(symbol); }

    static RecorderMenuPresentation make(const RecorderMenuCaptureState& capture,
                                         const std::optional<std::string>& feedback);

    friend bool operator==(const RecorderMenuPresentation&, const RecorderMenuPresentation&) = default;
};

} // namespace zelvor
