/*
 * Forwards calls between the state's parts, holding nothing but a reference to the state. Each
 * call looks its part up afresh, so this object can be built before the parts are, as long as no
 * call comes earlier.
 */
#pragma once
#include "ZelvorApp/State/StateServices.hpp"

namespace zelvor {

class AppState;

// The application's StateServices: every call goes to the part of the state
// that owns the operation.
class LinkedStateServices final : public StateServices {
public:
    explicit LinkedStateServices(AppState& state) : state_(state) {}

    Task<> reloadCaptures(bool restoringHostedState) override;
    void refreshCaptures() override;
    void cacheReviewDraft(const CaptureReview& review) override;
    std::optional<SavedCapture> latestReviewDraft(const std::set<std::string>& excluding) const override;
    bool select(const std::string& captureID) override;
    void generate(ProcessingMode mode) override;
    // Before any hosted reload has left a snapshot, empty links and failures are passed on with
    // the listed clips.
    void restoreHostedSession() override;
    void acknowledgeHostedCapture() override;
    void presentHostedSignInReturnIfReady() override;
    void signInToService(bool replacePending) override;
    void openHostedReport(const SavedCapture& capture) override;
    void startHostedReport(const SavedCapture& capture, bool openInBrowser, std::function<void()> onCreated,
                           std::function<void(const std::string& message)> onFailure) override;
    void recordHostedFailure(const SavedCapture& capture, Stage stage) override;
    void recordReliability(NativeReliabilityEvent event, std::optional<double> since,
                           std::optional<Uuid> session) override;

private:
    // Not owned: the state must outlive this object, which it holds through its own services
    // pointer.
    [[maybe_unused]] AppState& state_;
};

} // namespace zelvor
