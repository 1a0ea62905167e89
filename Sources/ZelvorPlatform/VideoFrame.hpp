#pragma once
#include <cstdint>
#include <memory>

namespace zelvor {

// The YCbCr matrix a frame's pixels were converted with.
enum class ColorMatrix { bt601, bt709 };

// One NV12 picture: a full-size Y plane followed by a half-size plane of
// interleaved Cb/Cr pairs. The planes point into `buffer`, which every copy
// of the frame keeps alive, so a frame can be handed across threads cheaply.
struct VideoFrame {
    std::shared_ptr<std::uint8_t[]> buffer;
    int width = 0;
    int height = 0;
    const std::uint8_t* yPlane = nullptr;
    int yStride = 0;
    const std::uint8_t* uvPlane = nullptr;
    int uvStride = 0;
    // Host-clock seconds of the moment the picture shows.
    double presentationTime = 0;
    ColorMatrix colorMatrix = ColorMatrix::bt601;
    // False for video range (Y 16-235, C 16-240).
    bool fullRange = false;
};

} // namespace zelvor
