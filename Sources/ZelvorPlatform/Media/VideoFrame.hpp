#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelvor {

// The YCbCr matrix the picture was converted with.
enum class ColourMatrix { bt601, bt709 };
// Limited (video, 16-235) or full (0-255) range samples.
enum class ColourRange { limited, full };

// How the samples of a frame are to be read back as colour. The default is what
// libyuv's ARGB-to-NV12 conversion produces.
struct VideoColour {
    ColourMatrix matrix = ColourMatrix::bt601;
    ColourRange range = ColourRange::limited;

    friend bool operator==(const VideoColour&, const VideoColour&) = default;
};

// One NV12 picture: a luma plane and an interleaved CbCr plane at half
// resolution. The planes live as long as `storage`, which the producer fills
// (its own buffer, a pool slot, a shared memory segment's copy).
struct VideoFrame {
    int width = 0;
    int height = 0;
    std::uint8_t* lumaPlane = nullptr;
    int lumaStride = 0;
    std::uint8_t* chromaPlane = nullptr; // Cb, Cr, Cb, Cr...
    int chromaStride = 0;
    VideoColour colour;
    // Host-clock seconds of the picture and how long it is shown.
    double presentationTime = 0;
    double duration = 0;
    std::shared_ptr<void> storage;

    // A frame with its own zeroed planes; strides are rounded up to 64 bytes.
    static std::shared_ptr<VideoFrame> allocate(int width, int height, VideoColour colour = {});
    // The layout allocate() gives, with no planes yet: throws
    // std::invalid_argument unless the size is even and at most 16384.
    static VideoFrame layout(int width, int height, VideoColour colour = {});
    // Points both planes into `memory`, which holds bufferSize() bytes
    // aligned to kBufferAlignment.
    void placePlanes(std::uint8_t* memory);

    static constexpr std::size_t kBufferAlignment = 64;

    // Even, positive size, both planes present and strides wide enough.
    bool hasValidLayout() const;
    std::size_t lumaSize() const { return static_cast<std::size_t>(lumaStride) * static_cast<std::size_t>(height); }
    std::size_t chromaSize() const {
        return static_cast<std::size_t>(chromaStride) * static_cast<std::size_t>(height / 2);
    }
    std::size_t bufferSize() const { return lumaSize() + chromaSize(); }
};

} // namespace zelvor
