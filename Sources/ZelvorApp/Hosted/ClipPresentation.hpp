#pragma once
#include "ZelvorApp/Captures/ClipDateFormat.hpp"
#include "ZelvorApp/Captures/SavedCapture.hpp"

#include <optional>
#include <string>

namespace zelvor {

// What one row of the clip list says about a clip's hosted report and which
// action its button offers, and how the row is titled. Pure rules over what
// the application state knows of the clip; the row maps the action to its
// command.
struct ClipPresentation {
    enum class Action {
        review,     // open the clip's review
        openReport, // open the hosted report page
        retry,      // submit the clip again
        none,
    };

    // What the row is computed from.
    struct Inputs {
        // The status of the clip's hosted link; none when it has no hosted report.
        std::optional<std::string> status;
        // A submission or status task, an upload or a submitting review of the clip.
        bool isWorking = false;
        // The clip is marked as needing attention.
        bool hasFailure = false;
        // The clip has an unfinished review draft.
        bool hasDraft = false;
    };

    std::string label;
    Action action = Action::none;
    // None: the row shows no button.
    std::optional<std::string> actionTitle;
    bool needsAttention = false;
    bool isWorking = false;

    static ClipPresentation make(const Inputs& inputs);

    // The row's title: the hosted report's title without its Markdown marks,
    // else the clip's name, else "Clip from " and its date.
    static std::string title(const std::optional<std::string>& hostedTitle, const SavedCapture& capture,
                             const ClipDateFormat& dates = ClipDateFormat::current());

    friend bool operator==(const ClipPresentation&, const ClipPresentation&) = default;
};

} // namespace zelvor
