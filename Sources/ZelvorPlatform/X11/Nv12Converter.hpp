#pragma once
#include "ZelvorPlatform/X11/ScreenGrabber.hpp"
#include "ZelvorPlatform/Media/VideoFrame.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace zelvor {

// Turns grabbed pictures into NV12 frames of one output size: a box-filter
// scale, then libyuv's conversion, which uses BT.601 in video range.
class Nv12Converter {
public:
    Nv12Converter(int width, int height);

    static constexpr VideoColour kColour{ColourMatrix::bt601, ColourRange::limited};

    // A new frame (its own buffer) at the output size.
    std::shared_ptr<const VideoFrame> convert(const ScreenImage& source, double presentationTime);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> scaled_;
};

} // namespace zelvor
