/*
 * Computes the status footer from the recorder, the pending start request and the application
 * state. What the recorder does now and what is wanted of it are read separately, and their
 * combination picks the dot and the controls. The privacy line appears only while recording, the
 * controls only while not, so the two never show together.
 */
#include "ZelvorApp/Editor/StatusFooterPresentation.hpp"

#include "ZelvorApp/Editing/ReportAvailability.hpp"
#include "ZelvorApp/State/AppState.hpp"

namespace zelvor {

namespace {

// The recorder's error comes last, so it shows only when neither a save failure nor a state error
// is set.
std::optional<std::string> firstError(const AppState& state) {
    if (const auto& saveError = state.editing().saveError.value()) return saveError;
    if (const auto& error = state.error.value()) return error;
    return state.recorder().lastError().value();
}

std::string privacyFor(const AppState& state) {
    // A hosted configuration is tested first and decides the text whatever the build or processing
    // mode.
    if (state.hostedConfiguration()) return StatusFooterPresentation::kHostedPrivacy;
    if (!ReportAvailability::inBuild(state)) return ReportAvailability::kNoReports;
    return state.processingMode().value() == ProcessingMode::cloud ? StatusFooterPresentation::kCloudPrivacy
                                                                   : StatusFooterPresentation::kLocalPrivacy;
}

} // namespace

StatusFooterPresentation StatusFooterPresentation::of(const AppState& state) {
    const CaptureController& recorder = state.recorder();
    const bool recording = recorder.isRecording().value();
    const bool wanted = recorder.desiredRecording().value();
    const bool startRequested = state.recording().startRequested.value();

    StatusFooterPresentation footer;
    footer.errorLine = firstError(state);
    // Orange means recording is wanted but not running; a start request alone leaves the dot gray.
    footer.dot = recording ? Dot::green : wanted ? Dot::orange : Dot::gray;
    footer.status = recorder.status().value();
    if (recording) footer.privacyLine = privacyFor(state);

    footer.showsControls = !recording;
    if (footer.showsControls) {
        footer.offersPause = startRequested || wanted;
        footer.offersRetry = footer.offersPause && state.canRetryRecording();
        // Resume and Pause exclude each other. If the recorder is still starting but is no longer
        // wanted, Pause is not offered and Resume stays disabled until the start is over.
        footer.resumeEnabled = !footer.offersPause && !startRequested && !recorder.isStarting();
    }

    footer.deferredCaptureID = state.recording().deferredCaptureID.value();
    footer.openClipEnabled = footer.deferredCaptureID && !state.busy();
    if (!state.message.value().empty()) footer.message = state.message.value();
    return footer;
}

} // namespace zelvor
