/*
 * Drives a capture review's preview, playback, filmstrip and thumbnail against a small generated
 * movie, and checks which picture ends up on screen. The movie runs three seconds at ten pictures
 * a second, so a picture's number gives away its time: picture 13 covers 1.3 to 1.4 s. Calls on
 * the review start work that finishes on the fixture's queue, so a test acts, then runs the queue
 * until idle or advances its clock, and then checks. Checks made before the queue runs pin what a
 * call does at once.
 */
#include "ZelvorApp/ReviewFixture.hpp"

namespace zelvor::testing {
namespace {

using PlaybackTest = ReviewFixture;

// Trims to 1.0–2.0 s, which leaves a second of clip on both sides so that clamping can show in
// either direction. The review is changed in place and the same pointer comes back.
std::shared_ptr<CaptureReview> trimmed(const std::shared_ptr<CaptureReview>& review) {
    review->setStart(1.0);
    review->setEnd(2.0);
    return review;
}

// The requested time goes in; shown is the playhead after clamping, and picture is the number on
// screen then. For 1.37 s the playhead stays at 1.37 and the picture is 13, not a rounded 14.
struct PreviewCase {
    const char* name;
    double requested;
    double shown;
    int picture;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type; a failure then prints the case's name instead of raw bytes.
void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.name; }

class PreviewTest : public ReviewFixture, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(PreviewTest, ShowsTheExactPictureOfTheTimeClampedIntoTheSelection) {
    auto review = trimmed(loaded(makeClip(), false));
    review->preview(GetParam().requested);
    queue_.runUntilIdle();
    EXPECT_TRUE(review->previewing().value());
    EXPECT_FALSE(review->playing().value());
    EXPECT_DOUBLE_EQ(review->playbackPosition().value(), GetParam().shown);
    EXPECT_EQ(shownPicture(), GetParam().picture);
}

// NaN has its own case because it fails every ordered comparison; the expected result is the
// selection's start.
INSTANTIATE_TEST_SUITE_P(Times, PreviewTest,
                         ::testing::Values(PreviewCase{"insideTheSelection", 1.37, 1.37, 13},
                                           PreviewCase{"beforeTheStart", 0.2, 1.0, 10},
                                           PreviewCase{"afterTheEnd", 2.8, 2.0, 20},
                                           PreviewCase{"notANumber", std::nan(""), 1.0, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, PlayStartsAtTheSelectionsStartAndStopsAtItsEnd) {
    auto review = trimmed(loaded(makeClip(), false));
    // Moves the playhead away from the start first: if play resumed from here, picture 17 would
    // show below instead of 10.
    review->preview(1.7);
    queue_.runUntilIdle();
    review->play();
    queue_.runUntilIdle();
    EXPECT_TRUE(review->playing().value());
    EXPECT_EQ(shownPicture(), 10);
    // From 1.0 s this reaches 1.45 s, which is picture 14. The position is checked as a range, so
    // the exact moment of its last update is not pinned.
    queue_.advance(0.45);
    EXPECT_EQ(shownPicture(), 14);
    EXPECT_GE(review->playbackPosition().value(), 1.3);
    EXPECT_LE(review->playbackPosition().value(), 1.5);
    // Brings the total to 1.45 s of playing, past the one second selected, so the end is crossed
    // within this step.
    queue_.advance(1.0);
    // The end of the selection pauses and puts the picture back at its start.
    EXPECT_FALSE(review->playing().value());
    // Asks the player as well as the review: the review's flag alone could read stopped while the
    // movie ran on.
    EXPECT_FALSE(review->player().value()->isPlaying());
    EXPECT_DOUBLE_EQ(review->playbackPosition().value(), 1.0);
    EXPECT_EQ(shownPicture(), 10);
}

TEST_F(PlaybackTest, ThePlayheadStaysInsideTheSelectionThroughoutPlayback) {
    auto review = trimmed(loaded(makeClip(), false));
    std::vector<double> positions;
    // Declared after the vector it writes to, so it is destroyed first.
    const Subscription watch = review->playbackPosition().subscribe([&](double t) { positions.push_back(t); });
    review->play();
    // Thirty steps of 0.05 s make 1.5 s, so the stop at the end and the return to the start are
    // recorded too.
    for (int i = 0; i < 30; ++i) queue_.advance(0.05);
    ASSERT_GT(positions.size(), 5u);
    // The first recorded value is exempt from the range; the size check above keeps this loop from
    // passing on an empty list.
    for (std::size_t i = 1; i < positions.size(); ++i) {
        EXPECT_GE(positions[i], 1.0);
        EXPECT_LE(positions[i], 2.0);
    }
}

TEST_F(PlaybackTest, AClipThePlayerCannotDecodeStopsPlaybackWithASentence) {
    const CaptureDirectory capture = makeClip();
    auto review = loaded(capture, false);
    ASSERT_TRUE(review->player().value());
    // The movie is damaged after the load: the player finds out when it opens it.
    writeFile(capture.directory / "clip.mp4", "not a movie");
    review->play();
    // Playing is reported at once, before the movie is opened. The failure arrives with the queue,
    // which must both clear the flag and set the message.
    EXPECT_TRUE(review->playing().value());
    queue_.runUntilIdle();
    EXPECT_FALSE(review->playing().value()) << "the button reads Play again";
    EXPECT_EQ(review->error().value(), std::string(CaptureReview::playbackFailure));
}

TEST_F(PlaybackTest, ATickBeforeAnyPreviewLeavesThePlayheadAlone) {
    auto review = loaded(makeClip(), false);
    // Seeks the player directly, bypassing the review. Without a preview or playback under way,
    // the player's 2.2 s must not reach the review's playhead.
    review->player().value()->seek(2.2);
    queue_.runUntilIdle();
    EXPECT_FALSE(review->previewing().value());
    EXPECT_DOUBLE_EQ(review->playbackPosition().value(), 0);
}

TEST_F(PlaybackTest, TheFilmstripIsSixPicturesAtTheMiddlesOfSixths) {
    // Thirty seconds split into sixths of 5 s; the middle of the first is 2.5, and each later one
    // lies 5 s on.
    EXPECT_EQ(CaptureFilmstrip::times(30), (std::vector<double>{2.5, 7.5, 12.5, 17.5, 22.5, 27.5}));
    auto review = loaded(makeClip(), false);
    review->loadFilmstrip();
    queue_.runUntilIdle();
    const auto& strip = review->filmstrip().value();
    ASSERT_EQ(strip.size(), 6u);
    const int pictures[6] = {2, 7, 12, 17, 22, 27}; // 0.25, 0.75, ... 2.75 s at ten a second
    for (int i = 0; i < 6; ++i) {
        EXPECT_LE(strip[i].width, 240);
        EXPECT_LE(strip[i].height, 135);
        // Compares the shape by cross-multiplying integers, which avoids rounding: 180 by 135
        // passes because 180 × 48 and 135 × 64 are both 8640.
        EXPECT_EQ(strip[i].width * 48, strip[i].height * 64);
        EXPECT_TRUE(shows(strip[i], pictures[i])) << "picture " << i;
    }
    EXPECT_FALSE(review->filmstripTask());
}

TEST_F(PlaybackTest, AWideClipsStripPicturesFitTheStripSize) {
    FixtureClip clip = threeSecondClip();
    clip.width = 640;
    clip.height = 360;
    // 640 by 360 has the same shape as the 240 by 135 limit, so scaling by 0.375 must meet both
    // bounds exactly.
    const auto capture = makeCapture(root_.path(), clip);
    const auto images = FrameExtractor::images(capture.clipPath(), {1.0}, CaptureFilmstrip::frameSize);
    EXPECT_EQ(images.front().width, 240);
    EXPECT_EQ(images.front().height, 135);
}

TEST_F(PlaybackTest, TheFilmstripIsNotLoadedWhileTheClipLoadsOrWhenItIsThere) {
    const auto capture = makeClip();
    auto review = makeReview();
    review->load(savedCapture(capture), false);
    // The load has not run yet, so this request must start nothing, and it is not remembered for
    // later either.
    review->loadFilmstrip();
    EXPECT_FALSE(review->filmstripTask());
    queue_.runUntilIdle();
    review->loadFilmstrip();
    const Task<> running = review->filmstripTask();
    review->loadFilmstrip();
    // A second request during the extraction keeps the running task instead of starting another.
    EXPECT_EQ(review->filmstripTask(), running);
    queue_.runUntilIdle();
    review->loadFilmstrip();
    EXPECT_FALSE(review->filmstripTask());
}

TEST_F(PlaybackTest, DisposingMidWayLeavesNoPartialFilmstrip) {
    auto review = loaded(makeClip(), false);
    review->loadFilmstrip();
    // The strip task has started and handed the extraction to the media work; cancel before it finishes.
    queue_.runUntil([&] { return queue_.pendingCount() > 0; }, 1);
    review->dispose();
    // Draining after the disposal gives a late result its chance to arrive; the strip must still
    // be empty.
    queue_.runUntilIdle();
    EXPECT_TRUE(review->filmstrip().value().empty());
    EXPECT_FALSE(review->filmstripTask());
}

struct FailureCase {
    const char* name;
    const char* clip;
    double duration;
    CaptureFilmstrip::Failure failure;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FilmstripFailureTest : public ReviewFixture, public ::testing::WithParamInterface<FailureCase> {};

// The path under /nowhere would fail if opened, so getting the expected kind of failure shows that
// the arguments were judged first.
TEST_P(FilmstripFailureTest, RefusesWithoutOpeningTheFile) {
    // Stays empty if nothing is thrown, and an empty optional equals no failure value, so a
    // missing error fails the test.
    std::optional<CaptureFilmstrip::Failure> failure;
    const Task<> attempt = spawn(queue_, [&]() -> Task<> {
        try {
            const Task<std::vector<RgbaImage>> strip =
                CaptureFilmstrip::images(queue_.ref(), GetParam().clip, GetParam().duration);
            co_await strip;
        } catch (const CaptureFilmstrip::Error& error) {
            failure = error.failure;
        }
    });
    queue_.runUntilIdle();
    EXPECT_EQ(failure, GetParam().failure);
}

// One case is wrong in two ways, a zero duration and a remote address, and expects
// invalidDuration: that fixes the order of the two checks. The remote case with 30 s then reaches
// the second check.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilmstripFailureTest,
    ::testing::Values(
        FailureCase{"aZeroDuration", "/nowhere/clip.mp4", 0, CaptureFilmstrip::Failure::invalidDuration},
        FailureCase{"aNegativeDuration", "/nowhere/clip.mp4", -1, CaptureFilmstrip::Failure::invalidDuration},
        FailureCase{"anInfiniteDuration", "/nowhere/clip.mp4", std::numeric_limits<double>::infinity(),
                    CaptureFilmstrip::Failure::invalidDuration},
        FailureCase{"anUndefinedDuration", "/nowhere/clip.mp4", std::nan(""),
                    CaptureFilmstrip::Failure::invalidDuration},
        FailureCase{"aDurationCheckedFirst", "https://example.com/clip.mp4", 0,
                    CaptureFilmstrip::Failure::invalidDuration},
        FailureCase{"aVideoThatIsNotALocalFile", "https://example.com/clip.mp4", 30,
                    CaptureFilmstrip::Failure::nonLocalVideo}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, TheThumbnailFollowsTheStartAndDropsAStaleOne) {
    auto review = loaded(makeClip(), false);
    review->setStart(1.5);
    review->refreshThumbnail();
    queue_.runUntilIdle();
    EXPECT_TRUE(shows(*review->thumbnail().value(), 15));

    // The picture asked for at 2.0 s no longer matches the start at 2.4 s, so the earlier picture
    // 15 stays. Moving the start does not request a new picture by itself, so 24 does not appear
    // either.
    review->setStart(2.0);
    review->refreshThumbnail();
    review->setStart(2.4); // changed while the picture is made: that one is dropped
    queue_.runUntilIdle();
    EXPECT_TRUE(shows(*review->thumbnail().value(), 15));

    // This request is for 2.4 s; the one for 0.5 s replaces it before the queue runs, so picture 5
    // is the result.
    review->refreshThumbnail();
    review->setStart(0.5);
    review->refreshThumbnail(); // the newer request cancels the older
    queue_.runUntilIdle();
    EXPECT_TRUE(shows(*review->thumbnail().value(), 5));
}

} // namespace
} // namespace zelvor::testing
