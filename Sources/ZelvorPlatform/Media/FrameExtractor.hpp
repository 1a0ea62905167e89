#pragma once
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Media/ClipFrameSource.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zelvor {

// A picture as 8-bit RGBA, rows of width * 4 bytes without padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    // The clip time of the picture.
    double time = 0;

    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

struct ImageSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// Still pictures of a clip: the exact picture on screen at a time (decoded
// forward from the keyframe before it, never the nearest keyframe), scaled
// down to fit a maximum size with the aspect kept, as RGBA. Stateless: each
// call opens the clip through the no-follow reader.
struct FrameExtractor {
    FrameExtractor() = delete;

    // The size a picture of `source` takes within `maximum`: scaled down to
    // fit, aspect kept, never scaled up, at least 1 x 1.
    static ImageSize fittedSize(ImageSize source, ImageSize maximum);

    // The pictures at each time, in the order given. `stop` is asked between
    // samples, so a cancelled request stops inside the picture it decodes
    // (CancellationError). Throws ClipReadError or PlatformError.
    static std::vector<RgbaImage> images(const std::filesystem::path& clip, const std::vector<double>& times,
                                         ImageSize maximum, const StopRequested& stop = {});

    // The same as a task whose decoding runs on `worker`. Cancelling the
    // returned task stops the picture being decoded and fails it with
    // CancellationError; there is no partial result. Awaiting it does not
    // pass the awaiting task's cancellation on: the caller cancels it.
    static Task<std::vector<RgbaImage>> imagesTask(const ExecutorRef& worker, std::filesystem::path clip,
                                                   std::vector<double> times, ImageSize maximum);
};

} // namespace zelvor
