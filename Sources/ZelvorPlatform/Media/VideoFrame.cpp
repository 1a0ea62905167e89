/*
 * Lays out and allocates NV12 frames in one zeroed block, with the chroma plane placed lumaSize()
 * bytes after the start of the luma plane.
 */
#include "ZelvorPlatform/Media/VideoFrame.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace zelvor {

namespace {

constexpr int kStrideAlignment = static_cast<int>(VideoFrame::kBufferAlignment);

// Rounds up to a multiple of the alignment: if that were 64, a width of 100 would give 128.
int alignedStride(int width) {
    return (width + kStrideAlignment - 1) / kStrideAlignment * kStrideAlignment;
}

} // namespace

VideoFrame VideoFrame::layout(int width, int height, VideoColour colour) {
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || width > 16384 || height > 16384)
        throw std::invalid_argument("an NV12 frame needs an even size of at most 16384");
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.lumaStride = alignedStride(width);
    // Chroma has half as many samples across but stores two interleaved bytes for each, so its
    // rows are as wide as luma rows.
    frame.chromaStride = alignedStride(width);
    frame.colour = colour;
    return frame;
}

void VideoFrame::placePlanes(std::uint8_t* memory) {
    lumaPlane = memory;
    chromaPlane = memory + lumaSize();
}

std::shared_ptr<VideoFrame> VideoFrame::allocate(int width, int height, VideoColour colour) {
    auto frame = std::make_shared<VideoFrame>(layout(width, height, colour));
    const std::size_t bytes = frame->bufferSize();
    void* memory = std::aligned_alloc(kBufferAlignment, bytes);
    if (!memory) throw std::bad_alloc();
    std::memset(memory, 0, bytes);
    // Memory from aligned_alloc is released with free. Copies of the frame share this storage, and
    // so the same pixels.
    frame->storage = std::shared_ptr<void>(memory, [](void* p) { std::free(p); });
    frame->placePlanes(static_cast<std::uint8_t*>(memory));
    return frame;
}

// Accepts any stride from the width up, aligned or not.
bool VideoFrame::hasValidLayout() const {
    return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 && lumaPlane && chromaPlane &&
           lumaStride >= width && chromaStride >= width;
}

} // namespace zelvor
