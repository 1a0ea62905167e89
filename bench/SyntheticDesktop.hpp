#pragma once
// A 1920x1080 desktop for the encoder benchmarks: a gradient background, a
// window of text lines that scroll by `step` rows and a cursor-sized block
// that moves; optionally a patch of video-like noise that keeps the encoder
// near its rate cap.
#include "ZelvorPlatform/Media/VideoFrame.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelvor::bench {

constexpr int kDesktopWidth = 1920;
constexpr int kDesktopHeight = 1080;

enum class NoisePatch { none, videoLike };

inline std::shared_ptr<const VideoFrame> syntheticDesktop(int step, NoisePatch noisePatch = NoisePatch::none) {
    constexpr int width = kDesktopWidth;
    constexpr int height = kDesktopHeight;
    std::uint32_t noise = 2463534242u + static_cast<std::uint32_t>(step) * 7919u;
    auto frame = VideoFrame::allocate(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame->lumaPlane + static_cast<std::ptrdiff_t>(y) * frame->lumaStride;
        for (int x = 0; x < width; ++x) {
            int value = 60 + x * 80 / width + y * 40 / height;
            if (x > 300 && x < 1500 && y > 150 && y < 950) {
                const int line = (y + step * 4) / 18;
                const bool glyph = (y + step * 4) % 18 < 12 && ((x / 7 + line * 3) % 11) < 7 && (x / 7 + line) % 40 < 32;
                value = glyph ? 25 : 235;
            }
            if (x >= 800 + step * 9 % 400 && x < 820 + step * 9 % 400 && y >= 500 && y < 530) value = 0;
            if (noisePatch == NoisePatch::videoLike && x >= 1540 && x < 1900 && y >= 40 && y < 400) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                value = static_cast<int>(noise & 0xff);
            }
            row[x] = static_cast<std::uint8_t>(value);
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        std::uint8_t* row = frame->chromaPlane + static_cast<std::ptrdiff_t>(y) * frame->chromaStride;
        for (int x = 0; x < width / 2; ++x) {
            row[2 * x] = static_cast<std::uint8_t>(118 + x * 20 / (width / 2));
            row[2 * x + 1] = static_cast<std::uint8_t>(134 - y * 16 / (height / 2));
        }
    }
    return frame;
}

} // namespace zelvor::bench
