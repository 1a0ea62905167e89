/*
 * Checks how a recorded clip is turned into a description for upload: its size, digest, duration,
 * frame count and PNG images of its first and final frames. Fixture clips with chosen frame times
 * are written to a temporary directory and prepared, and the images are decoded again to prove
 * which frame they show. Further tests hold the clip to its limits, change or replace the file
 * while it is being prepared, and ask whether an earlier preparation may be reused. The last ones
 * call makeAnchor directly with frames built in memory.
 */
#include "Support/CaseNames.hpp"
#include "Support/ClipFixture.hpp"
#include "ZelvorHosted/HostedMediaTestSupport.hpp"

#include "ZelvorHosted/Video/AnchorImage.hpp"
#include "ZelvorHosted/Video/HostedVideoError.hpp"
#include "ZelvorHosted/Video/HostedVideoPreparation.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/Sha256.hpp"
#include "ZelvorPlatform/Media/MediaLimits.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace zelvor::testing {
namespace {

using Kind = HostedVideoError::Kind;
using Preparation = HostedVideoPreparation;

std::string sha256(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finishHex();
}

fs::path writeClip(const CaptureDirectory& directory, const FixtureClip& clip) {
    // The name is fixed, so a second call in the same directory replaces the first clip.
    const fs::path path = directory / "clip.mp4";
    writeFixtureClip(path, clip);
    return path;
}

// `times` are the frames' start times in seconds and `end` is where the last frame stops: {0,
// 0.25, 0.5} with end 1.0 gives a last frame of half a second.
FixtureClip clipOf(std::vector<double> times, double end, int width = 64, int height = 48) {
    FixtureClip clip;
    clip.width = width;
    clip.height = height;
    clip.times = std::move(times);
    clip.end = end;
    return clip;
}

// A macro, so that a failure is reported at the line of the test. The do/while makes it a single
// statement, which the unbraced if/else in MediaLimitCases needs. Exceptions of other types are
// not caught and fail the test by themselves. Commas in `statement` have to stay inside
// parentheses, or the preprocessor splits the argument.
#define EXPECT_VIDEO_ERROR(statement, expected)                                                                        \
    do {                                                                                                               \
        try {                                                                                                          \
            statement;                                                                                                 \
            ADD_FAILURE() << "no HostedVideoError";                                                                    \
        } catch (const HostedVideoError& error) {                                                                      \
            EXPECT_EQ(error.kind(), expected) << error.what();                                                         \
        }                                                                                                              \
    } while (false)

// A PNG decoded back by libavcodec, as RGB24.
struct DecodedPng {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::array<int, 3> pixel(int x, int y) const {
        // Rows are stored without padding, three bytes to a pixel: in a picture 64 wide, pixel (1,
        // 2) starts at (2 * 64 + 1) * 3 = 387.
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[at], rgb[at + 1], rgb[at + 2]};
    }
};

DecodedPng decodePng(const std::string& png) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    CodecContextPtr decoder = allocateCodecContext(codec);
    fixtureCheck(avcodec_open2(decoder.get(), codec, nullptr), "open png decoder");
    PacketPtr packet = allocatePacket();
    // av_new_packet also allocates the zeroed padding that libavcodec's decoders may read past the
    // end of the data.
    fixtureCheck(av_new_packet(packet.get(), static_cast<int>(png.size())), "png packet");
    std::copy(png.begin(), png.end(), packet->data);
    fixtureCheck(avcodec_send_packet(decoder.get(), packet.get()), "send png");
    FramePtr frame = allocateFrame();
    fixtureCheck(avcodec_receive_frame(decoder.get(), frame.get()), "decode png");
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_EQ(frame->format, AV_PIX_FMT_RGB24);
    DecodedPng decoded{frame->width, frame->height, {}};
    // Copied row by row, since linesize may be larger than the width * 3 bytes that hold pixels.
    for (int row = 0; row < frame->height; ++row)
        decoded.rgb.insert(decoded.rgb.end(), frame->data[0] + row * frame->linesize[0],
                           frame->data[0] + row * frame->linesize[0] + frame->width * 3);
    return decoded;
}

// The BT.601 video-range colour of a fixture frame in RGB.
std::array<int, 3> expectedRgb(FixtureColour colour) {
    // Video-range luma runs from 16 to 235: with neutral chroma of 128, y = 16 gives 0 and y = 235
    // gives 1.164 * 219 = 254.9, rounded to 255.
    const double y = 1.164 * (colour.y - 16), cb = colour.cb - 128.0, cr = colour.cr - 128.0;
    const auto clamp = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp(y + 1.596 * cr), clamp(y - 0.392 * cb - 0.813 * cr), clamp(y + 2.017 * cb)};
}

// Compares the centre pixel, with a tolerance of 4 in each channel to allow for rounding and for
// loss in encoding and colour conversion.
void expectColour(const DecodedPng& png, FixtureColour colour) {
    const auto actual = png.pixel(png.width / 2, png.height / 2);
    const auto expected = expectedRgb(colour);
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(actual[channel], expected[channel], 4) << "channel " << channel;
}

TEST(HostedVideoPreparation, DescribesAClipWithItsFirstAndFinalFrames) {
    CaptureDirectory directory;
    const fs::path clip = writeClip(directory, clipOf({0, 0.25, 0.5}, 1.0));
    const HostedPreparedVideo video = Preparation::prepare(clip);

    // The size and digest are worked out again from the file itself, apart from what prepare
    // reports.
    const std::string bytes = readFile(clip);
    EXPECT_EQ(video.clipURL, clip);
    EXPECT_EQ(video.clipBytes, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(video.clipSHA256, sha256(bytes));
    EXPECT_NEAR(video.durationSeconds, 1.0, 1e-6);
    EXPECT_EQ(video.frameCount, 3);
    ASSERT_EQ(video.anchors.size(), 2u);

    const HostedVideoAnchor& first = video.anchors[0];
    const HostedVideoAnchor& final = video.anchors[1];
    EXPECT_EQ(first.position, "first");
    EXPECT_EQ(first.frameIndex, 0);
    EXPECT_DOUBLE_EQ(first.timestampSeconds, 0);
    EXPECT_EQ(final.position, "final");
    // Indexes count from zero, so the last of three frames is 2.
    EXPECT_EQ(final.frameIndex, 2);
    EXPECT_NEAR(final.timestampSeconds, 0.5, 1e-6);
    for (const HostedVideoAnchor* anchor : {&first, &final}) {
        EXPECT_EQ(anchor->width, 64);
        EXPECT_EQ(anchor->height, 48);
        // The eight-byte signature that opens a PNG file.
        EXPECT_EQ(anchor->data.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(anchor->sha256(), sha256(anchor->data));
    }
    const DecodedPng firstImage = decodePng(first.data);
    const DecodedPng finalImage = decodePng(final.data);
    EXPECT_EQ(firstImage.width, 64);
    EXPECT_EQ(firstImage.height, 48);
    expectColour(firstImage, fixtureColour(0));
    // The colour belongs to frame 2, so the image must really come from the last frame and not
    // just carry its index.
    expectColour(finalImage, fixtureColour(2));
}

TEST(HostedVideoPreparation, ATwoFrameClipHasAnchorsZeroAndOne) {
    CaptureDirectory directory;
    const HostedPreparedVideo video = Preparation::prepare(writeClip(directory, clipOf({0, 0.5}, 1.0)));
    EXPECT_EQ(video.frameCount, 2);
    EXPECT_EQ(video.anchors[0].frameIndex, 0);
    EXPECT_EQ(video.anchors[1].frameIndex, 1);
}

TEST(HostedVideoPreparation, TheFirstFrameNeedNotLieAtZero) {
    CaptureDirectory directory;
    // An edit list keeps the stored times; without one the muxer moves the first frame to 0.
    FixtureClip late = clipOf({0.2, 0.4, 0.6}, 1.0);
    late.editList = true;
    const HostedPreparedVideo video = Preparation::prepare(writeClip(directory, late));
    EXPECT_NEAR(video.anchors[0].timestampSeconds, 0.2, 1e-6);
    EXPECT_NEAR(video.anchors[1].timestampSeconds, 0.6, 1e-6);
}

// The two anchors must be different frames: a lone frame is not used for both, and the clip fails
// as undecodable rather than as an invalid recording.
TEST(HostedVideoPreparation, ASingleFrameCannotGiveTwoAnchors) {
    CaptureDirectory directory;
    EXPECT_VIDEO_ERROR(Preparation::prepare(writeClip(directory, clipOf({0}, 0.5))), Kind::decodeFailed);
}

TEST(HostedVideoPreparation, FramesMayShareATimeButNeverGoBack) {
    CaptureDirectory directory;
    // The track lasts from the first decode time to the last plus its frame's
    // length, so the last frame lasts long enough to keep every frame inside it.
    const std::vector<std::int64_t> decodeTicks{0, 60'000, 120'000, 180'000};
    // Two frames at 0.5 s are both counted, which makes four. In the second clip, 0.3 s after 0.5
    // s is a step back and the recording is refused. The decode times rise steadily in both, so
    // the presentation times alone make the difference.
    FixtureClip repeated = clipOf({0, 0.5, 0.5, 1.0}, 2.0);
    repeated.decodeTicks = decodeTicks;
    EXPECT_EQ(Preparation::prepare(writeClip(directory, repeated)).frameCount, 4);

    FixtureClip backwards = clipOf({0, 0.5, 0.3, 1.0}, 2.0);
    backwards.decodeTicks = decodeTicks;
    EXPECT_VIDEO_ERROR(Preparation::prepare(writeClip(directory, backwards)), Kind::invalidRecording);
}

struct LimitCase {
    const char* description;
    FixtureClip clip;
    std::optional<Kind> failure;
};

std::ostream& operator<<(std::ostream& out, const LimitCase& row) { return out << row.description; }

class MediaLimitCases : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MediaLimitCases, HoldTheClipToTheRecordingsLimits) {
    CaptureDirectory directory;
    const fs::path clip = writeClip(directory, GetParam().clip);
    if (GetParam().failure)
        EXPECT_VIDEO_ERROR(Preparation::prepare(clip), *GetParam().failure);
    else
        EXPECT_NO_THROW(Preparation::prepare(clip));
}

// Frames at `rate` a second, `count` of them, on a tiny picture so that long clips stay quick.
FixtureClip framesAt(double rate, int count) {
    // 10,000 frames at 160 a second last 62.5 s and 10,001 about 62.51 s, both under the 65 s
    // limit, so those rows test the frame count alone.
    std::vector<double> times;
    for (int i = 0; i < count; ++i) times.push_back(i / rate);
    return clipOf(times, count / rate, 16, 16);
}

// The limits themselves are allowed: 65 s and 10,000 frames pass, while 1 ms or one frame more
// does not. 8194 is the next even width above 8192; an even width suits video whose chroma has
// half the resolution.
INSTANTIATE_TEST_SUITE_P(
    HostedVideoPreparation, MediaLimitCases,
    ::testing::Values(LimitCase{"a duration of exactly 65 s", clipOf(steadyTimes(65, 2), 65, 16, 16), std::nullopt},
                      LimitCase{"a duration of 65.001 s", clipOf(steadyTimes(65, 2), 65.001, 16, 16),
                                Kind::invalidRecording},
                      LimitCase{"exactly 10000 frames", framesAt(160, 10'000), std::nullopt},
                      LimitCase{"10001 frames", framesAt(160, 10'001), Kind::invalidRecording},
                      LimitCase{"a picture wider than 8192 pixels", clipOf({0, 0.5}, 1.0, 8'194, 16),
                                Kind::invalidRecording}),
    [](const auto& info) { return test::identifierFrom(info.param.description); });

// Pads a clip with a free box up to `size` bytes; the padding is sparse.
void padWithFreeBox(const fs::path& clip, std::int64_t size) {
    const std::int64_t current = static_cast<std::int64_t>(fs::file_size(clip));
    // The box's size counts its own 16-byte header, so `size` has to exceed the clip's present
    // size by at least 16.
    const std::uint64_t box = static_cast<std::uint64_t>(size - current);
    // In an MP4 file a 32-bit box size of 1 means that the real size follows the type as a 64-bit
    // number.
    std::string header = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
    // The size is written with its highest byte first, as MP4 requires.
    for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((box >> shift) & 0xff);
    // The stream is a temporary, closed at the end of this statement, so the header is in the file
    // before resize_file extends it with zeros.
    std::ofstream(clip, std::ios::binary | std::ios::app).write(header.data(), 16);
    fs::resize_file(clip, static_cast<std::uintmax_t>(size));
}

// A clip of exactly the maximum size passes, and the single byte added afterwards has it refused.
TEST(HostedVideoPreparation, TheFileMayHoldUpTo128MiB) {
    CaptureDirectory directory;
    const fs::path clip = writeClip(directory, clipOf({0, 0.5}, 1.0));
    padWithFreeBox(clip, MediaLimits::maximumClipBytes);
    EXPECT_EQ(Preparation::prepare(clip).clipBytes, MediaLimits::maximumClipBytes);
    fs::resize_file(clip, MediaLimits::maximumClipBytes + 1);
    EXPECT_VIDEO_ERROR(Preparation::prepare(clip), Kind::invalidRecording);
}

TEST(HostedVideoPreparation, AnEmptyFileIsNoRecording) {
    CaptureDirectory directory;
    writeFile(directory / "clip.mp4", "");
    EXPECT_VIDEO_ERROR(Preparation::prepare(directory / "clip.mp4"), Kind::invalidRecording);
}

// A link is refused even though it leads to a good clip, and so are a web address and a directory.
// A missing file is a different matter: it surfaces as a PlatformError with the system's code, not
// as a HostedVideoError.
TEST(HostedVideoPreparation, OnlyAPlainLocalFileIsPrepared) {
    CaptureDirectory directory;
    const fs::path clip = writeClip(directory, clipOf({0, 0.5}, 1.0));
    fs::create_symlink(clip, directory / "link.mp4");
    EXPECT_VIDEO_ERROR(Preparation::prepare(directory / "link.mp4"), Kind::invalidRecording);
    EXPECT_VIDEO_ERROR(Preparation::prepare("https://reports.test/clip.mp4"), Kind::invalidRecording);
    EXPECT_VIDEO_ERROR(Preparation::prepare(directory.path()), Kind::invalidRecording);
    try {
        Preparation::prepare(directory / "missing.mp4");
        ADD_FAILURE() << "a missing clip was prepared";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.info().code, ENOENT);
    }
}

TEST(HostedVideoPreparation, AClipThatGrowsWhileItIsPreparedHasChanged) {
    CaptureDirectory directory;
    const fs::path clip = writeClip(directory, clipOf({0, 0.5}, 1.0));
    // The callback runs while prepare is at work, and each call appends four bytes, so the file no
    // longer has the size it started with.
    EXPECT_VIDEO_ERROR(Preparation::prepare(clip,
                                            [&](Preparation::Step) {
                                                std::ofstream(clip, std::ios::binary | std::ios::app) << "more";
                                            }),
                       Kind::recordingChanged);
}

// Before the mend the file was hashed by its path again, so a clip renamed
// into place meanwhile was digested in place of the one decoded.
TEST(HostedVideoPreparation, AClipReplacedWhileItIsPreparedIsDescribedAsTheFileDecoded) {
    CaptureDirectory directory;
    const fs::path clip = writeClip(directory, clipOf({0, 0.5}, 1.0));
    const std::string decodedBytes = readFile(clip);
    std::string otherBytes = decodedBytes;
    // One bit of the last byte differs and the length is the same, so a comparison of sizes could
    // not tell the two files apart.
    otherBytes.back() ^= 0x01;
    writeFile(directory / "other.mp4", otherBytes);
    // A rename puts a different file at the path, while one already opened keeps the old content.
    // It throws once other.mp4 has gone, so this callback suits a single call.
    const HostedPreparedVideo video = Preparation::prepare(clip, [&](Preparation::Step) {
        fs::rename(directory / "other.mp4", clip);
    });
    EXPECT_EQ(video.clipSHA256, sha256(decodedBytes));
    // The description stays true to the bytes decoded, but the path now leads to other bytes, so
    // it may not be reused for that path.
    EXPECT_EQ(Preparation::reusable(video, clip), std::nullopt);
}

TEST(HostedVideoPreparation, ACancelledSubmissionStopsWithACancellation) {
    CaptureDirectory directory;
    const fs::path clip = writeClip(directory, clipOf({0, 0.5}, 1.0));
    ManualQueue queue;
    Task<> task = spawn(queue, [clip]() -> Task<> {
        Preparation::prepare(clip);
        co_return;
    });
    // Cancelled before the queue first runs, so the result does not depend on how quickly a small
    // clip is prepared.
    task.cancel();
    queue.runUntilIdle();
    EXPECT_THROW(task.result(), CancellationError);
}

class ReusedPreparation : public ::testing::Test {
protected:
    void SetUp() override {
        clip_ = writeClip(directory_, clipOf({0, 0.5}, 1.0));
        prepared_ = Preparation::prepare(clip_);
    }
    // Declared first and so destroyed last: the directory is there for as long as the clip's path
    // and its description are in use.
    CaptureDirectory directory_;
    fs::path clip_;
    HostedPreparedVideo prepared_;
};

TEST_F(ReusedPreparation, HoldsForTheSameUnchangedFileThroughAnEquivalentPath) {
    // The extra "." gives a path with different text for the same file, so paths cannot be
    // compared letter by letter.
    EXPECT_EQ(Preparation::reusable(prepared_, directory_.path() / "." / "clip.mp4"), prepared_);
}

TEST_F(ReusedPreparation, IsNoneForAnotherPathALinkOrChangedBytes) {
    // The copy has the very same bytes, so its different path alone rules it out.
    fs::copy_file(clip_, directory_ / "copy.mp4");
    EXPECT_EQ(Preparation::reusable(prepared_, directory_ / "copy.mp4"), std::nullopt);

    HostedPreparedVideo throughLink = prepared_;
    // The description is made to name the link itself, so the two paths agree and the link is the
    // one thing left to refuse.
    throughLink.clipURL = directory_ / "link.mp4";
    fs::create_symlink(clip_, throughLink.clipURL);
    EXPECT_EQ(Preparation::reusable(throughLink, throughLink.clipURL), std::nullopt);

    std::string bytes = readFile(clip_);
    // First a change that keeps the length, which calls for a look at the content, then one byte
    // more.
    bytes.back() ^= 0x01;
    writeFile(clip_, bytes);
    EXPECT_EQ(Preparation::reusable(prepared_, clip_), std::nullopt);
    writeFile(clip_, bytes + "x");
    EXPECT_EQ(Preparation::reusable(prepared_, clip_), std::nullopt);
}

// A removed clip is reported as an error and not as nullopt, which stands for a file that is there
// but does not match.
TEST_F(ReusedPreparation, ARemovedClipIsAnError) {
    fs::remove(clip_);
    EXPECT_THROW(Preparation::reusable(prepared_, clip_), PlatformError);
}

// Builds an NV12 frame: a full-size luma plane, then a plane of half as many rows with Cb and Cr
// interleaved. Rows are filled to an even number of bytes, so a width of 5 gets 6, enough for
// three chroma pairs. Seed 0 gives uniform grey with every byte 128; another seed gives repeatable
// noise from 16 to 235.
FramePtr nv12Frame(int width, int height, std::uint32_t seed) {
    FramePtr frame = allocateFrame();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = width;
    frame->height = height;
    fixtureCheck(av_frame_get_buffer(frame.get(), 0), "frame buffer");
    std::mt19937 noise(seed);
    for (int plane = 0; plane < 2; ++plane)
        for (int row = 0; row < (plane == 0 ? height : (height + 1) / 2); ++row)
            for (int column = 0; column < ((width + 1) / 2) * 2; ++column)
                frame->data[plane][row * frame->linesize[plane] + column] =
                    static_cast<std::uint8_t>(seed == 0 ? 128 : 16 + noise() % 220);
    return frame;
}

// Both pictures measure 1024 by 1024, so the size of the PNG decides and not that of the picture.
// Noise hardly compresses from its 3 MB of RGB, while the grey one shrinks to under 100,000 bytes.
TEST(HostedVideoAnchor, APictureWhosePngExceedsTheUploadLimitIsRefused) {
    FramePtr noisy = nv12Frame(1'024, 1'024, 7);
    EXPECT_VIDEO_ERROR(hostedvideo::makeAnchor(noisy.get(), "first", 0, 0), Kind::anchorTooLarge);
    FramePtr calm = nv12Frame(1'024, 1'024, 0);
    EXPECT_LT(hostedvideo::makeAnchor(calm.get(), "first", 0, 0).data.size(), 100'000u);
}

// No frame at all counts as a failed decode, a frame that is too wide as an invalid recording. The
// height of 2 keeps the wide frame small in memory.
TEST(HostedVideoAnchor, NeedsAFrameWithinTheSizeLimits) {
    EXPECT_VIDEO_ERROR(hostedvideo::makeAnchor(nullptr, "first", 0, 0), Kind::decodeFailed);
    FramePtr wide = nv12Frame(8'194, 2, 0);
    EXPECT_VIDEO_ERROR(hostedvideo::makeAnchor(wide.get(), "final", 1, 0), Kind::invalidRecording);
}

} // namespace
} // namespace zelvor::testing
