#include "ZelvorApp/State/LinkedStateServices.hpp"

#include "ZelvorApp/Inventory/ReviewDraftContinuation.hpp"
#include "ZelvorApp/State/AppState.hpp"

#include <cmath>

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

bool LinkedStateServices::select(const std::string&) { return false; } // the editor's selection
void LinkedStateServices::generate(ProcessingMode) {}                  // the report engine's run

void LinkedStateServices::restoreHostedSession() {}             // the hosted sign-in and session
void LinkedStateServices::acknowledgeHostedCapture() {}         // the hosted submission's feedback
void LinkedStateServices::presentHostedSignInReturnIfReady() {} // the hosted sign-in's return
void LinkedStateServices::signInToService(bool) {}              // the hosted sign-in
void LinkedStateServices::openHostedReport(const SavedCapture&) {} // the hosted report links
void LinkedStateServices::startHostedReport(const SavedCapture&, bool, std::function<void()>,
                                            std::function<void(const std::string&)>) {} // the hosted submission
void LinkedStateServices::recordHostedFailure(const SavedCapture&, Stage) {} // the hosted failure reminders

void LinkedStateServices::recordReliability(NativeReliabilityEvent event, std::optional<double> since,
                                            std::optional<Uuid> session) {
    state_.reliabilityEvents().recordReliability(event, since, session);
}

} // namespace zelvor
