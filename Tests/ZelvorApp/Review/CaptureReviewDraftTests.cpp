/*
 * Checks when a clip's note and trim are written to its folder and when they must not be. A change
 * that differs from the last saved draft schedules a save 0.6 seconds later, on a queue the tests
 * advance by hand, while saveDraft writes at once and throws on failure. Some tests save first and
 * delete the file, so that any later write shows as the file's return. The closing tests cover
 * decoding and comparing drafts.
 */
#include "ZelvorApp/ReviewFixture.hpp"

namespace zelvor::testing {
namespace {

using DraftTest = ReviewFixture;

// Loading with false schedules a save although nothing was typed: an empty note and the whole
// clip, 0 to 3 seconds. Nothing exists at 0.59 s; at 0.61 s both files do.
TEST_F(DraftTest, AJustCapturedClipGetsADraftSixTenthsOfASecondAfterItsLoad) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    EXPECT_TRUE(review->draftSaving().value());
    queue_.advance(0.59);
    EXPECT_FALSE(fileText(capture.directory / "review-draft.json"));
    queue_.advance(0.02);
    const auto draft = ReviewDraft::decode(*fileText(capture.directory / "review-draft.json"));
    ASSERT_TRUE(draft);
    EXPECT_EQ(*draft, (ReviewDraft{"", 0, 3.0}));
    EXPECT_EQ(fileText(capture.directory / "intent.txt"), "");
    EXPECT_FALSE(review->draftSaving().value());
    EXPECT_EQ(review->draftSaveLabel(), "Note and trim saved on this computer");
    EXPECT_TRUE(review->capture().value()->reviewDraftModifiedAt);
}

// Each change restarts the delay. The third comes 0.6 s after the first, when a timer left running
// would have written T. Another 0.59 s later there is still no file, and 0.02 s more brings the
// last text.
TEST_F(DraftTest, ThreeQuickChangesWriteBothFilesOnceAfterTheLast) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    review->saveDraft();
    fs::remove(capture.directory / "review-draft.json");
    review->setContext("T");
    queue_.advance(0.3);
    review->setContext("Th");
    queue_.advance(0.3);
    review->setContext("The menu");
    queue_.advance(0.59);
    EXPECT_FALSE(fileText(capture.directory / "review-draft.json"));
    queue_.advance(0.02);
    EXPECT_EQ(ReviewDraft::decode(*fileText(capture.directory / "review-draft.json")),
              (ReviewDraft{"The menu", 0, 3.0}));
    EXPECT_EQ(fileText(capture.directory / "intent.txt"), "The menu");
}

// The saved draft holds an empty note, so returning to it leaves nothing to save and the pending
// save is cancelled.
TEST_F(DraftTest, AChangeUndoneBeforeTheDelayWritesNothing) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    review->saveDraft();
    fs::remove(capture.directory / "review-draft.json");
    review->setContext("x");
    EXPECT_TRUE(review->draftSaving().value());
    review->setContext("");
    EXPECT_FALSE(review->draftSaving().value());
    queue_.advance(2);
    EXPECT_FALSE(fileText(capture.directory / "review-draft.json"));
}

// The explicit save ends the one pending since the load, and start is already 0, so no new one
// begins.
TEST_F(DraftTest, SettingAValueItAlreadyHasSchedulesNothing) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    review->saveDraft();
    review->setStart(0);
    EXPECT_FALSE(review->draftSaving().value());
}

// The timed save has no caller to throw to and leaves its message in draftSaveError. An explicit
// save throws, with a different, more specific text.
TEST_F(DraftTest, AFailedSaveShowsItsTextAndAnExplicitCallerGetsTheError) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    // The folder refuses the draft, even to root: a directory holds its name.
    fs::create_directories(capture.directory / "review-draft.json" / "held");
    review->setContext("lost");
    queue_.advance(1);
    EXPECT_EQ(review->draftSaveError().value(),
              "Your latest note and trim could not be saved. Try Save for later again before closing.");
    EXPECT_FALSE(review->draftSaveLabel());
    try {
        review->saveDraft();
        ADD_FAILURE() << "the save succeeded";
    } catch (const ReviewDraftError& failure) {
        EXPECT_EQ(failure.kind(), ReviewDraftError::Kind::notWritten);
        EXPECT_STREQ(failure.what(), "The note and trim could not be written to this clip's folder.");
    }
}

TEST_F(DraftTest, ASaveIntoAClipFolderThatIsGoneSaysTheClipIsGone) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    removeTree(capture.directory);
    review->setContext("lost");
    queue_.advance(1);
    EXPECT_EQ(review->draftSaveError().value(), std::string(ReviewDraftError::clipGoneSentence));
    try {
        review->saveDraft();
        ADD_FAILURE() << "the save succeeded";
    } catch (const ReviewDraftError& failure) {
        EXPECT_EQ(failure.kind(), ReviewDraftError::Kind::clipGone);
    }
    // A save must not recreate the folder, or a removed clip would come back as a folder holding
    // just a draft.
    EXPECT_FALSE(fs::exists(capture.directory));
}

// The save is refused before the good file is touched, so the earlier draft survives.
TEST_F(DraftTest, ADraftWithATimeThatIsNotANumberIsNeverWritten) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    review->saveDraft();
    const auto before = fileText(capture.directory / "review-draft.json");
    review->setStart(std::nan(""));
    EXPECT_ANY_THROW(review->saveDraft());
    EXPECT_EQ(fileText(capture.directory / "review-draft.json"), before);
    EXPECT_TRUE(review->draftSaveError().value());
}

// A prepared selection holds back the timed save even when the note changes. The explicit save
// takes the changed note together with the prepared times, 0.5 and 2.5.
TEST_F(DraftTest, NoAutomaticSaveWhilePreparedButAnExplicitOneWrites) {
    const auto capture = makeClip();
    Preparation::prepare(capture.directory, 0.5, 2.5, "prepared note");
    auto review = loaded(capture, true);
    review->setContext("changed");
    EXPECT_FALSE(review->draftSaving().value());
    queue_.advance(1);
    EXPECT_FALSE(fileText(capture.directory / "review-draft.json"));
    review->saveDraft();
    EXPECT_EQ(ReviewDraft::decode(*fileText(capture.directory / "review-draft.json")),
              (ReviewDraft{"changed", 0.5, 2.5}));
}

TEST_F(DraftTest, AnExplicitSaveDuringARequiredRestorationWritesNothing) {
    const auto capture = makeClip();
    writeDraft(capture, R"({"context":"kept","start":0,"end":2})");
    auto review = makeReview();
    // The queue has not run, so the stored draft is still unread. Writing now would replace it
    // with values that were not restored; saveDraft returns without an error instead.
    review->load(savedCapture(capture), true);
    EXPECT_NO_THROW(review->saveDraft());
    EXPECT_EQ(fileText(capture.directory / "review-draft.json"), R"({"context":"kept","start":0,"end":2})");
    queue_.runUntilIdle();
    EXPECT_EQ(review->context().value(), "kept");
}

TEST_F(DraftTest, ASaveScheduledForOneClipNeverWritesIntoAnother) {
    const auto first = makeClip();
    const auto second = makeClip();
    auto review = loaded(first, false);
    review->setContext("for the first");
    SavedCapture other = savedCapture(second);
    // The pending save holds the first clip's note, so switching clips must not redirect it to the
    // second folder.
    review->setCapture(other);
    queue_.advance(1);
    EXPECT_FALSE(fileText(second.directory / "review-draft.json"));
}

// The load leaves a save pending, which dispose has to cancel.
TEST_F(DraftTest, DisposeTwiceIsHarmlessAndNoDebouncedSaveRunsAfterIt) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    review->dispose();
    review->dispose();
    queue_.advance(2);
    EXPECT_FALSE(fileText(capture.directory / "review-draft.json"));
    EXPECT_FALSE(review->player().value());
    EXPECT_FALSE(review->draftSaving().value());
}

// Unknown keys are ignored, but a missing key, a number given as text, an array or invalid JSON
// yields no draft at all.
TEST(ReviewDraftTest, DecodesOnlyAnObjectWithItsThreeTypedKeys) {
    EXPECT_EQ(ReviewDraft::decode(R"({"context":"n","start":1,"end":2,"other":true})"), (ReviewDraft{"n", 1, 2}));
    EXPECT_FALSE(ReviewDraft::decode(R"({"context":"n","start":"1","end":2})"));
    EXPECT_FALSE(ReviewDraft::decode(R"({"context":"n","start":1})"));
    EXPECT_FALSE(ReviewDraft::decode(R"([1,2,3])"));
    EXPECT_FALSE(ReviewDraft::decode("not json"));
}

// One é is a single code point and the other an e with a combining accent; they count as the same
// note. NaN is unequal even to itself, so two such drafts differ.
TEST(ReviewDraftTest, NotesCompareByCanonicalEquivalence) {
    EXPECT_EQ((ReviewDraft{"caf\u00e9", 0, 1}), (ReviewDraft{"cafe\u0301", 0, 1}));
    EXPECT_NE((ReviewDraft{"a", std::nan(""), 1}), (ReviewDraft{"a", std::nan(""), 1}));
}

} // namespace
} // namespace zelvor::testing
