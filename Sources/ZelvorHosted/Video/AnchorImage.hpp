#pragma once
#include "ZelvorHosted/Video/HostedPreparedVideo.hpp"

#include <string>

extern "C" {
#include <libavutil/frame.h>
}

namespace zelvor::hostedvideo {

// The anchor of one decoded NV12 frame (video range): its picture converted
// to RGB and encoded as PNG by libavcodec at full resolution.
// HostedVideoError: invalidRecording for a frame outside the media limits'
// size, decodeFailed when there is no frame or the encoding fails,
// anchorTooLarge for a PNG above 3,000,000 bytes.
HostedVideoAnchor makeAnchor(const AVFrame* frame, std::string position, std::int64_t frameIndex,
                             double timestampSeconds);

} // namespace zelvor::hostedvideo
