/*
 * Turns a list of clip times into RGBA stills of one shared size. The synchronous path opens one
 * ClipFrameSource, works out the size once from the track, then decodes and converts a picture for
 * each time in turn. The task form runs that same loop on a worker, using the promise's cancelled
 * state as the stop check, and passes the result or the exception on to the task.
 */
#include "ZelvorPlatform/Media/FrameExtractor.hpp"

#include "ZelvorPlatform/Async/Cancellation.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

extern "C" {
#include <libswscale/swscale.h>
}

namespace zelvor {

namespace {

struct ScalerDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;

RgbaImage toRgba(const ClipPicture& picture, ImageSize size, const ClipTrack& track) {
    const AVFrame& frame = *picture.frame;
    // Area averaging suits shrinking, and fittedSize never enlarges.
    ScalerPtr scaler(sws_getContext(frame.width, frame.height, AV_PIX_FMT_NV12, size.width, size.height,
                                    AV_PIX_FMT_RGBA, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler) throw ClipReadError(ClipReadError::Kind::decodeFailed, "The picture cannot be converted.");
    const int space = track.colourSpace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    const int* coefficients = sws_getCoefficients(space);
    // Source range 0 reads the YUV as limited range and destination range 1 writes full-range RGB.
    // Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, leave contrast and saturation
    // as they are.
    sws_setColorspaceDetails(scaler.get(), coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    RgbaImage image;
    image.width = size.width;
    image.height = size.height;
    image.time = picture.time;
    // Widened before multiplying, so a large picture cannot overflow int.
    image.pixels.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4);
    std::uint8_t* destination[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {size.width * 4, 0, 0, 0};
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, destination, strides) < 0)
        throw ClipReadError(ClipReadError::Kind::decodeFailed, "The picture cannot be converted.");
    return image;
}

} // namespace

ImageSize FrameExtractor::fittedSize(ImageSize source, ImageSize maximum) {
    if (source.width <= 0 || source.height <= 0) return {1, 1};
    double scale = 1;
    // A maximum of zero or less leaves that side unbounded. 1920 x 1080 within 640 x 640 gives
    // min(0.333, 0.593), so 640 x 360.
    if (maximum.width > 0) scale = std::min(scale, static_cast<double>(maximum.width) / source.width);
    if (maximum.height > 0) scale = std::min(scale, static_cast<double>(maximum.height) / source.height);
    // A very thin picture would round to nothing: 4000 x 10 within 100 x 100 has scale 0.025 and
    // height 0.25, which is raised to 1.
    const int width = std::max(1, static_cast<int>(std::lround(source.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(source.height * scale)));
    return {maximum.width > 0 ? std::min(width, maximum.width) : width,
            maximum.height > 0 ? std::min(height, maximum.height) : height};
}

std::vector<RgbaImage> FrameExtractor::images(const std::filesystem::path& clip, const std::vector<double>& times,
                                              ImageSize maximum, const StopRequested& stop) {
    ClipFrameSource source(clip, 0, stop);
    const ClipTrack& track = source.track();
    const ImageSize size = fittedSize({track.width, track.height}, maximum);
    std::vector<RgbaImage> result;
    result.reserve(times.size());
    for (const double time : times) {
        if (stop && stop()) throw CancellationError();
        result.push_back(toRgba(source.pictureAt(time), size, track));
    }
    return result;
}

Task<std::vector<RgbaImage>> FrameExtractor::imagesTask(const ExecutorRef& worker, std::filesystem::path clip,
                                                        std::vector<double> times, ImageSize maximum) {
    Promise<std::vector<RgbaImage>> done;
    // Dropped unrun when the worker is gone, which abandons the task.
    worker.post([done, clip = std::move(clip), times = std::move(times), maximum] {
        // Cancellation also arrives here as an exception, so the task fails with it rather than
        // the worker.
        try {
            done.resolve(images(clip, times, maximum, [done] { return done.isCancelled(); }));
        } catch (...) {
            done.reject(std::current_exception());
        }
    });
    return done.task();
}

} // namespace zelvor
