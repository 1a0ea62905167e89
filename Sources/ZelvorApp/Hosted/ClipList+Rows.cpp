/*
 * Turns a saved clip and the current state into what its list row says and offers, and turns a
 * chosen action or command back into a call on the state. presentation gathers the link status,
 * running work, failure mark and draft and hands them to ClipPresentation::make; row and
 * accessibilityActions build on that answer. Menu and button commands come back through run,
 * Return and double-clicks through activate. Nothing is cached here, so a command may find a
 * different state from the one its row was drawn from.
 */
#include "ZelvorApp/Hosted/ClipList.hpp"

#include "ZelvorApp/State/AppState.hpp"

namespace zelvor {

namespace {

// Finds without inserting, so a missing key gives null and leaves the map as it was. The pointer
// reaches into the map itself: read it before anything can change that map.
template <class Map>
const typename Map::mapped_type* entry(const Map& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// A separator goes in only once some text is there, so {"", "B"} gives "B" with no leading
// separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

} // namespace

// Clips are matched by id, so a copy of the reviewed capture also counts. No review, one that is
// not submitting, or one without a capture all give false.
bool ClipList::reviewIsSubmitting(const SavedCapture& capture) const {
    const auto& review = state_.review().captureReview.value();
    if (!review || !review->submitting().value()) return false;
    const auto& reviewed = review->capture().value();
    return reviewed && reviewed->id() == capture.id();
}

bool ClipList::isWorking(const std::string& captureID) const {
    const HostedWorkflow& hosted = state_.hosted();
    return hosted.hostedTasks.contains(captureID) || hosted.hostedUploads.value().contains(captureID);
}

bool ClipList::isSelected(const SavedCapture& capture) const { return selectedID() == capture.id(); }

ClipPresentation ClipList::presentation(const SavedCapture& capture) const {
    const std::string id = capture.id();
    const HostedWorkflow& hosted = state_.hosted();
    ClipPresentation::Inputs inputs;
    if (const HostedCaptureLink* link = entry(hosted.hostedLinks.value(), id)) inputs.status = link->status;
    // A submitting review counts as work too. For a clip without a link that gives "Preparing
    // report" and no action title, which is what lets row offer "View progress" instead.
    inputs.isWorking = isWorking(id) || reviewIsSubmitting(capture);
    inputs.hasFailure = hosted.hostedFailures.value().contains(id);
    inputs.hasDraft = capture.reviewDraftModifiedAt.has_value();
    return ClipPresentation::make(inputs);
}

std::string ClipList::title(const SavedCapture& capture) const {
    const std::string* hostedTitle = entry(state_.hosted().hostedTitles.value(), capture.id());
    return ClipPresentation::title(hostedTitle ? std::optional<std::string>(*hostedTitle) : std::nullopt, capture,
                                   dates_);
}

std::string ClipList::dateText(const SavedCapture& capture) const { return dates_.format(capture.date); }

void ClipList::perform(Action action, const SavedCapture& capture) {
    HostedWorkflow& hosted = state_.hosted();
    switch (action) {
    case Action::review:
        state_.reviewCapture(capture);
        return;
    case Action::openReport: {
        // A report that nothing follows any more is followed again as it opens.
        if (const HostedCaptureLink* link = entry(hosted.hostedLinks.value(), capture.id());
            link && (link->status == "queued" || link->status == "generating"))
            hosted.retryHostedAttention(capture);
        hosted.openHostedReport(capture);
        return;
    }
    case Action::retry:
        // Asked again here because activate and run reach perform without going through
        // canPerform; while signed out the retry does nothing.
        if (hosted.hostedSignedIn.value()) hosted.retryHostedAttention(capture);
        return;
    case Action::none:
        return;
    }
}

bool ClipList::canPerform(Action action) const {
    switch (action) {
    case Action::none:
        return false;
    case Action::retry:
        return state_.hosted().hostedSignedIn.value();
    case Action::review:
    case Action::openReport:
        return true;
    }
    return false;
}

bool ClipList::canCopyForAgent(const SavedCapture& capture) const {
    const HostedWorkflow& hosted = state_.hosted();
    const HostedCaptureLink* link = entry(hosted.hostedLinks.value(), capture.id());
    return hosted.hostedSignedIn.value() && link && link->status == "ready";
}

std::optional<std::string> ClipList::attentionDetail(const SavedCapture& capture, const ClipPresentation& item) const {
    // An entry in hostedJobs may exist for a clip that is working or needs no attention; it is
    // withheld then.
    if (!item.needsAttention || item.isWorking) return std::nullopt;
    const std::string* job = entry(state_.hosted().hostedJobs.value(), capture.id());
    return job ? std::optional<std::string>(*job) : std::nullopt;
}

void ClipList::activate(const SavedCapture& capture) {
    // Tested before perform: a clip without a link has the action none while its review submits,
    // so perform would do nothing.
    if (reviewIsSubmitting(capture)) {
        if (state_.openCaptureReview) state_.openCaptureReview();
        return;
    }
    // The row button's enabled state is not consulted: each action checks its own conditions.
    perform(presentation(capture).action, capture);
}

ClipList::Row ClipList::row(const SavedCapture& capture) const {
    Row row;
    row.captureID = capture.id();
    row.title = title(capture);
    row.presentation = presentation(capture);
    const std::string date = dateText(capture);
    row.detailLine = date + " · " + row.presentation.label;
    // An action title wins over "View progress": a clip whose link is "ready" keeps "Open report"
    // even while its review submits. With neither, the button stays none.
    if (row.presentation.actionTitle) {
        row.button = Row::Button::action;
        row.buttonTitle = *row.presentation.actionTitle;
        row.buttonEnabled = canPerform(row.presentation.action);
        row.buttonAccessibleLabel = row.buttonTitle + ": " + row.title;
    } else if (reviewIsSubmitting(capture)) {
        row.button = Row::Button::viewProgress;
        row.buttonTitle = viewProgressTitle;
        row.buttonEnabled = true;
        row.buttonAccessibleLabel = row.buttonTitle;
    }
    row.moreAccessibleLabel = "More actions: " + row.title;
    row.selected = isSelected(capture);
    const auto detail = attentionDetail(capture, row.presentation);
    if (row.selected) row.attentionLine = detail;
    row.canCopyForAgent = canCopyForAgent(capture);
    row.canSaveVideo = !state_.sharing().exportingVideo.value();
    std::vector<std::string> spoken{row.title, date, row.presentation.label};
    // The detail is spoken for every row that has one, though it is drawn only under the selected
    // row. The parts read as "title. date. label. detail".
    if (detail) spoken.push_back(*detail);
    row.accessibleLabel = joined(spoken, ". ");
    return row;
}

void ClipList::run(Command command, const SavedCapture& capture) {
    switch (command) {
    case Command::primary:
        // The action is worked out from the state as it is now, not taken from the row as drawn;
        // if an upload began in between, it may have become none.
        perform(presentation(capture).action, capture);
        return;
    case Command::viewProgress:
        if (state_.openCaptureReview) state_.openCaptureReview();
        return;
    case Command::copyForAgent:
        state_.hosted().copyHostedReportForAgent(capture, false);
        return;
    case Command::showInFiles:
        state_.revealVideo(capture.id());
        return;
    case Command::saveVideo:
        state_.saveVideo(capture);
        return;
    }
}

std::vector<ClipList::Item> ClipList::videoActions() const {
    return {{showInFilesTitle, Command::showInFiles, true},
            {saveVideoTitle, Command::saveVideo, !state_.sharing().exportingVideo.value()}};
}

std::vector<ClipList::Item> ClipList::moreActions(const SavedCapture& capture) const {
    std::vector<Item> items;
    if (canCopyForAgent(capture)) items.push_back({copyForAgentTitle, Command::copyForAgent, true});
    for (Item& item : videoActions())
        items.push_back(std::move(item));
    return items;
}

std::vector<ClipList::Item> ClipList::accessibilityActions(const SavedCapture& capture) const {
    std::vector<Item> items;
    const ClipPresentation item = presentation(capture);
    // With an idle clip whose link is "failed" and the user signed out, the primary action is
    // retry and canPerform refuses it, so only the two video actions remain.
    if (item.actionTitle && canPerform(item.action))
        items.push_back({*item.actionTitle, Command::primary, true});
    else if (reviewIsSubmitting(capture))
        items.push_back({viewProgressTitle, Command::viewProgress, true});
    for (Item& more : moreActions(capture))
        items.push_back(std::move(more));
    return items;
}

} // namespace zelvor
