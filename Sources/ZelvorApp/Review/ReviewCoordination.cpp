/*
 * Takes a clip's review from opening through submission to closing, one review at a time:
 * captureReview holds the open one and captureReviewTask the submission under way. The note and
 * selection are saved as a draft before a review is submitted, dismissed or replaced. A submission
 * then prepares its files off the main executor and continues with the hosted service or the local
 * engine. Code that resumes after a wait or runs as a callback finds the application state again
 * through its lifetime, since the state may have gone in the meantime.
 */
#include "ZelvorApp/Review/ReviewCoordination.hpp"

#include "ZelvorApp/Integration/ReportBrowser.hpp"
#include "ZelvorApp/Review/BackgroundFileWork.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"
#include "ZelvorReportInput/PreparationCancellation.hpp"
#include "ZelvorPlatform/Base/FailureText.hpp"

#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

namespace zelvor {

namespace {

constexpr std::string_view kPreparationFailure = "The report could not be prepared. Your clip and note are saved.";

// The window callbacks may be unset, and calling an empty std::function throws.
void call(const std::function<void()>& callback) {
    if (callback) callback();
}

// Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null, which
// holds because runSubmission reports a failure only after catching one. Both the task's own
// cancellation and the preparation's count.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const PreparationCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// A refused draft leaves its reason in the review's error. A clip that is gone sets no message,
// because the callers differ: dismissing and replacing go on and close the review, while
// submitting stops and reports it.
ReviewCoordination::DraftKept ReviewCoordination::keepDraft(CaptureReview& review) {
    try {
        review.saveDraft();
        return DraftKept::saved;
    } catch (const ReviewDraftError& failure) {
        if (failure.kind() == ReviewDraftError::Kind::clipGone) return DraftKept::clipGone;
        review.setError(draftFailurePrefix + std::string(failure.what()));
    } catch (const std::exception&) {
        review.setError(draftFailurePrefix + std::string(CaptureReview::draftSaveFailure));
    }
    return DraftKept::refused;
}

bool ReviewCoordination::hostedTaskRunning(const std::string& captureID) const {
    return state_.hosted().hostedTasks.count(captureID) != 0;
}

// --- opening and closing ---

void ReviewCoordination::reviewCapture(const SavedCapture& capture) {
    AppState& state = state_;
    // A clip that already has a hosted link opens its report instead of a review.
    if (state.hosted().hostedLinks.value().count(capture.id())) {
        state.services().openHostedReport(capture);
        return;
    }
    // The open review gives way only if it is for another clip, is not submitting and its draft
    // was not refused. In the other cases it is brought back to the front and the requested clip
    // is not opened.
    if (const std::shared_ptr<CaptureReview> open = captureReview.value()) {
        if (open->capture().value() && open->capture().value()->id() == capture.id()) {
            call(state.openCaptureReview);
            return;
        }
        if (open->submitting().value()) {
            open->setNotice(std::string(busyReviewNotice));
            call(state.openCaptureReview);
            return;
        }
        if (keepDraft(*open) == DraftKept::refused) {
            call(state.openCaptureReview);
            return;
        }
        finishCaptureReview(*open, false);
    }
    const std::shared_ptr<CaptureReview> review = state.makeReview();
    captureReview = review;
    review->load(capture, true);
    call(state.openCaptureReview);
}

void ReviewCoordination::finishCaptureReview(const CaptureReview& review, bool selectCapture) {
    if (!isCurrent(review)) return;
    AppState& state = state_;
    // This copy keeps the review alive once captureReview is cleared. The parameter may refer to
    // the same object, so the code below uses the copy.
    const std::shared_ptr<CaptureReview> finished = captureReview.value();
    state.services().cacheReviewDraft(*finished);
    finished->dispose();
    // Cleared before the callback runs, so code reached from closeCaptureReview finds no open
    // review.
    captureReview = nullptr;
    call(state.closeCaptureReview);
    state.services().refreshCaptures();
    if (selectCapture && finished->capture().value()) state.services().select(finished->capture().value()->id());
}

void ReviewCoordination::dismissCaptureReview(const CaptureReview& review) {
    if (!isCurrent(review)) return;
    AppState& state = state_;
    const std::shared_ptr<CaptureReview> current = captureReview.value();
    const DraftKept kept = keepDraft(*current);
    // The panel stays open so the user can see the error that keepDraft set and the unsaved note
    // is not lost.
    if (kept == DraftKept::refused) return;
    if (current->submitting().value()) {
        // The submission goes on; only the panel closes.
        current->setProgressWasReopened(false);
        current->pause();
        call(state.closeCaptureReview);
    } else {
        // A clip that is gone has nothing left to show in the editor.
        finishCaptureReview(*current, kept == DraftKept::saved);
    }
    state.desktop().windows.hide();
}

std::optional<SavedCapture> ReviewCoordination::resumableReviewCapture() const {
    // Nothing is offered while a submission task is held, which is why runSubmission must reset
    // captureReviewTask on its way out.
    if (captureReviewTask.value()) return std::nullopt;
    const auto& links = state_.hosted().hostedLinks.value();
    const std::shared_ptr<CaptureReview>& open = captureReview.value();
    if (!open) {
        std::set<std::string> linked;
        for (const auto& [id, link] : links) linked.insert(id);
        return state_.services().latestReviewDraft(linked);
    }
    const auto& clip = open->capture().value();
    // An open review's clip can be resumed when it is saved, not being submitted, and has neither
    // a report nor a hosted link.
    if (open->submitting().value() || !clip || clip->hasReport || links.count(clip->id())) return std::nullopt;
    return clip;
}

// --- submitting ---

void ReviewCoordination::submitCaptureReview(const CaptureReview& review, CaptureReviewSubmission action) {
    if (!isCurrent(review)) return;
    AppState& state = state_;
    const std::shared_ptr<CaptureReview> current = captureReview.value();
    if (!current->canSubmit() || !current->capture().value()) return;
    const bool hosted = state.hostedConfiguration().has_value();
    // Leaves before the review is touched: after signing in, the note and selection are as they
    // were.
    if (hosted && !state.hosted().hostedSignedIn.value()) {
        state.services().signInToService(false);
        return;
    }
    // Saved before anything can fail, so the preparation failure text may tell the user that clip
    // and note are saved.
    switch (keepDraft(*current)) {
    case DraftKept::saved:
        break;
    case DraftKept::clipGone:
        current->setError(std::string(ReviewDraftError::clipGoneSentence));
        return;
    case DraftKept::refused:
        return;
    }

    // Set before the task starts. From here reviewCapture will not replace this review, and
    // dismissing it closes the panel without ending the submission.
    current->setSubmitting(true);
    current->setError(std::nullopt);
    current->pause();
    current->setProgressWasReopened(false);
    current->setProgress(preparingProgress);
    const SavedCapture capture = *current->capture().value();
    if (hosted) {
        auto jobs = state.hosted().hostedJobs.value();
        jobs[capture.id()] = preparingProgress;
        state.hosted().hostedJobs = std::move(jobs);
    }
    // A quiet submission puts the panel away at once and the task carries on without it.
    if (action == CaptureReviewSubmission::quiet) {
        call(state.closeCaptureReview);
        state.desktop().windows.hide();
    }

    // A snapshot of the clip, range and note as submitted, so later changes to the review do not
    // reach this submission. The session revision is compared again before the upload starts.
    Submission submission{capture,
                          current->start().value(),
                          current->end().value(),
                          current->context().value(),
                          current,
                          state.hosted().hostedSessionRevision,
                          action,
                          state.main().now()};
    // Captures the lifetime rather than this, because the task can outlast the application state.
    captureReviewTask = spawn(state.main(), [lifetime = state.lifetime(), submission = std::move(submission)] {
        return runSubmission(lifetime, submission);
    });
}

// Arguments are taken by value so that the coroutine owns them across the wait. The submit methods
// report failure by throwing; the catch below gathers that together with preparation errors and
// cancellation.
Task<> ReviewCoordination::runSubmission(std::weak_ptr<AppState*> lifetime, Submission submission) {
    AppState* state = AppState::alive(lifetime);
    if (!state) co_return;
    std::exception_ptr error;
    try {
        // Off the main executor; a cancelled submission stops the preparation.
        const auto cancellation = currentCancellation();
        auto preparing = BackgroundFileWork::run(
            state->fileWork(), [directory = submission.capture.directory, start = submission.start,
                                end = submission.end, context = submission.context, cancellation] {
                // The preparation polls this callback from the background work. Without a
                // cancellation object it reads as not cancelled.
                return CaptureReviewPreparation::prepare(directory, start, end, context,
                                                         [cancellation] { return cancellation && cancellation->isCancelled(); });
            });
        co_await preparing;
        // The pointer from before the wait may be stale and must not be used until it has been
        // looked up again.
        state = AppState::alive(lifetime);
        if (!state) co_return;
        // Marked before the cancellation check: files that are ready stay known as prepared even
        // if the submission was cancelled meanwhile, and the panel can then offer a retry.
        submission.review->setPrepared(true);
        checkCancellation();
        ReviewCoordination& reviews = state->review();
        // If another review has taken over, or none is open, the submission ends without an error.
        // This return skips the reset at the end, so the task is cleared here.
        if (!reviews.isCurrent(*submission.review)) {
            reviews.captureReviewTask = Task<>();
            co_return;
        }
        if (state->hostedConfiguration())
            reviews.submitHosted(submission);
        else
            reviews.submitLocally(submission);
    } catch (...) {
        // Kept past the handler so that the failure is dealt with after the state has been looked
        // up once more.
        error = std::current_exception();
    }
    state = AppState::alive(lifetime);
    if (!state) co_return;
    if (error) state->review().submissionFailed(submission, error);
    state->review().captureReviewTask = Task<>();
}

void ReviewCoordination::submitLocally(const Submission& submission) {
    AppState& state = state_;
    // busy is tested first, so a busy application does not have its selection changed.
    if (state.busy() || !state.services().select(submission.capture.id()))
        throw CaptureReviewUIError(CaptureReviewUIError::Kind::reportBusy);
    state.editing().intent = submission.context;
    // Any mode other than local runs as cloud.
    state.services().generate(state.processingMode().value() == ProcessingMode::local ? ProcessingMode::local
                                                                                     : ProcessingMode::cloud);
    // An engine that did not start is a failure, with the engine's own reason.
    if (!state.editing().generating.value())
        throw std::runtime_error(state.error.value().value_or(
            state.editing().saveError.value().value_or(engineDidNotStart)));
    // Reached only once the engine is generating; the throws above leave the review open for
    // submissionFailed to show the reason.
    finishCaptureReview(*submission.review, true);
    if (submission.action == CaptureReviewSubmission::openReport) state.showWindow();
    state.services().recordReliability(NativeReliabilityEvent::reviewSubmitSubmitted, submission.started,
                                       submission.revision);
}

void ReviewCoordination::submitHosted(const Submission& submission) {
    AppState& state = state_;
    // The session may have changed during the preparation. Comparing with the revision taken at
    // submit keeps the clip from being uploaded under a different one.
    if (state.hosted().hostedSessionRevision != submission.revision)
        throw CaptureReviewUIError(CaptureReviewUIError::Kind::accountChanged);
    const bool opening = submission.action == CaptureReviewSubmission::openReport;
    submission.review->setProgress(opening ? openingReportProgress : creatingReportProgress);

    const std::string id = submission.capture.id();
    const auto& links = state.hosted().hostedLinks.value();
    // The clip already has a link and its task is still running, so no second upload is started.
    // The review completes as it would after a fresh start.
    if (const auto link = links.find(id); link != links.end() && hostedTaskRunning(id)) {
        if (opening) ReportBrowser::open(link->second.reportURL);
        completeHostedCaptureReview(*submission.review, submission.capture);
        state.services().recordReliability(NativeReliabilityEvent::reviewSubmitSubmitted, submission.started,
                                           submission.revision);
        return;
    }

    const std::weak_ptr<CaptureReview> weakReview = submission.review;
    // May run after runSubmission has returned, so it relies on nothing but its captures.
    auto onCreated = [lifetime = state.lifetime(), weakReview, submission] {
        AppState* current = AppState::alive(lifetime);
        if (!current) return;
        current->services().recordReliability(NativeReliabilityEvent::reviewSubmitSubmitted, submission.started,
                                              submission.revision);
        if (const auto review = weakReview.lock()) current->review().completeHostedCaptureReview(*review, submission.capture);
    };
    auto onFailure = [lifetime = state.lifetime(), weakReview, submission](const std::string& message) {
        AppState* current = AppState::alive(lifetime);
        if (!current) return;
        // Recorded before the review is looked up, so the failure counts even when the review is
        // gone.
        current->services().recordReliability(NativeReliabilityEvent::reviewSubmitFailed, submission.started,
                                              submission.revision);
        const auto review = weakReview.lock();
        if (!review) return;
        review->setSubmitting(false);
        review->setError(message);
        review->refreshPreparedRevisionState();
        HostedWorkflow& hosted = current->hosted();
        // The job text is replaced only within the session that submitted and while no task runs
        // for the clip. A late failure thus cannot overwrite the text of a newer session or of a
        // running upload.
        if (current->hostedConfiguration() && hosted.hostedSessionRevision == submission.revision &&
            !current->review().hostedTaskRunning(submission.capture.id())) {
            auto jobs = hosted.hostedJobs.value();
            jobs[submission.capture.id()] = message;
            hosted.hostedJobs = std::move(jobs);
            current->services().recordHostedFailure(submission.capture, StateServices::Stage::upload);
        }
    };
    // Returns with the review still marked as submitting. The callbacks settle it: onFailure
    // clears the mark and shows the message, onCreated completes the review.
    state.services().startHostedReport(submission.capture, opening, std::move(onCreated), std::move(onFailure));
}

// Handles what runSubmission caught, while failures after the hosted start go through onFailure.
// Both make the review editable from the same steps: submitting off, the error set, the revision
// state refreshed.
void ReviewCoordination::submissionFailed(const Submission& submission, std::exception_ptr error) {
    AppState& state = state_;
    const bool cancelled = isCancellation(error);
    const std::string description = failureDescription(error, kPreparationFailure);
    state.services().recordReliability(cancelled ? NativeReliabilityEvent::reviewSubmitCancelled
                                                 : NativeReliabilityEvent::reviewSubmitFailed,
                                       submission.started, submission.revision);
    submission.review->setSubmitting(false);
    submission.review->setError(description);
    submission.review->refreshPreparedRevisionState();
    HostedWorkflow& hosted = state.hosted();
    // A cancellation is not recorded as a hosted failure and leaves the clip's job text alone.
    if (state.hostedConfiguration() && hosted.hostedSessionRevision == submission.revision && !cancelled &&
        !hostedTaskRunning(submission.capture.id())) {
        auto jobs = hosted.hostedJobs.value();
        jobs[submission.capture.id()] = description;
        hosted.hostedJobs = std::move(jobs);
        state.services().recordHostedFailure(submission.capture, StateServices::Stage::upload);
    }
}

void ReviewCoordination::completeHostedCaptureReview(const CaptureReview& review, const SavedCapture& capture) {
    if (!isCurrent(review)) return;
    const std::shared_ptr<CaptureReview> current = captureReview.value();
    const auto& links = state_.hosted().hostedLinks.value();
    // When the review retains its progress for this report's address it stays open; otherwise it
    // is finished without selecting the clip.
    if (const auto link = links.find(capture.id());
        link != links.end() && current->retainSubmittedProgress(link->second.reportURL))
        return;
    finishCaptureReview(*current, false);
}

} // namespace zelvor
