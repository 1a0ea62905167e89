#pragma once
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Media/MediaTime.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Media/VideoFrame.hpp"
#include "ZelvorPlatform/Media/VideoSampleBuffer.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvor {

// Domain of every encoder failure; codes are AVERROR values.
inline constexpr const char* kEncoderErrorDomain = "Zelvornic.Encoder";

// What one encoder session is asked to produce.
struct VideoEncoderSettings {
    int width = 0;
    int height = 0;
    int framesPerSecond = 15;
    std::int64_t averageBitRate = 4'000'000;      // bits per second
    std::int64_t maximumBytesPerSecond = 750'000; // over any one second, as a VBV limit
    // The colour the session starts with; a frame tagged otherwise reopens the codec.
    VideoColour colour;
    // Where VA-API render nodes (renderD*) are looked for.
    std::string renderNodeDirectory = "/dev/dri";
    // Off only to exercise an encoder that holds frames back (lookahead).
    bool zeroLatency = true;
    // Where the session says which encoder it chose; none when null.
    std::shared_ptr<LogSink> logSink;
};

// The answer for one submitted frame: an encoded sample, or the status that
// stopped it.
struct VideoEncoderOutput {
    std::optional<ErrorInfo> status;
    std::shared_ptr<const VideoSampleBuffer> sample;

    bool succeeded() const { return !status && sample; }
};

using VideoEncodeCompletion = std::function<void(VideoEncoderOutput)>;

// An H.264 compression session. Frames are encoded on the session's own thread:
// encode() returns at once and each frame is answered exactly once, in
// submission order, by its completion on that thread. Completions must not wait
// for a thread that may be blocked in completeFrames() or invalidate().
class VideoEncoderSession {
public:
    virtual ~VideoEncoderSession() = default;

    // Queues one frame at the given presentation time. The sample carries these
    // times unchanged. Presentation times must increase; a time not later than
    // the previous one is moved just past it for the codec only.
    virtual void encode(std::shared_ptr<const VideoFrame> frame, MediaTime presentationTime, MediaTime duration,
                        bool forceKeyframe, VideoEncodeCompletion completion) = 0;
    // The same, at the frame's own time and duration (timescale 600000).
    void encode(std::shared_ptr<const VideoFrame> frame, bool forceKeyframe, VideoEncodeCompletion completion);

    // Frames submitted and not yet answered.
    virtual std::size_t pendingFrameCount() const = 0;
    // Returns once every frame submitted before the call has been answered.
    // From inside a completion it returns at once.
    virtual void completeFrames() = 0;
    // The same without waiting: `answered` runs once every frame submitted
    // before the call has been answered, or once the session has ended; at
    // once on the calling thread when nothing is outstanding, otherwise on the
    // session's thread after the last of those completions. An encoder that
    // hangs never runs it, so a caller that must not hang bounds the wait.
    virtual void completeFrames(std::function<void()> answered) = 0;
    // Ends the session: frames not yet answered are answered with a cancelled
    // status before this returns (called from inside a completion, they are
    // dropped instead); no completion runs after it returns and later frames
    // are dropped unanswered.
    virtual void invalidate() = 0;

    // The libavcodec encoder in use, "h264_vaapi" or "libx264".
    virtual std::string encoderName() const = 0;
};

// Makes the engine's sessions; tests inject one that scripts the encoder.
using VideoEncoderFactory = std::function<std::unique_ptr<VideoEncoderSession>(const VideoEncoderSettings&)>;

// The real session: h264_vaapi when a render node opens, otherwise libx264.
// Throws a PlatformError in kEncoderErrorDomain with the AVERROR code when no
// encoder can be opened.
std::unique_ptr<VideoEncoderSession> makeH264EncoderSession(const VideoEncoderSettings& settings);

} // namespace zelvor
