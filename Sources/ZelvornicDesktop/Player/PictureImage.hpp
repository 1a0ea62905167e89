#pragma once
#include "ZelvorPlatform/Media/VideoFrame.hpp"

#include <QImage>

namespace zelvor {

// An NV12 picture as an RGB image, converted by libyuv with the matrix and
// range the picture was made with. A null image for a picture without planes.
QImage pictureImage(const VideoFrame& frame);

} // namespace zelvor
