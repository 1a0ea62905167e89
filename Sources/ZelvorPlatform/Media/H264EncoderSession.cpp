/*
 * Adapts the session interface to a worker object, forwarding each call to it and running its loop
 * on a thread of its own. The codec opens on the constructing thread before that thread starts, so
 * a failed open throws while there is nothing to join. Teardown invalidates the worker first and
 * then waits for the thread, or lets it go when the session dies inside a completion.
 */
#include "ZelvorPlatform/Media/H264EncoderSession.hpp"

#include "ZelvorPlatform/Media/H264EncoderWorker.hpp"

#include <utility>

namespace zelvor {

H264EncoderSession::H264EncoderSession(const VideoEncoderSettings& settings)
    : worker_(std::make_shared<H264EncoderWorker>(settings, H264Codec::openFirstAvailable(settings, settings.colour))) {
    thread_ = std::thread([worker = worker_] { worker->run(); });
}

H264EncoderSession::~H264EncoderSession() {
    // Makes the loop end; without it join() would wait forever on an idle thread.
    invalidate();
    if (!thread_.joinable()) return;
    // A thread cannot join itself: std::thread::join() would throw here.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // released from its own completion; the thread keeps the worker
    else
        thread_.join();
}

void H264EncoderSession::encode(std::shared_ptr<const VideoFrame> frame, MediaTime presentationTime,
                                MediaTime duration, bool forceKeyframe, VideoEncodeCompletion completion) {
    worker_->submit(H264EncoderWorker::Job{std::move(frame), presentationTime, duration, forceKeyframe,
                                           std::move(completion)});
}

std::size_t H264EncoderSession::pendingFrameCount() const {
    return worker_->pendingCount();
}

void H264EncoderSession::completeFrames() {
    worker_->waitUntilAnswered();
}

void H264EncoderSession::completeFrames(std::function<void()> answered) {
    worker_->whenAnswered(std::move(answered));
}

void H264EncoderSession::invalidate() {
    worker_->invalidate();
}

std::string H264EncoderSession::encoderName() const {
    return worker_->encoderName();
}

std::unique_ptr<VideoEncoderSession> makeH264EncoderSession(const VideoEncoderSettings& settings) {
    return std::make_unique<H264EncoderSession>(settings);
}

} // namespace zelvor
