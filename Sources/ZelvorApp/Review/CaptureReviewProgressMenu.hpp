#pragma once
#include "ZelvorApp/Review/CaptureReview.hpp"
#include "ZelvorPlatform/Async/Published.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zelvor {

// The menu entry that follows a review while it is submitted: the progress
// sentence as it stands and a command that brings the review back. It has no
// content while the review is not submitting. Confined to the main executor,
// like the review it follows; `changed` runs after every change the menu must
// show.
class CaptureReviewProgressMenu {
public:
    static constexpr const char* showProgressTitle = "Show progress…";

    struct Content {
        std::string progress; // shown verbatim, never looked up for translation
        std::string command = showProgressTitle;
        friend bool operator==(const Content&, const Content&) = default;
    };

    CaptureReviewProgressMenu(const CaptureReview& review, std::function<void()> showProgress,
                              std::function<void()> changed = {});
    CaptureReviewProgressMenu(const CaptureReviewProgressMenu&) = delete;
    CaptureReviewProgressMenu& operator=(const CaptureReviewProgressMenu&) = delete;

    // Nothing while the review is not submitting.
    std::optional<Content> content() const;
    // The entry's command.
    void showProgress() const;

private:
    const CaptureReview& review_;
    std::function<void()> showProgress_;
    std::function<void()> changed_;
    Subscription submitting_;
    Subscription progress_;
};

} // namespace zelvor
