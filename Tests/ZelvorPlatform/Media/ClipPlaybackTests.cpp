/*
 * Seeks in, plays and extracts images from a generated three-second clip, and tells by colour
 * which of its thirty pictures came out. The helpers turn decoded pixels back into a picture
 * index, so most checks compare small integers. ClipPlayer gets one ManualQueue as both its main
 * queue and its worker, so its tests run the queue for pending work and advance it for time to
 * pass. The extractor tests compare RGB values instead, and the last one uses a real SerialQueue
 * to check cancellation.
 */
#include "Support/ClipFixture.hpp"
#include "ZelvorPlatform/Async/Cancellation.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Media/ClipFrameSource.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"
#include "ZelvorPlatform/Media/FrameExtractor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <cstdlib>
#include <vector>

namespace zelvor::testing {
namespace {

namespace fs = std::filesystem;

// Ten pictures a second for three seconds, a keyframe every 15.
class ClipPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The unique token keeps tests that run at the same time out of each other's folders.
        dir_ = fs::temp_directory_path() / ("zelvor-playback-" + uniqueToken());
        fs::create_directories(dir_);
        FixtureClip clip;
        clip.times = steadyTimes(3.0, 10);
        // The last picture starts at 2.9, and this end gives it a length of a tenth like the
        // others.
        clip.end = 3.0;
        writeFixtureClip(clipPath(), clip);
    }
    void TearDown() override { removeTree(dir_); }
    fs::path clipPath() const { return dir_ / "clip.mp4"; }

    // Which fixture picture a colour belongs to (its own index, or -1).
    static int pictureOfColour(int y, int cb, int cr) {
        for (int i = 0; i < 30; ++i) {
            const FixtureColour c = fixtureColour(i);
            // The margin of 3 absorbs what lossy encoding and rounding change. The first match
            // wins, so the fixture colours have to lie further apart than that.
            if (std::abs(c.y - y) <= 3 && std::abs(c.cb - cb) <= 3 && std::abs(c.cr - cr) <= 3) return i;
        }
        return -1;
    }
    static int pictureOfPlanes(const std::uint8_t* luma, int lumaStride, const std::uint8_t* chroma, int chromaStride,
                               int width, int height) {
        // The chroma plane has half the rows, with Cb and Cr interleaved, so its middle row is
        // height / 4 and a pair starts at an even byte. For 64x48 this is row 12, byte 32, which
        // belongs to the luma sample at row 24, column 32.
        const std::uint8_t* cbcr = chroma + (height / 4) * chromaStride + (width / 2 & ~1);
        return pictureOfColour(luma[(height / 2) * lumaStride + width / 2], cbcr[0], cbcr[1]);
    }
    static int pictureOf(const VideoFrame& frame) {
        return pictureOfPlanes(frame.lumaPlane, frame.lumaStride, frame.chromaPlane, frame.chromaStride, frame.width,
                               frame.height);
    }
    // Expects NV12, with luma in the first plane and interleaved chroma in the second.
    static int pictureOf(const AVFrame& frame) {
        return pictureOfPlanes(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1], frame.width,
                               frame.height);
    }
    // The fixture colour as 8-bit RGB, from video-range BT.601.
    static std::array<int, 3> rgbOf(int index) {
        const FixtureColour c = fixtureColour(index);
        // Video range puts black at 16 and neutral chroma at 128. A luma of 235 with neutral
        // chroma gives 1.164 * 219 = 254.9, which rounds to 255 in all three channels.
        const double y = 1.164 * (c.y - 16), cb = c.cb - 128.0, cr = c.cr - 128.0;
        // Some valid YCbCr triples fall outside RGB, so values are clamped before they are
        // rounded.
        auto clamp = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); };
        return {clamp(y + 1.596 * cr), clamp(y - 0.392 * cb - 0.813 * cr), clamp(y + 2.017 * cb)};
    }

    fs::path dir_;
};

struct SeekCase {
    const char* name;
    double seconds;
    int picture;
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name << " (" << c.seconds << " s)"; }

class ExactSeekTest : public ClipPlaybackTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(ExactSeekTest, TheFrameSourceShowsThePictureOnScreenAtTheTime) {
    ClipFrameSource source(clipPath());
    // Land somewhere else first, so every case also seeks away from a decoded position.
    source.pictureAt(2.95);
    const ClipPicture picture = source.pictureAt(GetParam().seconds);
    // The picture reports its own start and not the time asked for: 1.25 gives picture 12 with
    // time 1.2.
    EXPECT_NEAR(picture.time, GetParam().picture / 10.0, 1e-6);
    EXPECT_EQ(pictureOf(*picture.frame), GetParam().picture);
}

// The expected index is the last picture starting at or before the time, so 1.49 still shows 14
// although a keyframe follows at 1.5. Times outside the clip are held to its first and last
// pictures. For 2.71 the decoder has to run from the keyframe at 1.5 up to picture 27.
INSTANTIATE_TEST_SUITE_P(
    Times, ExactSeekTest,
    ::testing::Values(SeekCase{"theStart", 0, 0}, SeekCase{"aPictureOwnTime", 1.2, 12},
                      SeekCase{"betweenPictures", 1.25, 12}, SeekCase{"justBeforeAKeyframe", 1.49, 14},
                      SeekCase{"aKeyframe", 1.5, 15}, SeekCase{"pastAKeyframe", 2.71, 27},
                      SeekCase{"theLastPicture", 2.99, 29}, SeekCase{"pastTheEnd", 5, 29},
                      SeekCase{"beforeTheStart", -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipPlaybackTest, AFrameSourceGoesOnPictureByPictureAfterASeek) {
    ClipFrameSource source(clipPath());
    // Leaves the source on picture 7, so the next one handed out has to be 8.
    EXPECT_EQ(std::lround(source.pictureAt(0.7).time * 10), 7);
    for (int expected = 8; expected < 30; ++expected) {
        auto next = source.nextPicture();
        // ASSERT and not EXPECT, because the following lines dereference the result.
        ASSERT_TRUE(next);
        EXPECT_NEAR(next->time, expected / 10.0, 1e-6);
        // A picture ends where the next one starts. The last has no successor and ends with the
        // clip at 3.0.
        EXPECT_NEAR(next->end, expected == 29 ? 3.0 : (expected + 1) / 10.0, 1e-6);
    }
    EXPECT_FALSE(source.nextPicture());
}

class PlayerTest : public ClipPlaybackTest {
protected:
    // Nothing happens on another thread: work the player posts waits until the test runs the
    // queue. The sink captures the fixture, which outlives a player local to a test body.
    ClipPlayer makePlayer() {
        ClipPlayer::Options options;
        options.main = queue_.ref();
        options.worker = &queue_;
        options.sink = [this](PixelBuffer buffer) { shown_.push_back(pictureOf(*buffer)); };
        return ClipPlayer(clipPath(), std::move(options));
    }

    ManualQueue queue_;
    std::vector<int> shown_;
};

TEST_F(PlayerTest, ASeekShowsThePictureOfThatTimeAndMovesThePlayhead) {
    auto player = makePlayer();
    std::vector<double> reported;
    player.setTimeObserver([&](double t) { reported.push_back(t); });
    player.seek(1.25);
    queue_.runUntilIdle();
    EXPECT_EQ(shown_, (std::vector<int>{12}));
    // The playhead keeps the exact time asked for, although the picture on screen started at 1.2.
    EXPECT_DOUBLE_EQ(player.currentTime(), 1.25);
    EXPECT_EQ(reported, (std::vector<double>{1.25}));
}

TEST_F(PlayerTest, ASinkThatAttachesBeforeAnySeekGetsThePictureAtThePlayheadAndTheLength) {
    auto player = makePlayer();
    std::vector<double> reported;
    player.setTimeObserver([&](double t) { reported.push_back(t); });
    std::vector<int> attached;
    // The sink from makePlayer records into shown_ and this one into attached, so only what
    // reaches the newly attached sink counts.
    player.setSink([&](PixelBuffer buffer) { attached.push_back(pictureOf(*buffer)); });
    queue_.runUntilIdle();
    EXPECT_EQ(attached, (std::vector<int>{0})) << "the first picture, not nothing";
    ASSERT_TRUE(player.duration().has_value());
    EXPECT_NEAR(*player.duration(), 3.0, 1e-6);
    EXPECT_TRUE(reported.empty()) << "the playhead did not move";
    EXPECT_FALSE(player.isPlaying());
    player.play();
    queue_.advance(0.25);
    queue_.runUntilIdle();
    // Guards the index below. A quarter of a second passes the start of picture 1 at 0.1.
    ASSERT_GE(attached.size(), 2u);
    EXPECT_EQ(attached[1], 1) << "playing goes on from the picture shown";
}

TEST_F(PlayerTest, PlayingPacesPicturesOnTheClockAndPausesAtTheForwardEnd) {
    auto player = makePlayer();
    std::vector<double> reported;
    int ends = 0;
    player.setTimeObserver([&](double t) { reported.push_back(t); });
    player.setEndObserver([&] { ++ends; });
    player.setForwardEndTime(2.0);
    player.seek(1.0);
    player.play();
    queue_.runUntilIdle();
    // Running the queue until idle does not move its clock, so only the picture sought is shown.
    EXPECT_EQ(shown_, (std::vector<int>{10}));
    queue_.advance(0.55);
    // The clock now stands at 1.55, just past the start of picture 15.
    EXPECT_EQ(shown_, (std::vector<int>{10, 11, 12, 13, 14, 15}));
    EXPECT_TRUE(player.isPlaying());
    queue_.advance(2);
    // Picture 20 starts exactly at the end time of 2.0 and is not shown, so the end time is
    // exclusive for pictures although the playhead comes to rest on it.
    EXPECT_EQ(shown_, (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_DOUBLE_EQ(player.currentTime(), 2.0);
    // A report every tenth of a second in between, each inside the played stretch.
    EXPECT_GE(reported.size(), 10u);
    for (double t : reported) {
        EXPECT_GE(t, 1.0);
        EXPECT_LE(t, 2.0);
    }
}

TEST_F(PlayerTest, PausingStopsThePicturesWhereThePlayheadStands) {
    auto player = makePlayer();
    player.seek(0);
    player.play();
    queue_.runUntilIdle();
    queue_.advance(0.35);
    player.pause();
    // Lets work that was already posted settle before the snapshot, so anything shown later would
    // come from playing on after the pause.
    queue_.runUntilIdle();
    const auto shownAtPause = shown_;
    queue_.advance(1);
    EXPECT_EQ(shown_, shownAtPause);
    EXPECT_NEAR(player.currentTime(), 0.35, 1e-6);
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(PlayerTest, PlayingBackwardStopsAtTheReverseEndTime) {
    auto player = makePlayer();
    int ends = 0;
    player.setEndObserver([&] { ++ends; });
    player.setReverseEndTime(1.5);
    player.seek(2.05);
    player.playBackward();
    queue_.runUntilIdle();
    queue_.advance(2);
    // Picture 15 starts exactly at the reverse end and is still shown, unlike a picture that
    // starts at the forward end.
    EXPECT_EQ(shown_, (std::vector<int>{20, 19, 18, 17, 16, 15}));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_DOUBLE_EQ(player.currentTime(), 1.5);
    EXPECT_EQ(ends, 0); // only the forward end is the end of the item

    // Forward again from there, picture by picture.
    player.setForwardEndTime(1.85);
    player.play();
    queue_.advance(1);
    // Picture 15 appears twice, as the last of the backward run and the first of the forward one.
    // Picture 18 covers 1.8 to 1.9, so it is the last to start before 1.85.
    EXPECT_EQ(shown_, (std::vector<int>{20, 19, 18, 17, 16, 15, 15, 16, 17, 18}));
    EXPECT_EQ(ends, 1);
}

TEST_F(PlayerTest, ASeekNeverGoesBelowTheReverseEndTime) {
    auto player = makePlayer();
    player.setReverseEndTime(1.5);
    player.seek(0.2);
    queue_.runUntilIdle();
    // The seek to 0.2 is raised to 1.5, the start of picture 15.
    EXPECT_EQ(shown_, (std::vector<int>{15}));
}

TEST_F(PlayerTest, AClipThatIsALinkIsReportedAsAFailure) {
    fs::create_symlink(clipPath(), dir_ / "link.mp4");
    ClipPlayer::Options options;
    options.main = queue_.ref();
    options.worker = &queue_;
    ClipPlayer player(dir_ / "link.mp4", std::move(options));
    bool failed = false;
    // The failure comes through this observer and not as an exception from the constructor or
    // play(), so a caller has to set it to learn of the error.
    player.setFailureObserver([&](std::exception_ptr) { failed = true; });
    player.play();
    queue_.runUntilIdle();
    EXPECT_TRUE(failed);
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(ClipPlaybackTest, AnExtractedImageIsTheExactPictureScaledToFitWithItsAspect) {
    const auto images = FrameExtractor::images(clipPath(), {0.45, 2.5}, {32, 32});
    ASSERT_EQ(images.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(images[i].width, 32);
        // The 64x48 source is halved to fit the width of 32, which leaves a height of 24 and no
        // padding up to the maximum of 32.
        EXPECT_EQ(images[i].height, 24);
        ASSERT_EQ(images[i].pixels.size(), 32u * 24 * 4);
    }
    // 0.45 falls in picture 4, which covers 0.4 to 0.5, and 2.5 is the start of picture 25.
    const int pictures[2] = {4, 25};
    for (int i = 0; i < 2; ++i) {
        const auto expected = rgbOf(pictures[i]);
        // The middle pixel, at row 12 and column 16. Rows are packed at four bytes a pixel, so it
        // starts at byte 1600.
        const std::uint8_t* pixel = &images[i].pixels[(12 * 32 + 16) * 4];
        // Wider than the margin of 3 on the planes, because conversion magnifies errors: 3 in Cb
        // alone moves blue by 2.017 * 3, about 6.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], expected[c], 6) << "image " << i << " channel " << c;
        EXPECT_EQ(pixel[3], 255);
    }
}

struct FitCase {
    const char* name;
    ImageSize source;
    ImageSize maximum;
    ImageSize fitted;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FittedSizeTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittedSizeTest, KeepsTheAspectWithinTheMaximum) {
    // The smaller of the two ratios decides, and it never exceeds 1. For 1080x1920 into 240x135
    // that is 135 / 1920, which makes the width 75.9, rounded to 76.
    EXPECT_EQ(FrameExtractor::fittedSize(GetParam().source, GetParam().maximum), GetParam().fitted);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FittedSizeTest,
                         ::testing::Values(FitCase{"wideIntoAStrip", {1920, 1080}, {240, 135}, {240, 135}},
                                           FitCase{"narrowIntoAStrip", {1080, 1920}, {240, 135}, {76, 135}},
                                           FitCase{"smallIsNotEnlarged", {64, 48}, {1120, 630}, {64, 48}},
                                           FitCase{"squareIntoAThumbnail", {1000, 1000}, {1120, 630}, {630, 630}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipPlaybackTest, AStopRequestEndsTheDecodingOfAPicture) {
    int asked = 0;
    // Answers no five times and yes on the sixth call. A final count of 6 also shows that nobody
    // asks again after a yes.
    EXPECT_THROW(FrameExtractor::images(clipPath(), {2.9}, {32, 32}, [&] { return ++asked > 5; }),
                 CancellationError);
    EXPECT_EQ(asked, 6); // stopped inside the picture, well before its 15 samples
}

TEST_F(ClipPlaybackTest, CancellingTheExtractionTaskFailsItWithoutAResult) {
    SerialQueue worker("com.zelvornic.test.extract");
    Task<std::vector<RgbaImage>> task = FrameExtractor::imagesTask(worker.ref(), clipPath(), {0.5, 1.5, 2.5}, {32, 32});
    // The worker may or may not have begun by now. Either way the task has to finish, and with an
    // error instead of images.
    task.cancel();
    ASSERT_TRUE(task.waitFor(30));
    EXPECT_THROW(task.result(), CancellationError);

    // The same worker has to serve a further task after a cancelled one.
    Task<std::vector<RgbaImage>> whole = FrameExtractor::imagesTask(worker.ref(), clipPath(), {0.5, 1.5}, {32, 32});
    ASSERT_TRUE(whole.waitFor(30));
    EXPECT_EQ(whole.result().size(), 2u);
}

} // namespace
} // namespace zelvor::testing
