/*
 * Follows eight published values of the application state and turns a change in one of them into a
 * fresh snapshot for the menu model. The four recorder values share one callback and the four
 * hosted values share another. A callback ignores which value changed and rereads its whole group,
 * so the model is handed complete snapshots. Both callbacks do nothing until the constructor has
 * finished subscribing.
 */
#include "ZelvorApp/Menu/RecorderMenuFeed.hpp"

#include "ZelvorApp/State/AppState.hpp"

namespace zelvor {

RecorderMenuFeed::RecorderMenuFeed(AppState& state, RecorderMenuModel& model)
    : state_(state), model_(model), configured_(state.hostedConfiguration().has_value()) {
    const CaptureController& recorder = state.recorder();
    const HostedWorkflow& hosted = state.hosted();
    // Every subscription hears the current value at once; the snapshots are
    // taken once all of them are in place.
    auto capture = [this](const auto&) { captureChanged(); };
    auto feedback = [this](const auto&) { hostedChanged(); };
    subscriptions_.push_back(recorder.isRecording().subscribe(capture));
    subscriptions_.push_back(recorder.desiredRecording().subscribe(capture));
    subscriptions_.push_back(recorder.phase().subscribe(capture));
    subscriptions_.push_back(recorder.status().subscribe(capture));
    subscriptions_.push_back(hosted.hostedCaptureAcknowledged.subscribe(feedback));
    subscriptions_.push_back(hosted.hostedReadyReports.subscribe(feedback));
    subscriptions_.push_back(hosted.hostedFailures.subscribe(feedback));
    subscriptions_.push_back(hosted.hostedLinkCopied.subscribe(feedback));
    // The guard has to be lifted before the two direct calls, since both return early while it is
    // set. The model presents nothing new until it has one snapshot of each kind.
    subscribing_ = false;
    captureChanged();
    hostedChanged();
}

void RecorderMenuFeed::captureChanged() {
    if (subscribing_) return;
    const CaptureController& recorder = state_.recorder();
    model_.updateCapture({recorder.isRecording().value(), recorder.desiredRecording().value(),
                          recorder.phase().value(), recorder.status().value()});
}

void RecorderMenuFeed::hostedChanged() {
    if (subscribing_) return;
    const HostedWorkflow& hosted = state_.hosted();
    model_.updateHosted({configured_, hosted.hostedCaptureAcknowledged.value(), !hosted.hostedReadyReports.value().empty(),
                         !hosted.hostedFailures.value().empty(), hosted.hostedLinkCopied.value()});
}

} // namespace zelvor
