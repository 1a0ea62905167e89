/*
 * Checks the progress menu that mirrors a review's submission: it has content only while the
 * review is submitting, and then holds the review's progress sentence and a command. The menu
 * reads the review it was given, calls one callback for the command and may call another whenever
 * its content changes.
 */
#include "ZelvorApp/Review/CaptureReviewProgressMenu.hpp"
#include "ZelvorApp/ReviewFixture.hpp"

#include <string>

namespace zelvor::testing {
namespace {

using ProgressMenuTest = ReviewFixture;
using Content = CaptureReviewProgressMenu::Content;

TEST_F(ProgressMenuTest, IsEmptyWhileTheReviewIsNotSubmittingWhateverItsProgressSays) {
    const auto review = makeReview();
    // Progress is set but submitting is not: the flag alone decides whether there is content.
    review->setProgress("Uploading your saved video…");
    const CaptureReviewProgressMenu menu(*review, [] {});
    EXPECT_EQ(menu.content(), std::nullopt);
}

TEST_F(ProgressMenuTest, ShowsTheProgressSentenceUnchangedAndTheShowProgressCommand) {
    const auto review = makeReview();
    review->setSubmitting(true);
    review->setProgress("Uploading your saved video…");
    const CaptureReviewProgressMenu menu(*review, [] {});
    EXPECT_EQ(menu.content(), (Content{"Uploading your saved video…", "Show progress…"}));
}

// A sentence that reads like a translation key is still shown as it is.
TEST_F(ProgressMenuTest, ShowsASentenceThatLooksLikeAKeyVerbatim) {
    const auto review = makeReview();
    review->setSubmitting(true);
    review->setProgress("review.progress.uploading");
    const CaptureReviewProgressMenu menu(*review, [] {});
    ASSERT_TRUE(menu.content());
    EXPECT_EQ(menu.content()->progress, "review.progress.uploading");
}

TEST_F(ProgressMenuTest, FollowsTheReviewAsItsSubmissionStartsMovesOnAndEnds) {
    const auto review = makeReview();
    int changes = 0;
    const CaptureReviewProgressMenu menu(*review, [] {}, [&] { ++changes; });
    // Taken after construction, so any notice given while the menu is built does not count.
    const int initial = changes;

    review->setSubmitting(true);
    review->setProgress("Creating your report…");
    // Leaves the command at Content's default, which has to match the menu's for the two to be
    // equal.
    EXPECT_EQ(menu.content(), (Content{"Creating your report…"}));
    review->setProgress("Writing your report…");
    EXPECT_EQ(menu.content(), (Content{"Writing your report…"}));
    review->setSubmitting(false);
    EXPECT_EQ(menu.content(), std::nullopt);
    // The four are submitting on, two sentences, and submitting off.
    EXPECT_EQ(changes - initial, 4) << "one notice for every change the menu shows";
}

TEST_F(ProgressMenuTest, TheCommandCallsTheSuppliedAction) {
    const auto review = makeReview();
    int shown = 0;
    const CaptureReviewProgressMenu menu(*review, [&] { ++shown; });
    menu.showProgress();
    EXPECT_EQ(shown, 1);
}

} // namespace
} // namespace zelvor::testing
