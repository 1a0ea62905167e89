/*
 * Turns recorder and hosted snapshots into what the menu bar item shows. The hosted flags are
 * first reduced to at most one word; make then combines that word with the capture state to pick
 * the symbol and build the spoken label. The word also acts as a signal, because the attention
 * symbol is chosen by comparing its text with the constant.
 */
#include "ZelvorApp/Menu/RecorderMenuPresentation.hpp"

namespace zelvor {

std::optional<std::string> RecorderMenuHostedState::feedback() const {
    using P = RecorderMenuPresentation;
    if (!configured) return std::nullopt;
    // The order of these tests is the priority: with linkCopied and hasReadyReports both set, the
    // result is "Link copied".
    if (hasFailures) return P::needsAttentionFeedback;
    if (linkCopied) return P::linkCopiedFeedback;
    if (captureAcknowledged) return P::savedFeedback;
    if (hasReadyReports) return P::reportReadyFeedback;
    return std::nullopt;
}

std::string_view iconName(RecorderMenuSymbol symbol) {
    switch (symbol) {
    case RecorderMenuSymbol::needsAttention: return "zelvornic-status-attention";
    case RecorderMenuSymbol::confirmed: return "zelvornic-status-confirmed";
    case RecorderMenuSymbol::rewinding: return "zelvornic-status-rewinding";
    case RecorderMenuSymbol::resuming: return "zelvornic-status-resuming";
    case RecorderMenuSymbol::paused: return "zelvornic-status-paused";
    }
    return "zelvornic-status-paused";
}

namespace {

RecorderMenuSymbol symbolFor(const RecorderMenuCaptureState& capture, const std::optional<std::string>& feedback) {
    if (feedback == RecorderMenuPresentation::needsAttentionFeedback) return RecorderMenuSymbol::needsAttention;
    // Words other than the attention one affect the symbol only while recording; a paused recorder
    // with "Saved" keeps the paused symbol.
    if (capture.isRecording) return feedback ? RecorderMenuSymbol::confirmed : RecorderMenuSymbol::rewinding;
    if (capture.desiredRecording) return RecorderMenuSymbol::resuming;
    return RecorderMenuSymbol::paused;
}

} // namespace

RecorderMenuPresentation RecorderMenuPresentation::make(const RecorderMenuCaptureState& capture,
                                                        const std::optional<std::string>& feedback) {
    // While recording, the status line's changing seconds are not read out.
    const std::string status = capture.phase == CapturePhase::recording ? "Rewind running" : capture.status;
    // Feedback is spoken first: "Saved" in the recording phase gives "Saved. Rewind running".
    return {symbolFor(capture, feedback), feedback, feedback ? *feedback + ". " + status : status};
}

} // namespace zelvor
