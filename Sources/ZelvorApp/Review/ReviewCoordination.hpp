#pragma once
#include "ZelvorApp/Review/CaptureReview.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <memory>

namespace zelvor {

class AppState;

// The application state's side of the review panel: at most one clip under
// review, opening and closing it, and its submission into a local report run
// or a hosted report.
//
// Main executor only. Results meant for a review are applied only while it is
// still captureReview (same CaptureReview::id()), so a late result for a
// closed or replaced review changes nothing.
class ReviewCoordination {
public:
    explicit ReviewCoordination(AppState& state) : state_(state) {}
    ReviewCoordination(const ReviewCoordination&) = delete;
    ReviewCoordination& operator=(const ReviewCoordination&) = delete;

    // The review the panel shows; null when none.
    Published<std::shared_ptr<CaptureReview>> captureReview;
    // The running submission; empty when none.
    Published<Task<>> captureReviewTask;

    // Whether `review` is the current one.
    bool isCurrent(const CaptureReview& review) const {
        return captureReview.value() && captureReview.value()->id() == review.id();
    }

private:
    [[maybe_unused]] AppState& state_;
};

} // namespace zelvor
