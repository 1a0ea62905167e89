#pragma once
#include "ZelvorPlatform/Media/ClipDecoder.hpp"
#include "ZelvorPlatform/Media/ClipReader.hpp"
#include "ZelvorPlatform/Media/FFmpegSupport.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace zelvor {

// Asked between samples of long decoding work; true stops it with a
// CancellationError. An empty function never stops.
using StopRequested = std::function<bool()>;

// One decoded picture of a clip and the stretch of clip time it is shown.
struct ClipPicture {
    FramePtr frame; // NV12, video range
    double time = 0;
    double end = 0;
};

// The pictures of one clip by time, for the player and the frame extractor.
// A seek decodes forward from the keyframe at or before the requested time,
// so the picture is exactly the one on screen then, never the nearest
// keyframe. At most two decoded pictures are held here (the one handed out
// and the next one, which tells where it ends). Used from one thread at a time.
class ClipFrameSource {
public:
    // Opens the clip through the no-follow reader; throws ClipReadError or PlatformError.
    explicit ClipFrameSource(const std::filesystem::path& clip, int decoderThreads = 0, StopRequested stop = {});

    const ClipTrack& track() const { return reader_.videoTrack(); }
    double duration() const { return duration_; }

    // The picture on screen at `seconds` (clamped into the clip): the last
    // one that starts at or before it, or the first one.
    ClipPicture pictureAt(double seconds);
    // The picture after the one handed out last; none at the clip's end.
    std::optional<ClipPicture> nextPicture();

private:
    FramePtr decodeNext();
    double secondsOf(std::int64_t ticks) const;
    std::int64_t ticksOf(double seconds) const;
    double endOf(const AVFrame* next) const;
    ClipPicture takeCurrent();

    ClipReader reader_;
    ClipDecoder decoder_;
    StopRequested stop_;
    double duration_ = 0;
    // The picture handed out last (its pts), and the one decoded after it.
    std::optional<std::int64_t> lastTicks_;
    FramePtr lookahead_;
    bool ended_ = false;
};

} // namespace zelvor
