/*
 * Makes an NV12 frame from a grabbed ARGB picture, scaling it first into a kept scratch buffer
 * when its size differs from the output, so one converter must not run two conversions at once.
 */
#include "ZelvorPlatform/Nv12Converter.hpp"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

namespace zelvor {

namespace {

// Rows start on 64-byte boundaries, which the SIMD paths of encoders like.
int alignedStride(int width) { return (width + 63) & ~63; }

} // namespace

Nv12Converter::Nv12Converter(int width, int height) : width_(width), height_(height) {}

VideoFrame Nv12Converter::convert(const ScreenImage& source, double presentationTime) {
    const std::uint8_t* argb = source.pixels;
    int argbStride = source.stride;
    if (source.width != width_ || source.height != height_) {
        scaled_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
        libyuv::ARGBScale(source.pixels, source.stride, source.width, source.height, scaled_.data(), width_ * 4,
                          width_, height_, libyuv::kFilterBox);
        argb = scaled_.data();
        argbStride = width_ * 4;
    }

    VideoFrame frame;
    frame.width = width_;
    frame.height = height_;
    // Padded to a multiple of 64: 1918 becomes 1920. A CbCr row holds one byte pair per two
    // pixels, so the same stride fits it, also for an odd width.
    frame.yStride = alignedStride(width_);
    frame.uvStride = frame.yStride;
    const auto yBytes = static_cast<std::size_t>(frame.yStride) * static_cast<std::size_t>(height_);
    // Rounds up so that an odd height keeps its last row's chroma: 1081 luma rows need 541 chroma
    // rows.
    const auto uvBytes = static_cast<std::size_t>(frame.uvStride) * static_cast<std::size_t>((height_ + 1) / 2);
    frame.buffer = std::make_shared_for_overwrite<std::uint8_t[]>(yBytes + uvBytes);
    auto* y = frame.buffer.get();
    auto* uv = y + yBytes;
    libyuv::ARGBToNV12(argb, argbStride, y, frame.yStride, uv, frame.uvStride, width_, height_);
    frame.yPlane = y;
    frame.uvPlane = uv;
    frame.presentationTime = presentationTime;
    frame.colorMatrix = colorMatrix;
    frame.fullRange = fullRange;
    return frame;
}

} // namespace zelvor
