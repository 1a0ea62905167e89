#pragma once
#include "ZelvorPlatform/Media/VideoFrame.hpp"

#include <cstddef>
#include <memory>

namespace zelvor {

// A fixed number of NV12 buffers of one size, lent out as frames and taken
// back when a frame's last holder lets it go, so that a stream of pictures
// reuses a few buffers instead of allocating (and fragmenting the heap with)
// one per picture.
//
// The pool never grows past its capacity: take() answers nothing while every
// buffer is lent, and the producer drops that picture, as it drops a picture
// its consumer is too busy for. Buffers are made on first need, so a pool
// that is never drained holds only the few its consumers keep.
//
// take() belongs to one producer thread; frames may be released on any
// thread, also after the pool is gone (their buffer is then freed).
class VideoFramePool {
public:
    // Enough for a capture pipeline: the encoder's three frames in flight and
    // a picture being converted (the latest picture kept for idle
    // checkpoints is one of them). With all four held the encoder is behind,
    // and the picture would be dropped downstream anyway.
    static constexpr std::size_t kCaptureCapacity = 4;

    VideoFramePool(int width, int height, std::size_t capacity, VideoColour colour = {});
    ~VideoFramePool();
    VideoFramePool(const VideoFramePool&) = delete;
    VideoFramePool& operator=(const VideoFramePool&) = delete;

    // A frame on a free buffer (zeroed when new, otherwise holding an earlier
    // picture), or none when every buffer is lent.
    std::shared_ptr<VideoFrame> take();

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t capacity() const { return capacity_; }
    // Buffers made so far: at most the capacity.
    std::size_t bufferCount() const;
    // Buffers lent to frames still held.
    std::size_t lentCount() const;
    // Every buffer is lent: take() answers nothing until one comes back.
    bool exhausted() const;

private:
    struct Shelf;

    int width_;
    int height_;
    std::size_t capacity_;
    VideoColour colour_;
    std::shared_ptr<Shelf> shelf_;
};

} // namespace zelvor
