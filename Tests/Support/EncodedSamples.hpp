#pragma once
// Real H.264 samples for movie tests, made by the project's own encoder session
// (libx264) from moving synthetic pictures.
#include "ZelvorPlatform/Media/VideoEncoderSession.hpp"
#include "ZelvorPlatform/VideoTestSupport.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace zelvor::testing {

struct SampleTimeline {
    int count = 30;
    double start = 100.0;   // host-clock seconds of the first picture
    double interval = 1.0 / 15;
    int width = 320;
    int height = 240;
};

// Encodes `count` pictures at start + i * interval; the first is a keyframe
// and the encoder adds one at least every second.
inline std::vector<std::shared_ptr<const VideoSampleBuffer>> encodeSamples(const SampleTimeline& timeline = {}) {
    av_log_set_level(AV_LOG_ERROR);
    VideoEncoderSettings settings;
    settings.width = timeline.width;
    settings.height = timeline.height;
    settings.framesPerSecond = 15;
    settings.renderNodeDirectory = "/nonexistent-render-nodes";
    auto session = makeH264EncoderSession(settings);
    CompletionLog log;
    const MediaTime duration = MediaTime::fromSeconds(timeline.interval);
    for (int i = 0; i < timeline.count; ++i)
        session->encode(movingPicture(timeline.width, timeline.height, i),
                        MediaTime::fromSeconds(timeline.start + i * timeline.interval), duration, i == 0,
                        log.completion(i));
    session->completeFrames();
    if (!log.waitForCount(static_cast<std::size_t>(timeline.count)))
        throw std::runtime_error("the encoder did not answer every frame");
    return log.samples();
}

} // namespace zelvor::testing
