/*
 * Maps a clip's link status and flags to a label, an action and the attention and working marks,
 * and picks the title its row carries. make tests its cases in order and the first match wins, so
 * moving a test can change the answer. title falls back from the hosted title to the clip's name
 * and then to its date.
 */
#include "ZelvorApp/Hosted/ClipPresentation.hpp"

#include "ZelvorApp/Hosted/InlineMarkdownText.hpp"
#include "ZelvorHosted/Records/DisplayTitle.hpp"

namespace zelvor {

namespace {

using Action = ClipPresentation::Action;

ClipPresentation working(std::string label) {
    return {std::move(label), Action::none, std::nullopt, false, true};
}

ClipPresentation withoutReport(bool hasFailure, bool hasDraft) {
    return {hasFailure ? "Report needs attention" : "Saved on this computer", Action::review,
            hasDraft ? "Continue draft" : "Review clip", hasFailure, false};
}

} // namespace

ClipPresentation ClipPresentation::make(const Inputs& inputs) {
    if (!inputs.status) {
        if (inputs.isWorking) return working("Preparing report");
        return withoutReport(inputs.hasFailure, inputs.hasDraft);
    }
    const std::string& status = *inputs.status;
    // Comes before the work and failure flags, so a finished report can be opened even while
    // another task runs.
    if (status == "ready") return {"Report ready", Action::openReport, "Open report", false, false};
    if (status == "queued" || status == "generating") {
        // A report being written stays "working" while its task runs, even with a remembered failure.
        if (inputs.isWorking || !inputs.hasFailure)
            return {"Writing report", Action::openReport, "View progress", false, true};
        return {"Status unavailable", Action::openReport, "View progress", true, false};
    }
    if (inputs.isWorking) return working(status == "uploading" ? "Uploading" : "Preparing report");
    if (status == "uploading") return {"Upload unfinished", Action::retry, "Finish upload", true, false};
    if (status == "failed") return {"Report needs attention", Action::retry, "Try again", true, false};
    // A status not named above lands here and can still be opened; the failure flag alone decides
    // whether it asks for attention.
    return {"Check report", Action::openReport, "Open report", inputs.hasFailure, false};
}

std::string ClipPresentation::title(const std::optional<std::string>& hostedTitle, const SavedCapture& capture,
                                    const ClipDateFormat& dates) {
    if (hostedTitle) {
        const std::string trimmed = hostedrecords::trimmedText(*hostedTitle);
        if (!trimmed.empty()) {
            const std::string candidate = plainInlineText(trimmed).value_or(trimmed);
            // Text that turns blank once its marks are gone gives way to the trimmed original. A
            // hosted title of spaces never gets here and falls to the clip's name.
            return hostedrecords::trimmedText(candidate).empty() ? trimmed : candidate;
        }
    }
    std::string name = hostedrecords::trimmedText(capture.name);
    if (!name.empty()) return name;
    return "Clip from " + dates.format(capture.date);
}

} // namespace zelvor
