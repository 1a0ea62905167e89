/*
 * Checks what may still change once a selection has been prepared or submitted. A prepared
 * selection can be taken back for editing until a submission has started, which the review learns
 * from files in the capture's directory. After submission, a review that was reopened meanwhile
 * keeps the report's address and can hand it to an opener. Edits and opening are asynchronous, so
 * the tests run the queue before they check the outcome.
 */
#include "ZelvorApp/ReviewFixture.hpp"

namespace zelvor::testing {
namespace {

using RevisionTest = ReviewFixture;

TEST_F(RevisionTest, AnUnsentPreparedSelectionCanBeReopenedForEditing) {
    const auto capture = makeClip();
    Preparation::prepare(capture.directory, 0.5, 2.5, "prepared note");
    auto review = loaded(capture, true);
    review->editPreparedSelection();
    // Submitting is set at once, before the queue runs, so the review is already busy while the
    // files are being changed.
    EXPECT_TRUE(review->submitting().value());
    EXPECT_EQ(review->progress().value(), "Opening your saved clip…");
    queue_.runUntilIdle();
    EXPECT_FALSE(review->prepared().value());
    EXPECT_FALSE(review->canRevisePrepared().value());
    EXPECT_FALSE(review->submitting().value());
    EXPECT_EQ(review->progress().value(), "");
    EXPECT_EQ(review->notice().value(), "Adjust your clip or note, then create your report.");
    // Taking the selection back removes the report input from disk and returns its note to the
    // editable context.
    EXPECT_FALSE(fs::exists(capture.reportInput()));
    EXPECT_EQ(review->context().value(), "prepared note");
    EXPECT_TRUE(review->canEditDraft());
}

TEST_F(RevisionTest, ASelectionWhoseSubmissionStartedCannotBeRevised) {
    const auto capture = makeClip();
    Preparation::prepare(capture.directory, 0.5, 2.5, "prepared note");
    auto review = loaded(capture, true);
    // Written after the load, so the review cannot know of it yet; the refresh below is what picks
    // it up.
    writeFile(capture.directory / "hosted-submission-started.json", "{}");
    review->refreshPreparedRevisionState();
    queue_.runUntilIdle();
    EXPECT_FALSE(review->canRevisePrepared().value());
    // Editing is tried although the review already says it cannot be revised. It must refuse with
    // a message, end the submitting state and leave the report input in place.
    review->editPreparedSelection();
    queue_.runUntilIdle();
    EXPECT_TRUE(review->prepared().value());
    EXPECT_EQ(review->error().value(), std::string(CaptureReviewError::message(ReviewKind::alreadyPrepared)));
    EXPECT_FALSE(review->submitting().value());
    EXPECT_TRUE(fs::exists(capture.reportInput()));
}

TEST_F(RevisionTest, ACaptureWithoutAPreparedSelectionCannotBeRevised) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    review->refreshPreparedRevisionState();
    queue_.runUntilIdle();
    EXPECT_FALSE(review->canRevisePrepared().value());
}

TEST_F(RevisionTest, EditingWhileSubmittingDoesNothing) {
    const auto capture = makeClip();
    Preparation::prepare(capture.directory, 0.5, 2.5, "prepared note");
    auto review = loaded(capture, true);
    review->setSubmitting(true);
    review->setProgress("Preparing selected video…");
    // The call has to return before touching anything: the other submission's sentence survives,
    // where a started edit would have replaced it.
    review->editPreparedSelection();
    queue_.runUntilIdle();
    EXPECT_TRUE(review->prepared().value());
    EXPECT_EQ(review->progress().value(), "Preparing selected video…");
}

TEST_F(RevisionTest, ProgressIsKeptOnlyForAReviewReopenedDuringItsSubmission) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    review->setSubmitting(true);
    review->setProgress("Creating your report…");
    // Without the reopened mark the call returns false and changes nothing, so the submission
    // keeps its state and no address is stored.
    EXPECT_FALSE(review->retainSubmittedProgress("https://reports.example/r/1"));
    EXPECT_TRUE(review->submitting().value());
    EXPECT_FALSE(review->submittedReportURL().value());

    // With the mark set, the same call stores the address, ends submitting and clears the
    // progress. Submitting and editing stay closed, because the report now exists.
    review->setProgressWasReopened(true);
    EXPECT_TRUE(review->retainSubmittedProgress("https://reports.example/r/1"));
    EXPECT_FALSE(review->submitting().value());
    EXPECT_EQ(review->progress().value(), "");
    EXPECT_FALSE(review->canSubmit());
    EXPECT_FALSE(review->canEditDraft());

    std::vector<std::string> opened;
    // The opener is supplied by the caller and receives the stored address; it must be called
    // exactly once.
    const Task<> open = spawn(queue_, [&]() -> Task<> {
        const Task<> opening = review->openSubmittedReport([&](std::string url) -> Task<> {
            opened.push_back(url);
            co_return;
        });
        co_await opening;
    });
    queue_.runUntilIdle();
    EXPECT_EQ(opened, (std::vector<std::string>{"https://reports.example/r/1"}));
}

TEST_F(RevisionTest, OpeningWithoutASubmittedReportCallsNoOpenerAndKeepsTheError) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    // An error from before the call shows that opening without a report does not clear it either.
    review->setError("earlier");
    bool called = false;
    const Task<> open = spawn(queue_, [&]() -> Task<> {
        const Task<> opening = review->openSubmittedReport([&](std::string) -> Task<> {
            called = true;
            co_return;
        });
        co_await opening;
    });
    queue_.runUntilIdle();
    EXPECT_FALSE(called);
    EXPECT_EQ(review->error().value(), "earlier");
}

TEST_F(RevisionTest, AFailedOpenerShowsItsDescription) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    review->setProgressWasReopened(true);
    // Stores an address first; without one the opener would not be called and could not fail.
    review->retainSubmittedProgress("https://reports.example/r/1");
    const Task<> open = spawn(queue_, [&]() -> Task<> {
        const Task<> opening = review->openSubmittedReport([](std::string) -> Task<> {
            throw std::runtime_error("The browser could not be opened.");
            // Not reached, but it makes the lambda a coroutine, so the exception travels through
            // the returned task instead of leaving the call itself.
            co_return;
        });
        co_await opening;
    });
    queue_.runUntilIdle();
    EXPECT_EQ(review->error().value(), "The browser could not be opened.");
}

} // namespace
} // namespace zelvor::testing
