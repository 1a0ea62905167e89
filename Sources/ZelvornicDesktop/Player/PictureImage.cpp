/*
 * Converts a decoded NV12 frame to an RGB image that owns its pixels, so the result stays valid
 * after the frame is released.
 */
#include "ZelvornicDesktop/Player/PictureImage.hpp"

#include <libyuv/convert_argb.h>

namespace zelvor {

namespace {

// A matrix other than BT.709 is treated as BT.601: full range then uses the JPEG constants and
// limited range the I601 ones.
const libyuv::YuvConstants* constantsFor(const VideoColour& colour) {
    const bool full = colour.range == ColourRange::full;
    if (colour.matrix == ColourMatrix::bt709) return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
}

} // namespace

QImage pictureImage(const VideoFrame& frame) {
    if (!frame.lumaPlane || !frame.chromaPlane || frame.width <= 0 || frame.height <= 0) return {};
    // The image allocates its own rows, so its stride is passed on separately from those of the
    // planes; a 1920 pixel row takes 7680 bytes.
    QImage image(frame.width, frame.height, QImage::Format_RGB32);
    // libyuv's ARGB is B, G, R, A in memory: Format_RGB32 on a little-endian machine.
    libyuv::NV12ToARGBMatrix(frame.lumaPlane, frame.lumaStride, frame.chromaPlane, frame.chromaStride,
                             image.bits(), static_cast<int>(image.bytesPerLine()), constantsFor(frame.colour),
                             frame.width, frame.height);
    return image;
}

} // namespace zelvor
