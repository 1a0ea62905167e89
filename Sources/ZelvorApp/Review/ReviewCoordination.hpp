#pragma once
#include "ZelvorApp/Review/CaptureReview.hpp"
#include "ZelvorApp/Review/CaptureReviewSubmission.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <memory>
#include <optional>
#include <string>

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

    // Every operation that takes a review does nothing unless it is the current one.

    // Opens the clip for review with its draft restored, or its hosted report
    // when it has one.
    void reviewCapture(const SavedCapture& capture);
    // The clip whose unfinished review the menu offers to continue.
    std::optional<SavedCapture> resumableReviewCapture() const;
    // Closes the panel keeping the draft; a submission goes on.
    void dismissCaptureReview(const CaptureReview& review);
    // Prepares the selection, then starts the local report engine or the
    // hosted report; returns at once.
    void submitCaptureReview(const CaptureReview& review, CaptureReviewSubmission action);
    // Ends the review and closes the panel, optionally selecting its clip.
    void finishCaptureReview(const CaptureReview& review, bool selectCapture);
    // Ends a hosted review once its report exists, unless the reopened panel
    // keeps showing the finished report.
    void completeHostedCaptureReview(const CaptureReview& review, const SavedCapture& capture);

    // What became of a review's draft before the review is left.
    enum class DraftKept {
        saved,
        // The clip's folder is gone: there is nowhere to keep a draft, and
        // nothing holds the review open.
        clipGone,
        // The folder refused it; the review's error says why.
        refused,
    };
    // Saves the review's draft before a way out of it; the commands that
    // leave a review (another clip, dismissing, a new capture, quitting) go
    // on unless it is refused.
    DraftKept keepDraft(CaptureReview& review);

    static constexpr const char* busyReviewNotice = "Finish creating this report before opening another clip.";
    static constexpr const char* draftFailurePrefix = "Could not keep your context: ";
    static constexpr const char* preparingProgress = "Preparing selected video…";
    static constexpr const char* openingReportProgress = "Opening your report…";
    static constexpr const char* creatingReportProgress = "Creating your report…";
    static constexpr const char* engineDidNotStart = "The report could not be started. Your clip and note are saved.";

private:
    // What a submission keeps from the moment of the submit.
    struct Submission {
        SavedCapture capture;
        double start = 0;
        double end = 0;
        std::string context;
        std::shared_ptr<CaptureReview> review;
        Uuid revision = Uuid(Uuid::Bytes{});
        CaptureReviewSubmission action = CaptureReviewSubmission::openReport;
        double started = 0; // on the main executor's clock
    };

    static Task<> runSubmission(std::weak_ptr<AppState*> lifetime, Submission submission);
    void submitLocally(const Submission& submission);
    void submitHosted(const Submission& submission);
    void submissionFailed(const Submission& submission, std::exception_ptr error);
    bool hostedTaskRunning(const std::string& captureID) const;

    AppState& state_;
};

} // namespace zelvor
