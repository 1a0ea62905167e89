#pragma once
#include "ZelvorPlatform/ScreenGrabber.hpp"
#include "ZelvorPlatform/VideoFrame.hpp"

#include <cstdint>
#include <vector>

namespace zelvor {

// Turns grabbed pictures into NV12 frames of one output size: a box-filter
// scale, then libyuv's conversion, which uses BT.601 in video range.
class Nv12Converter {
public:
    Nv12Converter(int width, int height);

    static constexpr ColorMatrix colorMatrix = ColorMatrix::bt601;
    static constexpr bool fullRange = false;

    // A new frame (its own buffer) at the output size.
    VideoFrame convert(const ScreenImage& source, double presentationTime);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> scaled_;
};

} // namespace zelvor
