#pragma once
#include "ZelvorPlatform/Media/ClipReader.hpp"
#include "ZelvorPlatform/Media/FFmpegSupport.hpp"

#include <exception>
#include <memory>

struct SwsContext;

namespace zelvor {

// Decodes the H.264 video track of a clip to NV12 frames in video range, one
// at a time, in presentation order. The track's size must lie within
// MediaLimits, and every frame must have that size.
class ClipDecoder {
public:
    // Throws ClipReadError: noVideoTrack, unsupportedCodec (not H.264, or the
    // decoder does not open) or frameTooLarge.
    // threadCount 0 lets FFmpeg choose; each frame thread holds a frame of its
    // own, so a player that must hold few frames asks for one or two.
    explicit ClipDecoder(ClipReader& reader, int threadCount = 0);
    ~ClipDecoder();
    ClipDecoder(const ClipDecoder&) = delete;
    ClipDecoder& operator=(const ClipDecoder&) = delete;

    // The next frame, its pts in the track's time base (AV_NOPTS_VALUE when the
    // sample had none), or null once every frame has come out. Throws
    // ClipReadError decodeFailed or frameSizeChanged, or the reader's error
    // after the frames of the samples read before it.
    FramePtr nextFrame();
    // Forgets every frame in flight, after the reader has been moved to a keyframe.
    void restart();

private:
    bool feedDecoder();
    FramePtr toNv12(FramePtr decoded);

    ClipReader& reader_;
    CodecContextPtr decoder_;
    PacketPtr packet_;
    FramePtr decoded_;
    SwsContext* scaler_ = nullptr;
    bool draining_ = false;
    // A failure of the reader, raised once the frames decoded before it are out.
    std::exception_ptr readFailure_;
    int width_ = 0;
    int height_ = 0;
};

} // namespace zelvor
