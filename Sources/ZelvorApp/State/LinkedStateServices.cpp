#include "ZelvorApp/State/LinkedStateServices.hpp"

#include "ZelvorApp/State/AppState.hpp"

#include <cmath>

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
    if (session && *session != state_.hosted().hostedSessionRevision) return;
    std::optional<double> durationMs;
    if (since) durationMs = std::round((state_.main().now() - *since) * 1000);
    state_.reliability().record(event, durationMs);
}

} // namespace zelvor
