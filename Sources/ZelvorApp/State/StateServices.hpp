#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorApp/Editing/ProcessingMode.hpp"
#include "ZelvorHosted/Records/HostedCaptureFailure.hpp"
#include "ZelvorHosted/Telemetry/NativeReliabilityEvent.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace zelvor {

class CaptureReview;

// The operations one part of the application state calls on another: the
// recording commands, the review coordination and the start-up reach the
// inventory, the editor, the hosted workflow and the reliability events
// through this one interface. The application's implementation
// (LinkedStateServices) forwards each call to the part that owns it; a
// part's tests may script them instead.
//
// Main executor only, like the state.
class StateServices {
public:
    using Stage = HostedCaptureFailure::Stage;

    virtual ~StateServices() = default;

    // --- the clip inventory ---
    // Scans the captures root and applies the result when it is newer; with
    // true also the clips' hosted records.
    virtual Task<> reloadCaptures(bool restoringHostedState) = 0;
    // A reload in the background, superseding a running one.
    virtual void refreshCaptures() = 0;
    // Copies the review's draft date into the listed clip.
    virtual void cacheReviewDraft(const CaptureReview& review) = 0;
    // Among the listed clips with an unfinished review draft, no report and
    // an id outside `excluding`, the one whose draft is newest.
    virtual std::optional<SavedCapture> latestReviewDraft(const std::set<std::string>& excluding) const = 0;

    // --- report editing and the engine ---
    // Shows the clip in the editor; false (and nothing changed) when it cannot.
    virtual bool select(const std::string& captureID) = 0;
    // Runs the report engine on the selected clip.
    virtual void generate(ProcessingMode mode) = 0;

    // --- the hosted workflow ---
    // Fills in the clips' hosted state from the last reload with hosted state,
    // then checks the saved sign-in.
    virtual void restoreHostedSession() = 0;
    virtual void acknowledgeHostedCapture() = 0;
    virtual void presentHostedSignInReturnIfReady() = 0;
    virtual void signInToService(bool replacePending) = 0;
    virtual void openHostedReport(const SavedCapture& capture) = 0;
    // Each callback is called at most once.
    virtual void startHostedReport(const SavedCapture& capture, bool openInBrowser, std::function<void()> onCreated,
                                   std::function<void(const std::string& message)> onFailure) = 0;
    virtual void recordHostedFailure(const SavedCapture& capture, Stage stage) = 0;

    // --- reliability events ---
    // Records the event with the milliseconds since `since` (seconds on the
    // main executor's clock); dropped when `session` is given and is no
    // longer the hosted session.
    virtual void recordReliability(NativeReliabilityEvent event, std::optional<double> since,
                                   std::optional<Uuid> session) = 0;
};

} // namespace zelvor
