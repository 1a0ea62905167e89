#include "ZelvorApp/Review/CaptureReviewProgressMenu.hpp"

#include <utility>

namespace zelvor {

CaptureReviewProgressMenu::CaptureReviewProgressMenu(const CaptureReview& review, std::function<void()> showProgress,
                                                     std::function<void()> changed)
    : review_(review), showProgress_(std::move(showProgress)), changed_(std::move(changed)) {
    // Both fields announce their current value on subscribing; the menu only
    // needs to hear of later changes, and one notice each is harmless.
    submitting_ = review_.submitting().subscribe([this](bool) {
        if (changed_) changed_();
    });
    progress_ = review_.progress().subscribe([this](const std::string&) {
        if (changed_) changed_();
    });
}

std::optional<CaptureReviewProgressMenu::Content> CaptureReviewProgressMenu::content() const {
    if (!review_.submitting().value()) return std::nullopt;
    return Content{review_.progress().value()};
}

void CaptureReviewProgressMenu::showProgress() const {
    if (showProgress_) showProgress_();
}

} // namespace zelvor
