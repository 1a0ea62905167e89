/*
 * Takes a pool buffer, scales the picture when its size differs from the output and converts it
 * into that buffer as NV12.
 */
#include "ZelvorPlatform/X11/Nv12Converter.hpp"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

namespace zelvor {

Nv12Converter::Nv12Converter(int width, int height, std::size_t poolCapacity)
    : width_(width), height_(height), pool_(width, height, poolCapacity, kColour) {}

std::shared_ptr<const VideoFrame> Nv12Converter::convert(const ScreenImage& source, double presentationTime) {
    // Taken first, so an exhausted pool costs no scaling work.
    auto frame = pool_.take();
    if (!frame) return nullptr;
    const std::uint8_t* argb = source.pixels;
    int argbStride = source.stride;
    if (source.width != width_ || source.height != height_) {
        // Four bytes per pixel without row padding; the size is the same on each call, so only the
        // first scaled picture allocates.
        scaled_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
        libyuv::ARGBScale(source.pixels, source.stride, source.width, source.height, scaled_.data(), width_ * 4,
                          width_, height_, libyuv::kFilterBox);
        argb = scaled_.data();
        argbStride = width_ * 4;
    }

    libyuv::ARGBToNV12(argb, argbStride, frame->lumaPlane, frame->lumaStride, frame->chromaPlane, frame->chromaStride,
                       width_, height_);
    frame->presentationTime = presentationTime;
    return frame;
}

} // namespace zelvor
