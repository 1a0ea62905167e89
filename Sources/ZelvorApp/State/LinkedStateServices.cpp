#include "ZelvorApp/State/LinkedStateServices.hpp"

#include "ZelvorApp/Inventory/ReviewDraftContinuation.hpp"
#include "ZelvorApp/State/AppState.hpp"

#include <cmath>
#include <utility>

// The one place where the state's parts are wired to each other. An
// operation whose part has not joined the state yet has an empty body here,
// marked with the part it waits for.

namespace zelvor {

namespace {

// The reload's snapshot stays with the inventory; callers here wait for it only.
Task<> withoutSnapshot(Task<ClipInventoryState::Snapshot> reload) { co_await reload; }

} // namespace

Task<> LinkedStateServices::reloadCaptures(bool restoringHostedState) {
    return withoutSnapshot(state_.inventory().reloadCaptures(restoringHostedState));
}
void LinkedStateServices::refreshCaptures() { state_.inventory().refreshCaptures(); }
void LinkedStateServices::cacheReviewDraft(const CaptureReview& review) { state_.inventory().cacheReviewDraft(review); }
std::optional<SavedCapture> LinkedStateServices::latestReviewDraft(const std::set<std::string>& excluding) const {
    return ReviewDraftContinuation::latest(state_.inventory().captures.value(), excluding);
}

bool LinkedStateServices::select(const std::string& captureID) { return state_.editing().select(captureID); }
void LinkedStateServices::generate(ProcessingMode mode) { state_.editing().generate(mode); }
bool LinkedStateServices::saveReport() { return state_.editing().saveReport(); }

void LinkedStateServices::restoreHostedSession() {
    // The clips' hosted links and failure marks come with the inventory's last hosted reload.
    static const ClipInventoryState::Snapshot none{};
    const auto& snapshot = state_.inventory().hostedSnapshot ? *state_.inventory().hostedSnapshot : none;
    state_.hosted().restoreHostedSession(state_.inventory().captures.value(), snapshot.links, snapshot.failures);
}
void LinkedStateServices::acknowledgeHostedCapture() { state_.hosted().acknowledgeHostedCapture(); }
void LinkedStateServices::presentHostedSignInReturnIfReady() { state_.hosted().presentHostedSignInReturnIfReady(); }
void LinkedStateServices::signInToService(bool replacePending) { state_.hosted().signInToService(replacePending); }
void LinkedStateServices::openHostedReport(const SavedCapture& capture) { state_.hosted().openHostedReport(capture); }
void LinkedStateServices::startHostedReport(const SavedCapture& capture, bool openInBrowser,
                                            std::function<void()> onCreated,
                                            std::function<void(const std::string&)> onFailure) {
    state_.hosted().startHostedReport(capture, openInBrowser, std::move(onCreated), std::move(onFailure));
}
void LinkedStateServices::recordHostedFailure(const SavedCapture& capture, Stage stage) {
    state_.hosted().recordHostedFailure(capture, stage);
}

void LinkedStateServices::recordReliability(NativeReliabilityEvent event, std::optional<double> since,
                                            std::optional<Uuid> session) {
    state_.reliabilityEvents().recordReliability(event, since, session);
}

} // namespace zelvor
