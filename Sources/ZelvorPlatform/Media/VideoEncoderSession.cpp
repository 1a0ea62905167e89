/*
 * Passes a frame's own time and duration, in seconds, to the MediaTime overload that sessions
 * implement.
 */
#include "ZelvorPlatform/Media/VideoEncoderSession.hpp"

#include <utility>

namespace zelvor {

void VideoEncoderSession::encode(std::shared_ptr<const VideoFrame> frame, bool forceKeyframe,
                                 VideoEncodeCompletion completion) {
    // Read before the move below empties the pointer; a null frame goes on with zero times.
    const double start = frame ? frame->presentationTime : 0;
    const double duration = frame ? frame->duration : 0;
    encode(std::move(frame), MediaTime::fromSeconds(start), MediaTime::fromSeconds(duration), forceKeyframe,
           std::move(completion));
}

} // namespace zelvor
