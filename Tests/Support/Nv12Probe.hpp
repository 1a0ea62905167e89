#pragma once
// Reading NV12 frames back in tests.
#include "ZelvorPlatform/VideoFrame.hpp"

namespace zelvor::testing {

struct Yuv {
    int y = 0;
    int u = 0;
    int v = 0;
};

inline Yuv sampleAt(const VideoFrame& frame, int x, int y) {
    const std::uint8_t* chroma = frame.chromaPlane + (y / 2) * frame.chromaStride + (x / 2) * 2;
    return {frame.lumaPlane[y * frame.lumaStride + x], chroma[0], chroma[1]};
}

// The BT.601 video-range value of an RGB colour, from the standard's matrix.
inline Yuv bt601(double r, double g, double b) {
    return {static_cast<int>(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255 + 0.5),
            static_cast<int>(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255 + 0.5),
            static_cast<int>(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255 + 0.5)};
}

inline bool isNear(const Yuv& a, const Yuv& b, int tolerance = 2) {
    const auto near = [tolerance](int p, int q) { return p - q <= tolerance && q - p <= tolerance; };
    return near(a.y, b.y) && near(a.u, b.u) && near(a.v, b.v);
}

} // namespace zelvor::testing
