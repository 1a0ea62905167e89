#pragma once
#include "ZelvorPlatform/Media/VideoEncoderSession.hpp"

#include <memory>
#include <string>
#include <thread>

namespace zelvor {

class H264EncoderWorker;

// The libavcodec H.264 session behind makeH264EncoderSession: one worker thread
// that owns the codec, takes frames in order, and answers each one.
class H264EncoderSession final : public VideoEncoderSession {
public:
    // Opens the codec at once; throws a PlatformError (kEncoderErrorDomain,
    // AVERROR code) when none opens.
    explicit H264EncoderSession(const VideoEncoderSettings& settings);
    ~H264EncoderSession() override;
    H264EncoderSession(const H264EncoderSession&) = delete;
    H264EncoderSession& operator=(const H264EncoderSession&) = delete;

    using VideoEncoderSession::encode;
    void encode(std::shared_ptr<const VideoFrame> frame, MediaTime presentationTime, MediaTime duration,
                bool forceKeyframe, VideoEncodeCompletion completion) override;
    std::size_t pendingFrameCount() const override;
    void completeFrames() override;
    void completeFrames(std::function<void()> answered) override;
    void invalidate() override;
    std::string encoderName() const override;

private:
    // Shared with the thread, so a session released from its own completion
    // leaves the worker intact until the thread ends.
    std::shared_ptr<H264EncoderWorker> worker_;
    std::thread thread_;
};

} // namespace zelvor
