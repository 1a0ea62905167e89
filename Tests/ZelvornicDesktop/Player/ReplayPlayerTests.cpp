// The player view painting the pictures of our own clip player, on a real
// clip made at test time (one solid colour per frame).

#include "ZelvornicDesktop/Async/QtMainExecutor.hpp"
#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/Player/PictureImage.hpp"
#include "ZelvornicDesktop/Player/ReplayPlayer.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"
#include "Support/ClipFixture.hpp"

#include <QLabel>
#include <QSlider>
#include <QToolButton>

#include <cmath>

using namespace zelvor;
using zelvor::testing::processEventsUntil;
using zelvor::testing::saveScreenshot;

namespace {

// A fixture colour as BT.601 video-range YCbCr becomes it in RGB.
QColor expectedRgb(const zelvor::testing::FixtureColour& colour) {
    // Video range puts black at luma 16 and neutral chroma at 128, and 1.164 stretches the luma to
    // full range. For example 81, 90, 240 gives y = 75.66, cb = -38 and cr = 112, so red is 254
    // while green and blue fall just below 0 and are clamped to 0.
    const double y = 1.164 * (colour.y - 16);
    const double cb = colour.cb - 128;
    const double cr = colour.cr - 128;
    const auto clamp = [](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
    return QColor(clamp(y + 1.596 * cr), clamp(y - 0.392 * cb - 0.813 * cr), clamp(y + 2.017 * cb));
}

::testing::AssertionResult showsColour(const ReplayPlayer& view, const QColor& expected) {
    // Has to come first, as a null image has no middle pixel to read. One pixel is enough because
    // each fixture frame is a single colour.
    if (view.picture().isNull()) return ::testing::AssertionFailure() << "no picture";
    const QColor shown = view.picture().pixelColor(view.picture().width() / 2, view.picture().height() / 2);
    const int off = std::abs(shown.red() - expected.red()) + std::abs(shown.green() - expected.green()) +
                    std::abs(shown.blue() - expected.blue());
    // The differences of the three channels are added up to leave room for lossy video and
    // rounding: 8 off in each makes 24 and passes, 9 in each makes 27 and fails.
    if (off <= 24) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shows " << shown.name().toStdString() << ", expected "
                                         << expected.name().toStdString();
}

class ReplayPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        zelvor::testing::FixtureClip first;
        first.width = 160;
        first.height = 90;
        // Ten frames a second for two seconds: frames 0 to 19 start at 0.0, 0.1 and so on to 1.9,
        // and the last one lasts until 2.0. The tests' expected times and colours rest on this.
        first.times = zelvor::testing::steadyTimes(2.0, 10);
        first.end = 2.0;
        zelvor::testing::writeFixtureClip(tree.root() / "first.mp4", first);
        zelvor::testing::FixtureClip second = first;
        // Four frames a second for one second, at 0, 0.25, 0.5 and 0.75. The picture size stays
        // that of the first clip.
        second.times = zelvor::testing::steadyTimes(1.0, 4);
        second.end = 1.0;
        zelvor::testing::writeFixtureClip(tree.root() / "second.mp4", second);
    }

    // Makes a new player at each call, so a test that shares one between views keeps the pointer.
    // The player gets `main` as its executor, and so the tests run the event loop to see its
    // pictures.
    std::shared_ptr<ClipPlayer> player(const char* name) {
        ClipPlayer::Options options;
        options.main = main.ref();
        return std::make_shared<ClipPlayer>(tree.root() / name, std::move(options));
    }

    // Both members outlive the players, which are locals of the test bodies.
    test::TemporaryTree tree;
    QtMainExecutor main;
};

TEST_F(ReplayPlayerTest, PaintsThePictureOnScreenAtASeekedTime) {
    ReplayPlayer view(player("first.mp4"), false);
    view.resize(320, 180);
    view.show();
    view.player()->seek(1.25); // frame 12 of a 10 frames a second clip
    // The picture's time is the start of its frame, not the time asked for: 1.25 falls in the
    // frame that runs from 1.2 to 1.3.
    ASSERT_TRUE(processEventsUntil([&] { return std::abs(view.pictureTime() - 1.2) < 1e-6; }));
    EXPECT_TRUE(showsColour(view, expectedRgb(zelvor::testing::fixtureColour(12))));
    EXPECT_EQ(view.picture().size(), QSize(160, 90));
    const QImage painted = view.grab().toImage();
    // The view is twice the picture's size each way, so its middle at 160,90 shows the picture's
    // middle at 80,45.
    EXPECT_EQ(painted.pixelColor(160, 90).rgb(), view.picture().pixelColor(80, 45).rgb());
    saveScreenshot(view, "player-without-controls");
}

TEST_F(ReplayPlayerTest, PlayingPaintsTheFollowingPicturesUpToTheEnd) {
    ReplayPlayer view(player("first.mp4"), false);
    view.show();
    // Starting near the end leaves just the frames from 1.6 on to play, which keeps the test
    // short.
    view.player()->seek(1.6);
    view.player()->play();
    ASSERT_TRUE(processEventsUntil([&] { return !view.player()->isPlaying(); }));
    // Playback ends on the last frame, whose start is 1.9, and not on the clip's end at 2.0.
    EXPECT_NEAR(view.pictureTime(), 1.9, 1e-6);
    EXPECT_TRUE(showsColour(view, expectedRgb(zelvor::testing::fixtureColour(19))));
}

TEST_F(ReplayPlayerTest, AViewAttachedToAPausedPlayerShowsItsPictureAtOnce) {
    auto shared = player("first.mp4");
    {
        ReplayPlayer earlier(shared, false);
        shared->seek(0.5);
        ASSERT_TRUE(processEventsUntil([&] { return !earlier.picture().isNull(); }));
    }
    // The earlier view is gone and nothing seeks or plays from here on, so the picture has to come
    // from where the shared player already stands.
    ReplayPlayer later(shared, false);
    ASSERT_TRUE(processEventsUntil([&] { return !later.picture().isNull(); }));
    EXPECT_NEAR(later.pictureTime(), 0.5, 1e-6);
    EXPECT_TRUE(showsColour(later, expectedRgb(zelvor::testing::fixtureColour(5))));
}

TEST_F(ReplayPlayerTest, AViewShowsItsPlayersFirstPictureAndLengthBeforeAnythingIsPlayed) {
    ReplayPlayer view(player("first.mp4"), true);
    view.resize(480, 320);
    view.show();
    ASSERT_TRUE(processEventsUntil([&] { return !view.picture().isNull(); })) << "black until Play";
    EXPECT_NEAR(view.pictureTime(), 0, 1e-6);
    EXPECT_TRUE(showsColour(view, expectedRgb(zelvor::testing::fixtureColour(0))));
    auto* time = view.findChild<QLabel*>(ReplayPlayer::kTimeName);
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->text(), QStringLiteral("0:00 / 0:02"));
    // The slider counts milliseconds, so two seconds make 2000.
    EXPECT_EQ(view.findChild<QSlider*>(ReplayPlayer::kPositionName)->maximum(), 2000);
    EXPECT_FALSE(view.player()->isPlaying());
}

TEST_F(ReplayPlayerTest, SwitchingThePlayerShowsTheNewOneAndDropsTheOldOnesPictures) {
    auto first = player("first.mp4");
    ReplayPlayer view(first, false);
    first->seek(1.0);
    // Waits until the old player's picture is in the view, so that the switch has something to
    // replace.
    ASSERT_TRUE(processEventsUntil([&] { return !view.picture().isNull(); }));
    auto second = player("second.mp4");
    second->seek(0.5); // frame 2 at four frames a second
    view.setPlayer(second);
    EXPECT_EQ(view.player(), second);
    first->seek(1.9); // the old player's later pictures no longer reach the view
    ASSERT_TRUE(processEventsUntil([&] { return std::abs(view.pictureTime() - 0.5) < 1e-6; }));
    EXPECT_TRUE(showsColour(view, expectedRgb(zelvor::testing::fixtureColour(2))));
    // Draining the executor runs whatever the old player had already posted. Without it the last
    // check could pass simply because a late picture had not arrived yet.
    main.post([] {});
    processEventsUntil([&] { return main.pendingCount() == 0; });
    EXPECT_NEAR(view.pictureTime(), 0.5, 1e-6);
}

TEST_F(ReplayPlayerTest, ControlsAreFixedWhenTheViewIsMadeAndDrivePlayback) {
    ReplayPlayer bare(player("first.mp4"), false);
    EXPECT_FALSE(bare.showsControls());
    // Without controls the widgets are not created at all; a hidden button would still be found
    // here.
    EXPECT_EQ(bare.findChild<QToolButton*>(ReplayPlayer::kPlayButtonName), nullptr);
    EXPECT_EQ(bare.findChild<QToolButton*>(ReplayPlayer::kFullScreenName), nullptr);

    ReplayPlayer view(player("first.mp4"), true);
    view.resize(480, 320);
    view.show();
    ASSERT_TRUE(view.showsControls());
    auto* play = view.findChild<QToolButton*>(ReplayPlayer::kPlayButtonName);
    auto* position = view.findChild<QSlider*>(ReplayPlayer::kPositionName);
    ASSERT_NE(play, nullptr);
    ASSERT_NE(position, nullptr);
    EXPECT_NE(view.findChild<QToolButton*>(ReplayPlayer::kFullScreenName), nullptr);
    view.player()->seek(0.7);
    ASSERT_TRUE(processEventsUntil([&] { return view.player()->duration().has_value() && !view.picture().isNull(); }));
    // The slider may get its range after the picture has arrived. The result of this wait is
    // ignored because the next line reports the actual value if it never comes.
    processEventsUntil([&] { return position->maximum() == 2000; });
    EXPECT_EQ(position->maximum(), 2000);
    EXPECT_EQ(position->value(), 700);
    saveScreenshot(view, "player-with-controls");
    // The state is checked right after the click with no events run between, so the button has to
    // start the player directly.
    play->click();
    EXPECT_TRUE(view.player()->isPlaying());
    ASSERT_TRUE(processEventsUntil([&] { return !view.player()->isPlaying(); }));
    EXPECT_NEAR(view.pictureTime(), 1.9, 1e-6);
}

TEST(PictureImage, ConvertsWithTheMatrixThePictureWasMadeWith) {
    auto frame = VideoFrame::allocate(4, 2);
    std::fill_n(frame->lumaPlane, frame->lumaSize(), std::uint8_t{81});
    // Blue and red chroma alternate in one plane, Cb at the even bytes and Cr at the odd ones,
    // hence the step of two.
    for (std::size_t i = 0; i < frame->chromaSize(); i += 2) {
        frame->chromaPlane[i] = 90;
        frame->chromaPlane[i + 1] = 240;
    }
    const QColor bt601 = pictureImage(*frame).pixelColor(0, 0);
    // The bytes stay the same and only the matrix label changes, so a different result can come
    // from the label alone. Green is about 0 with BT.601 and about 24 with BT.709.
    frame->colour.matrix = ColourMatrix::bt709;
    const QColor bt709 = pictureImage(*frame).pixelColor(0, 0);
    EXPECT_GT(bt601.red(), 200); // a saturated red either way
    EXPECT_NE(bt601.green(), bt709.green());
    // A frame made without allocate() has no picture, and converting it must give a null image.
    VideoFrame empty;
    EXPECT_TRUE(pictureImage(empty).isNull());
}

} // namespace
