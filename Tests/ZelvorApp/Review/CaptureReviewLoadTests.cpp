/*
 * Checks what a review shows after loading a clip: its duration, player, thumbnail and labels, the
 * note and trim it restores, and whether it can be submitted. Work from a prepared selection comes
 * first, then the draft file, then the older intent.txt. Loads finish on a queue the tests run by
 * hand, so a second load or a dispose can be placed before the first result arrives. Clips last 3
 * seconds unless a test sets another length in durations_ before loading.
 */
#include "ZelvorApp/ReviewFixture.hpp"

namespace zelvor::testing {
namespace {

using LoadTest = ReviewFixture;

// A new review already counts as loading, so its labels make sense before load is called and
// submitting is blocked from the start.
TEST_F(LoadTest, AFreshReviewIsPreparingItsPreviewAndCannotBeSubmitted) {
    auto review = makeReview();
    EXPECT_EQ(review->selectionLabel(), "Preparing preview…");
    EXPECT_FALSE(review->canSubmit());
    EXPECT_EQ(review->progress().value(), "Saving your clip…");
    EXPECT_TRUE(review->loading().value());
}

// The selection starts as the whole clip, with end equal to the duration, so trimming is off and
// the label names one length instead of two.
TEST_F(LoadTest, ALoadedClipHasItsDurationPlayerAndThumbnailAtTheStart) {
    const auto capture = makeClip();
    auto review = loaded(capture, false);
    EXPECT_FALSE(review->loading().value());
    EXPECT_EQ(review->progress().value(), "");
    EXPECT_DOUBLE_EQ(review->duration().value(), 3.0);
    EXPECT_DOUBLE_EQ(review->end().value(), 3.0);
    EXPECT_FALSE(review->trimming().value());
    EXPECT_TRUE(review->player().value());
    ASSERT_TRUE(review->thumbnail().value());
    EXPECT_EQ(review->thumbnail().value()->width, 64); // small clips are not enlarged
    EXPECT_TRUE(shows(*review->thumbnail().value(), 0));
    EXPECT_EQ(review->selectionLabel(), "3-second clip");
    EXPECT_TRUE(review->canSubmit());
    EXPECT_FALSE(review->error().value());
}

TEST_F(LoadTest, AClipShorterThanHalfASecondFailsWithTheMetadataMessage) {
    const auto capture = makeClip();
    // Just under the half second a clip must last. The failed load leaves the duration at 0 and
    // creates no player.
    durations_[capture.directory] = 0.4;
    auto review = loaded(capture, false);
    EXPECT_FALSE(review->loading().value());
    EXPECT_EQ(review->error().value(),
              "Could not preview the saved video: This saved recording's metadata could not be read. The original "
              "video is still on this computer.");
    EXPECT_EQ(review->selectionLabel(), "Clip unavailable");
    EXPECT_DOUBLE_EQ(review->duration().value(), 0);
    EXPECT_FALSE(review->player().value());
}

// The link leads to a playable file in the same folder, so the refusal is about the link itself
// and not the video. rfind with position 0 tests that the message starts with this text.
TEST_F(LoadTest, AClipThatIsALinkIsNotPreviewed) {
    const auto capture = makeClip();
    fs::rename(capture.clipPath(), capture.directory / "real.mp4");
    fs::create_symlink(capture.directory / "real.mp4", capture.clipPath());
    auto review = loaded(capture, false);
    ASSERT_TRUE(review->error().value());
    EXPECT_EQ(review->error().value()->rfind("Could not preview the saved video: ", 0), 0u);
}

struct RestoreCase {
    const char* name;
    const char* draft; // review-draft.json, or null for none
    const char* intent; // intent.txt, or null for none
    const char* note;
    double start;
    double end;
    // True when the restored selection is shorter than the clip; a rejected interval resets it to
    // false.
    bool trimming;
    const char* label;
};
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreTest : public ReviewFixture, public ::testing::WithParamInterface<RestoreCase> {};

// The note and the interval are judged apart. A readable draft keeps its note even if its times do
// not fit, and the selection then falls back to the whole clip. An unreadable draft is dropped
// entirely and intent.txt supplies the note.
TEST_P(RestoreTest, EarlierWorkIsRestoredWhenItFitsTheClip) {
    const auto capture = makeClip();
    durations_[capture.directory] = 30;
    if (GetParam().draft) writeDraft(capture, GetParam().draft);
    if (GetParam().intent) writeFile(capture.directory / "intent.txt", GetParam().intent);
    auto review = loaded(capture, true);
    EXPECT_EQ(review->context().value(), GetParam().note);
    EXPECT_DOUBLE_EQ(review->start().value(), GetParam().start);
    EXPECT_DOUBLE_EQ(review->end().value(), GetParam().end);
    EXPECT_EQ(review->trimming().value(), GetParam().trimming);
    EXPECT_EQ(review->selectionLabel(), GetParam().label);
    EXPECT_FALSE(review->restoringDraft().value());
    EXPECT_FALSE(review->prepared().value());
}

// With a 30-second clip, 0 to 20 fits and its note wins over the older one. 10 to 10.2 lasts only
// 0.2 s and 1 to 31 passes the end, so both give 0 to 30 but keep the note n. A start given as
// text or a missing end makes the draft unreadable.
INSTANTIATE_TEST_SUITE_P(
    Drafts, RestoreTest,
    ::testing::Values(
        RestoreCase{"aTrimmedDraft", R"({"context":"menu froze","start":0,"end":20})", "older", "menu froze", 0, 20,
                    true, "20 of 30 seconds"},
        RestoreCase{"aDraftShorterThanHalfASecond", R"({"context":"n","start":10,"end":10.2})", nullptr, "n", 0, 30,
                    false, "30-second clip"},
        RestoreCase{"aDraftPastTheClipsEnd", R"({"context":"n","start":1,"end":31})", nullptr, "n", 0, 30, false,
                    "30-second clip"},
        RestoreCase{"aDraftWhoseStartIsText", R"({"context":"n","start":"1","end":20})", "the older note",
                    "the older note", 0, 30, false, "30-second clip"},
        RestoreCase{"aDraftWithoutEnd", R"({"context":"n","start":1})", "the older note", "the older note", 0, 30,
                    false, "30-second clip"},
        RestoreCase{"neitherFile", nullptr, nullptr, "", 0, 30, false, "30-second clip"}),
    [](const auto& info) { return std::string(info.param.name); });

// The restored values become the saved state to compare with, so no write is needed until the note
// differs from them.
TEST_F(LoadTest, ARestoredDraftCountsAsSavedUntilSomethingChanges) {
    const auto capture = makeClip();
    durations_[capture.directory] = 30;
    writeDraft(capture, R"({"context":"menu froze","start":0,"end":20})");
    auto review = loaded(capture, true);
    EXPECT_EQ(review->draftSaveLabel(), "Note and trim saved on this computer");
    review->setContext("menu froze twice");
    EXPECT_EQ(review->draftSaveLabel(), "Saving note and trim…");
}

// The link's target is a valid draft, so its note would appear if the link were followed. The
// review treats the draft as absent and takes the older note.
TEST_F(LoadTest, ADraftThatIsALinkIsNotFollowed) {
    const auto capture = makeClip();
    writeFile(root_.path() / "elsewhere.json", R"({"context":"secret","start":0,"end":1})");
    fs::create_symlink(root_.path() / "elsewhere.json", capture.directory / "review-draft.json");
    writeFile(capture.directory / "intent.txt", "the older note");
    auto review = loaded(capture, true);
    EXPECT_EQ(review->context().value(), "the older note");
}

TEST_F(LoadTest, ADraftLargerThanItsCapIsNotRead) {
    const auto capture = makeClip();
    // The note alone fills the cap, so the JSON around it pushes the file over. The content is
    // well formed; its size is what rules it out.
    writeDraft(capture, R"({"context":")" + std::string(ReviewDraft::maximumFileBytes, 'a') + R"(","start":0,"end":1})");
    writeFile(capture.directory / "intent.txt", "the older note");
    auto review = loaded(capture, true);
    EXPECT_EQ(review->context().value(), "the older note");
}

// Three sources hold different notes, so the result shows which one wins. The prepared selection
// can be submitted or revised, but the draft is locked. The thumbnail follows the start: picture 5
// for 0.5 s, where an untrimmed clip shows picture 0.
TEST_F(LoadTest, APreparedSelectionWinsOverTheDraftAndLocksTheReview) {
    const auto capture = makeClip();
    Preparation::prepare(capture.directory, 0.5, 2.5, "prepared note");
    writeDraft(capture, R"({"context":"draft note","start":0,"end":3})");
    writeFile(capture.directory / "intent.txt", "legacy note");
    auto review = loaded(capture, true);
    EXPECT_TRUE(review->prepared().value());
    EXPECT_TRUE(review->canRevisePrepared().value());
    EXPECT_EQ(review->context().value(), "prepared note");
    EXPECT_DOUBLE_EQ(review->start().value(), 0.5);
    EXPECT_DOUBLE_EQ(review->end().value(), 2.5);
    EXPECT_FALSE(review->canEditDraft());
    EXPECT_TRUE(review->canSubmit());
    EXPECT_TRUE(shows(*review->thumbnail().value(), 5));
}

// The note in the report input no longer matches what was prepared, so the load fails. It does not
// fall back to the draft, although that file is valid.
TEST_F(LoadTest, ADamagedPreparedSelectionFailsTheLoadAndSavesNoDraft) {
    const auto capture = makeClip();
    Preparation::prepare(capture.directory, 0.5, 2.5, "prepared note");
    writeFile(capture.reportInput() / "intent.txt", "changed after it was prepared");
    writeDraft(capture, R"({"context":"draft note","start":0,"end":3})");
    auto review = loaded(capture, true);
    EXPECT_EQ(review->error().value(),
              "Could not preview the saved video: " +
                  std::string(CaptureReviewError::message(ReviewKind::invalidPreparedCapture)));
    EXPECT_FALSE(review->loading().value());
    EXPECT_FALSE(review->player().value());
    // Well past the 0.6 s save delay, so a save scheduled by the failed load would have replaced
    // the draft by now.
    queue_.advance(2);
    EXPECT_EQ(fileText(capture.directory / "review-draft.json"), R"({"context":"draft note","start":0,"end":3})");
}

// Both loads are requested before the queue runs. The first clip differs in length and note, 30
// seconds and the word first, so a late result would show as a wrong duration or context.
// restoringDraft must end false although the first restoration was abandoned.
TEST_F(LoadTest, AResultForAnEarlierClipIsDroppedWhenAnotherLoadFollows) {
    const auto first = makeClip();
    const auto second = makeClip();
    durations_[first.directory] = 30;
    writeDraft(first, R"({"context":"first","start":0,"end":20})");
    auto review = makeReview();
    review->load(savedCapture(first), true);
    review->load(savedCapture(second), true);
    queue_.runUntilIdle();
    EXPECT_EQ(review->capture().value()->id(), second.captureId);
    EXPECT_DOUBLE_EQ(review->duration().value(), 3.0);
    EXPECT_EQ(review->context().value(), "");
    EXPECT_FALSE(review->error().value());
    EXPECT_FALSE(review->restoringDraft().value());
}

// The result is dropped, so loading stays true: a disposed review is not updated any more. Five
// seconds is far beyond the save delay and still no draft appears.
TEST_F(LoadTest, DisposingDuringTheLoadStopsItAndWritesNoDraft) {
    const auto capture = makeClip();
    auto review = makeReview();
    review->load(savedCapture(capture), false);
    review->dispose();
    queue_.runUntilIdle();
    queue_.advance(5);
    EXPECT_TRUE(review->loading().value());
    EXPECT_FALSE(fileText(capture.directory / "review-draft.json"));
}

struct SubmitCase {
    const char* name;
    std::string note;
    double start;
    double end;
    bool submittable;
};
void PrintTo(const SubmitCase& c, std::ostream* os) { *os << c.name; }

// Takes a string and not a char, because one emoji is several bytes in UTF-8. A count of zero
// gives an empty text.
std::string repeated(std::string_view unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text;
}

class CanSubmitTest : public ReviewFixture, public ::testing::WithParamInterface<SubmitCase> {};

// The setters take values that break the rules; canSubmit is where they are refused. The default
// clip is too short for these bounds, so the length is set to 30.
TEST_P(CanSubmitTest, FollowsTheNoteLengthAndTheBounds) {
    const auto capture = makeClip();
    durations_[capture.directory] = 30;
    auto review = loaded(capture, false);
    review->setContext(GetParam().note);
    review->setStart(GetParam().start);
    review->setEnd(GetParam().end);
    EXPECT_EQ(review->canSubmit(), GetParam().submittable);
}

// The note limit is 2000 UTF-16 units, not characters or bytes. An astral character takes two
// units, so 1000 of them make exactly 2000 and pass, while 1001 make 2002 and fail. An interval of
// exactly 0.5 s passes and 0.4999 does not.
INSTANTIATE_TEST_SUITE_P(
    Rules, CanSubmitTest,
    ::testing::Values(SubmitCase{"twoThousandAsciiCharacters", repeated("a", 2000), 0, 30, true},
                      SubmitCase{"twoThousandAndOneAsciiCharacters", repeated("a", 2001), 0, 30, false},
                      SubmitCase{"aThousandAndOneAstralCharacters", repeated("\U0001F600", 1001), 0, 30, false},
                      SubmitCase{"aThousandAstralCharacters", repeated("\U0001F600", 1000), 0, 30, true},
                      SubmitCase{"anIntervalOfExactlyHalfASecond", "n", 2, 2.5, true},
                      SubmitCase{"anIntervalJustUnderHalfASecond", "n", 2, 2.4999, false},
                      SubmitCase{"aNegativeStart", "n", -1, 20, false},
                      SubmitCase{"anEndPastTheClip", "n", 0, 30.5, false},
                      SubmitCase{"aStartThatIsNotANumber", "n", std::nan(""), 20, false}),
    [](const auto& info) { return std::string(info.param.name); });

// 30.4 s reads as 30. The selection from 2.0 to 2.6 is below one second and would round to a
// misleading 1, so it keeps a decimal and reads 0.6.
TEST_F(LoadTest, SelectionLabelsRoundWholeSecondsAndKeepOneDecimalBelowASecond) {
    const auto capture = makeClip();
    durations_[capture.directory] = 30.4;
    auto review = loaded(capture, false);
    EXPECT_EQ(review->selectionLabel(), "30-second clip");
    review->setStart(2.0);
    review->setEnd(2.6);
    EXPECT_EQ(review->selectionLabel(), "0.6 of 30 seconds");
}

struct TimestampCase {
    const char* name;
    double seconds;
    const char* text;
};
// Prints the input and the expected text, which say more in a failure than the case name.
void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.seconds << " reads " << c.text; }

class TimestampTest : public ::testing::TestWithParam<TimestampCase> {};

// Seconds are rounded to tenths before they are split into minutes. 59.96 becomes 60.0 and reads
// 1:00.0; splitting first would give 0:60.0.
TEST_P(TimestampTest, ReadsMinutesAndTenthsOfSeconds) {
    EXPECT_EQ(CaptureReview::timestamp(GetParam().seconds), GetParam().text);
}

// 119.94 rounds to 119.9, which is one minute and 59.9 seconds. A huge finite value is capped at
// 1e12 seconds: 16666666666 minutes and 40 seconds. Infinity is not capped but reads as zero, like
// NaN and negative values.
INSTANTIATE_TEST_SUITE_P(Times, TimestampTest,
                         ::testing::Values(TimestampCase{"OverAMinute", 75.3, "1:15.3"},
                                           TimestampCase{"WholeSeconds", 5, "0:05.0"},
                                           TimestampCase{"ATenthShortOfAMinuteRoundsUpToIt", 59.96, "1:00.0"},
                                           TimestampCase{"AHundredthUnderATenthRoundsDown", 119.94, "1:59.9"},
                                           TimestampCase{"Negative", -3, "0:00.0"},
                                           TimestampCase{"HugeIsCappedInsteadOfOverflowing", 1e300, "16666666666:40.0"},
                                           TimestampCase{"NotANumber", std::nan(""), "0:00.0"},
                                           TimestampCase{"Infinite", std::numeric_limits<double>::infinity(), "0:00.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zelvor::testing
