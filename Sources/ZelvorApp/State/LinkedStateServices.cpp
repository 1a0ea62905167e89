#include "ZelvorApp/State/LinkedStateServices.hpp"

#include "ZelvorApp/State/AppState.hpp"

#include <cmath>
#include <utility>

// The one place where the state's parts are wired to each other. An
// operation whose part has not joined the state yet has an empty body here,
// marked with the part it waits for.

namespace zelvor {

Task<> LinkedStateServices::reloadCaptures(bool) { co_return; } // the inventory's reload
void LinkedStateServices::refreshCaptures() {}                  // the inventory's refresh
void LinkedStateServices::cacheReviewDraft(const CaptureReview&) {} // the inventory's draft dates
std::optional<SavedCapture> LinkedStateServices::latestReviewDraft(const std::set<std::string>&) const {
    return std::nullopt; // the inventory's draft continuation
}

bool LinkedStateServices::select(const std::string&) { return false; } // the editor's selection
void LinkedStateServices::generate(ProcessingMode) {}                  // the report engine's run

void LinkedStateServices::restoreHostedSession() {
    // The clips' hosted links and failure marks come with the inventory's hosted reload.
    state_.hosted().restoreHostedSession(state_.inventory().captures.value(), {}, {});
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
    if (session && *session != state_.hosted().hostedSessionRevision) return;
    std::optional<double> durationMs;
    if (since) durationMs = std::round((state_.main().now() - *since) * 1000);
    state_.reliability().record(event, durationMs);
}

} // namespace zelvor
