/*
 * Merges the two kinds of snapshot into one presentation, rebuilt on each capture update but on a
 * hosted update only when the feedback word differs.
 */
#include "ZelvorApp/Menu/RecorderMenuModel.hpp"

namespace zelvor {

void RecorderMenuModel::updateCapture(RecorderMenuCaptureState capture) {
    capture_ = std::move(capture);
    present();
}

void RecorderMenuModel::updateHosted(const RecorderMenuHostedState& hosted) {
    std::optional<std::string> feedback = hosted.feedback();
    // Testing the outer optional first lets the first snapshot through even when it yields no
    // word.
    if (feedback_ && *feedback_ == feedback) return;
    feedback_ = std::move(feedback);
    present();
}

void RecorderMenuModel::present() {
    if (!capture_ || !feedback_) return;
    RecorderMenuPresentation next = RecorderMenuPresentation::make(*capture_, *feedback_);
    if (next != presentation_.value()) presentation_ = std::move(next);
}

} // namespace zelvor
