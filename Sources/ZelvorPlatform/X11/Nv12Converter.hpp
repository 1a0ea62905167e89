#pragma once
#include "ZelvorPlatform/X11/ScreenGrabber.hpp"
#include "ZelvorPlatform/Media/VideoFrame.hpp"
#include "ZelvorPlatform/Media/VideoFramePool.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace zelvor {

// Turns grabbed pictures into NV12 frames of one output size: a box-filter
// scale, then libyuv's conversion, which uses BT.601 in video range. Frames
// are written into buffers of the converter's pool.
class Nv12Converter {
public:
    Nv12Converter(int width, int height, std::size_t poolCapacity = VideoFramePool::kCaptureCapacity);

    static constexpr VideoColour kColour{ColourMatrix::bt601, ColourRange::limited};

    // A frame at the output size on a buffer no other frame uses, or none
    // while every buffer of the pool is still held.
    std::shared_ptr<const VideoFrame> convert(const ScreenImage& source, double presentationTime);
    // Whether convert() would find a buffer now.
    bool hasFreeBuffer() const { return !pool_.exhausted(); }

    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_;
    int height_;
    VideoFramePool pool_;
    std::vector<std::uint8_t> scaled_;
};

} // namespace zelvor
