/*
 * Checks how captured X pictures are turned into NV12 frames of a fixed output size, without
 * needing an X server. Each test builds a converter for one source size, pixel format and output
 * size, and most then pass it raw pixels made in memory. The picture is scaled to fit inside the
 * output and black bars fill the rest, so the tests look at both the fitted rectangle and the
 * resulting colours. Frames come from a limited pool: a buffer returns to it when the last
 * reference to its frame goes, and convert() yields null while none is free.
 */
#include "ZelvorPlatform/X11/X11GrabConverter.hpp"

#include "ZelvorPlatform/X11TestSupport.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
}
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <string>
#include <gtest/gtest.h>
#include <vector>

using namespace zelvor;
using zelvor::testing::Rgb;
using zelvor::testing::Yuv;

namespace {

// A picture of one colour in the B, G, R, X byte order of a 24-bit X server.
std::vector<std::uint8_t> bgrxPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The size is computed as size_t from the first factor on, so the product can't overflow an
    // int.
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        picture[i] = b;
        picture[i + 1] = g;
        picture[i + 2] = r;
        picture[i + 3] = 0xff;
    }
    return picture;
}

// Compares in YUV against the BT.601 video-range value of the colour, allowing 2 per channel for
// rounding. The position goes into each message, because one test samples several points.
void expectColourAt(const VideoFrame& frame, int x, int y, Rgb colour) {
    const Yuv actual = zelvor::testing::yuvAt(frame, x, y);
    const Yuv expected = zelvor::testing::expectedBt601VideoRange(colour);
    EXPECT_NEAR(actual.y, expected.y, 2) << "at " << x << "," << y;
    EXPECT_NEAR(actual.u, expected.u, 2) << "at " << x << "," << y;
    EXPECT_NEAR(actual.v, expected.v, 2) << "at " << x << "," << y;
}

// Y 16, Cb and Cr 128.
void expectBlackAt(const VideoFrame& frame, int x, int y) { expectColourAt(frame, x, y, Rgb{0, 0, 0}); }

// The second row is the rectangle in output pixels that the scaled picture should cover; whatever
// lies outside it is bar.
struct FitCase {
    int sourceWidth, sourceHeight, outputWidth, outputHeight;
    int x, y, width, height;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.sourceWidth << "x" << c.sourceHeight << " into " << c.outputWidth << "x" << c.outputHeight;
}

class X11GrabConverterFit : public ::testing::TestWithParam<FitCase> {};

} // namespace

TEST_P(X11GrabConverterFit, FitsThePictureInsideTheOutput) {
    const FitCase c = GetParam();
    // The rectangle is fixed when the converter is built, so it can be checked without converting
    // a picture.
    X11GrabConverter converter(c.sourceWidth, c.sourceHeight, AV_PIX_FMT_BGR0, c.outputWidth, c.outputHeight);
    EXPECT_EQ(converter.fittedX(), c.x);
    EXPECT_EQ(converter.fittedY(), c.y);
    EXPECT_EQ(converter.fittedWidth(), c.width);
    EXPECT_EQ(converter.fittedHeight(), c.height);
}

// For 1080x1920 into 640x360 the height limits the scale to 0.1875, which gives a width of 202.5,
// cut to 202. Half of the remaining 438 is 219, lowered to 218, because an offset must be even
// where 2x2 pixels share one chroma sample. For 1280x801 into 1280x800 an exact fit would be about
// 1278 wide; so small a difference fills the output instead of leaving thin bars.
INSTANTIATE_TEST_SUITE_P(Sizes, X11GrabConverterFit,
                         ::testing::Values(FitCase{1920, 1080, 1920, 1080, 0, 0, 1920, 1080}, // unscaled
                                           FitCase{1920, 1080, 640, 360, 0, 0, 640, 360},     // same aspect ratio
                                           FitCase{3024, 1964, 1920, 1246, 0, 0, 1920, 1246}, // truncated output height
                                           FitCase{1280, 801, 1280, 800, 0, 0, 1280, 800},    // odd source height
                                           FitCase{1920, 1080, 640, 640, 0, 140, 640, 360},   // bars above and below
                                           FitCase{1080, 1920, 640, 360, 218, 0, 202, 360}),  // bars left and right
                         [](const auto& info) {
                             const FitCase& c = info.param;
                             return std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + "into" +
                                    std::to_string(c.outputWidth) + "x" + std::to_string(c.outputHeight);
                         });

TEST(X11GrabConverter, ConvertsWithBt601VideoRangeAndBlackBars) {
    const int width = 64, height = 36;
    const auto picture = bgrxPicture(width, height, 255, 0, 0);
    // The picture already has the output's width, so it stays 36 rows high with 14 black rows
    // above and below. Row 32 therefore falls in the picture, and rows 0 and 63 in the bars.
    X11GrabConverter converter(width, height, AV_PIX_FMT_BGR0, 64, 64);
    const auto frame = converter.convert(picture.data(), width * 4, 12.5);

    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->height, 64);
    EXPECT_TRUE(frame->hasValidLayout());
    EXPECT_DOUBLE_EQ(frame->presentationTime, 12.5);
    EXPECT_EQ(frame->colour, (VideoColour{ColourMatrix::bt601, ColourRange::limited}));
    expectColourAt(*frame, 32, 32, Rgb{255, 0, 0});
    expectBlackAt(*frame, 0, 0);
    expectBlackAt(*frame, 63, 63);
}

TEST(X11GrabConverter, ConvertsIntoAtMostThePoolsBuffersAndRewritesAReusedOneWhole) {
    const int width = 64, height = 36;
    const auto red = bgrxPicture(width, height, 255, 0, 0);
    const auto blue = bgrxPicture(width, height, 0, 0, 255);
    // The last argument limits the pool to two buffers.
    X11GrabConverter converter(width, height, AV_PIX_FMT_BGR0, 64, 64, 2);
    auto first = converter.convert(red.data(), width * 4, 1);
    const auto second = converter.convert(red.data(), width * 4, 2);
    ASSERT_TRUE(first && second);
    // With both frames held, the third conversion yields null instead of a new buffer.
    EXPECT_EQ(converter.convert(red.data(), width * 4, 3), nullptr);

    const std::uint8_t* released = first->lumaPlane;
    first.reset();
    // Blue goes into the buffer that held red, so any part not written again would show the old
    // colour. The bars are checked as well, since they belong to the same buffer.
    const auto third = converter.convert(blue.data(), width * 4, 4);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->lumaPlane, released);
    EXPECT_DOUBLE_EQ(third->presentationTime, 4);
    expectColourAt(*third, 32, 32, Rgb{0, 0, 255});
    expectBlackAt(*third, 0, 0);
    expectBlackAt(*third, 63, 63);
}

TEST(X11GrabConverter, ScalesDownWithoutChangingAUniformColour) {
    const auto picture = bgrxPicture(1920, 1080, 40, 200, 120);
    X11GrabConverter converter(1920, 1080, AV_PIX_FMT_BGR0, 640, 360);
    const auto frame = converter.convert(picture.data(), 1920 * 4, 0);
    // The two opposite corners are included because a scaler that read beyond the picture's edge
    // would change the colour there first.
    for (const auto& [x, y] : {std::pair{0, 0}, {320, 180}, {639, 359}})
        expectColourAt(*frame, x, y, Rgb{40, 200, 120});
}

TEST(X11GrabConverter, ConvertsSixteenBitPicturesThroughSwscale) {
    const int width = 32, height = 16;
    // White in RGB565, little-endian.
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 2, 0xff);
    // Two bytes per pixel make the stride width * 2. With every bit set, all three channels are at
    // their maximum.
    X11GrabConverter converter(width, height, AV_PIX_FMT_RGB565LE, width, height);
    const auto frame = converter.convert(picture.data(), width * 2, 0);
    expectColourAt(*frame, 10, 10, Rgb{255, 255, 255});
}

TEST(X11GrabConverter, RefusesUnusableSizesAndFormats) {
    // An odd output width can't be split into the 2x2 blocks that share a chroma sample, so it is
    // refused when the converter is built, not at the first frame.
    EXPECT_THROW(X11GrabConverter(640, 480, AV_PIX_FMT_BGR0, 641, 480), std::invalid_argument);
    EXPECT_THROW(X11GrabConverter(640, 480, AV_PIX_FMT_BGR0, 0, 480), std::invalid_argument);
    EXPECT_THROW(X11GrabConverter(0, 480, AV_PIX_FMT_BGR0, 640, 480), std::invalid_argument);
    // Pixels of this format are indices into a palette, and convert() takes no palette to look
    // them up in.
    EXPECT_THROW(X11GrabConverter(640, 480, AV_PIX_FMT_PAL8, 640, 480), std::invalid_argument);
}
