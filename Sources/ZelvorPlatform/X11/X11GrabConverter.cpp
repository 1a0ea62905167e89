/*
 * Scales a raw screen picture into an NV12 frame and centres it there between black bars where the
 * shapes differ. The constructor settles the geometry once, and convert() then passes a pointer
 * and stride through up to three steps: to BGRA, to the fitted size, to NV12. A step that is not
 * needed is skipped, and the picture goes on from the buffer it is already in. The intermediate
 * buffers belong to the converter and are overwritten by the next picture, so calls to convert()
 * must not overlap.
 */
#include "ZelvorPlatform/X11/X11GrabConverter.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <algorithm>
#include <cmath>
#include <cstring>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <stdexcept>

namespace zelvor {

namespace {

// Black in limited range: luma starts at 16, and chroma 128 carries no colour.
constexpr std::uint8_t kBlackLuma = 16;
constexpr std::uint8_t kNeutralChroma = 128;

// Drops the fraction, then rounds down to even: 853 gives 852, and 1 gives 2.
int evenAtLeastTwo(double value) {
    const int whole = static_cast<int>(value);
    return std::max(2, whole - whole % 2);
}

// libyuv's "ARGB" is B, G, R, A in memory, which is what a 24- or 32-bit
// little-endian X server hands out.
bool isLibyuvArgb(int format) { return format == AV_PIX_FMT_BGR0 || format == AV_PIX_FMT_BGRA; }

} // namespace

// The pool refuses an odd or empty output size (std::invalid_argument) before the body looks.
X11GrabConverter::X11GrabConverter(int sourceWidth, int sourceHeight, int sourceFormat, int outputWidth,
                                   int outputHeight, std::size_t poolCapacity)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), outputWidth_(outputWidth), outputHeight_(outputHeight),
      pool_(outputWidth, outputHeight, poolCapacity, colour) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || outputWidth < 2 || outputHeight < 2 || outputWidth % 2 != 0 ||
        outputHeight % 2 != 0)
        throw std::invalid_argument("unusable picture or output size");
    if (!isLibyuvArgb(sourceFormat)) {
        // A palette format would need its colour table as a second plane, and convert() passes
        // only one.
        if (sourceFormat == AV_PIX_FMT_PAL8 || !sws_isSupportedInput(static_cast<AVPixelFormat>(sourceFormat)))
            throw std::invalid_argument("unsupported screen pixel format");
        // Source and target sizes are equal, so this changes the pixel format only and the point
        // filter costs no sharpness.
        toBgra_ = sws_getContext(sourceWidth, sourceHeight, static_cast<AVPixelFormat>(sourceFormat), sourceWidth,
                                 sourceHeight, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        if (!toBgra_) throw std::invalid_argument("unsupported screen pixel format");
        bgra_.resize(static_cast<std::size_t>(sourceWidth) * static_cast<std::size_t>(sourceHeight) * 4);
    }

    // Fit inside the output; a difference of a pixel or two is rounding of
    // the output size, not a different aspect ratio, and is scaled away.
    const double scale =
        std::min(static_cast<double>(outputWidth) / sourceWidth, static_cast<double>(outputHeight) / sourceHeight);
    // The smaller ratio wins, so neither side overflows. For 1920x1200 into 1280x720 the scale is
    // min(0.667, 0.6) = 0.6, which gives 1152x720.
    fittedWidth_ = std::min(outputWidth, evenAtLeastTwo(std::round(sourceWidth * scale)));
    fittedHeight_ = std::min(outputHeight, evenAtLeastTwo(std::round(sourceHeight * scale)));
    // For 1920x1080 into 854x480 the width comes to 853.33, then 853, then 852; the gap of 2 is
    // closed and the picture fills all 854 columns.
    if (outputWidth - fittedWidth_ <= 2) fittedWidth_ = outputWidth;
    if (outputHeight - fittedHeight_ <= 2) fittedHeight_ = outputHeight;
    // Offsets are forced even because one chroma sample covers 2x2 pixels. A gap of 128 gives 64;
    // a gap of 6 gives 3, then 2, leaving 2 on one side and 4 on the other.
    fittedX_ = (outputWidth - fittedWidth_) / 2 / 2 * 2;
    fittedY_ = (outputHeight - fittedHeight_) / 2 / 2 * 2;
    // Left empty when the sizes match, which is how convert() knows to skip scaling.
    if (fittedWidth_ != sourceWidth || fittedHeight_ != sourceHeight)
        scaled_.resize(static_cast<std::size_t>(fittedWidth_) * static_cast<std::size_t>(fittedHeight_) * 4);
}

X11GrabConverter::~X11GrabConverter() { sws_freeContext(toBgra_); }

std::shared_ptr<const VideoFrame> X11GrabConverter::convert(const std::uint8_t* picture, int stride,
                                                            double presentationTime) {
    const std::uint8_t* argb = picture;
    int argbStride = stride;
    if (toBgra_) {
        const std::uint8_t* sourcePlanes[4] = {picture, nullptr, nullptr, nullptr};
        const int sourceStrides[4] = {stride, 0, 0, 0};
        std::uint8_t* bgraPlanes[4] = {bgra_.data(), nullptr, nullptr, nullptr};
        const int bgraStrides[4] = {sourceWidth_ * 4, 0, 0, 0};
        sws_scale(toBgra_, sourcePlanes, sourceStrides, 0, sourceHeight_, bgraPlanes, bgraStrides);
        argb = bgra_.data();
        argbStride = sourceWidth_ * 4;
    }
    if (!scaled_.empty()) {
        libyuv::ARGBScale(argb, argbStride, sourceWidth_, sourceHeight_, scaled_.data(), fittedWidth_ * 4, fittedWidth_,
                          fittedHeight_, libyuv::kFilterBox);
        argb = scaled_.data();
        argbStride = fittedWidth_ * 4;
    }

    // Taken after the scaling, so the source has already been read when the pool turns out to be
    // exhausted and the caller gets null.
    auto frame = pool_.take();
    if (!frame) return nullptr;
    frame->presentationTime = presentationTime;
    // The conversion below writes only the fitted rectangle, so the bars around it have to be
    // painted here.
    if (fittedWidth_ != outputWidth_ || fittedHeight_ != outputHeight_) {
        std::memset(frame->lumaPlane, kBlackLuma, frame->lumaSize());
        std::memset(frame->chromaPlane, kNeutralChroma, frame->chromaSize());
    }
    std::uint8_t* luma = frame->lumaPlane + static_cast<std::size_t>(fittedY_) * frame->lumaStride + fittedX_;
    // Chroma has half the rows but interleaves two bytes for every two columns, so the row offset
    // is halved and the byte offset is not: column 64 starts at byte 64, the 32nd pair counted
    // from 0.
    std::uint8_t* chroma = frame->chromaPlane + static_cast<std::size_t>(fittedY_ / 2) * frame->chromaStride + fittedX_;
    libyuv::ARGBToNV12(argb, argbStride, luma, frame->lumaStride, chroma, frame->chromaStride, fittedWidth_,
                       fittedHeight_);
    return frame;
}

} // namespace zelvor
