#pragma once
#include "ZelvorPlatform/Media/VideoFrame.hpp"
#include "ZelvorPlatform/Media/VideoFramePool.hpp"

#include <cstdint>
#include <memory>
#include <vector>

struct SwsContext;

namespace zelvor {

// Turns grabbed pictures into NV12 frames of one output size: the picture is
// fitted inside the output with its aspect ratio kept (box-filter scaling),
// then converted by libyuv, which uses BT.601 in video range. Pictures that
// are not 32-bit BGRX go through libswscale to BGRA first. Frames are written
// into buffers of the converter's pool.
class X11GrabConverter {
public:
    static constexpr VideoColour colour{ColourMatrix::bt601, ColourRange::limited};

    // `sourceFormat` is an AVPixelFormat. Throws std::invalid_argument for a
    // format that cannot be converted or sizes that are not usable.
    X11GrabConverter(int sourceWidth, int sourceHeight, int sourceFormat, int outputWidth, int outputHeight,
                     std::size_t poolCapacity = VideoFramePool::kCaptureCapacity);
    ~X11GrabConverter();
    X11GrabConverter(const X11GrabConverter&) = delete;
    X11GrabConverter& operator=(const X11GrabConverter&) = delete;

    // A frame on a buffer no other frame uses, stamped with the given
    // host-clock time; none while every buffer of the pool is still held.
    std::shared_ptr<const VideoFrame> convert(const std::uint8_t* picture, int stride, double presentationTime);

    // Where the picture lands inside the output.
    int fittedX() const { return fittedX_; }
    int fittedY() const { return fittedY_; }
    int fittedWidth() const { return fittedWidth_; }
    int fittedHeight() const { return fittedHeight_; }

private:
    int sourceWidth_;
    int sourceHeight_;
    int outputWidth_;
    int outputHeight_;
    int fittedX_ = 0;
    int fittedY_ = 0;
    int fittedWidth_ = 0;
    int fittedHeight_ = 0;
    VideoFramePool pool_;
    SwsContext* toBgra_ = nullptr;
    std::vector<std::uint8_t> bgra_;
    std::vector<std::uint8_t> scaled_;
};

} // namespace zelvor
