/*
 * Turns submitted frames into H.264 samples on the worker's thread. A job that fits gets a codec
 * of its colour, a strictly increasing time and a keyframe decision before it is sent; packets
 * that come back go to the oldest frame still waiting in pending_. Failures are stored as outputs
 * in the same queue, so answers keep submission order. A codec that breaks, is drained or has the
 * wrong colour is replaced, and the new stream starts with a keyframe.
 */
#include "ZelvorPlatform/Media/H264EncoderWorker.hpp"

#include <new>
#include <string>
#include <utility>

namespace zelvor {

namespace {

// A keyframe at least every second of presentation time, in codec ticks.
constexpr std::int64_t kKeyframeIntervalTicks = kEngineTimescale;

ErrorInfo encoderStatus(int code, const std::string& operation) {
    return avErrorInfo(kEncoderErrorDomain, code, operation);
}

} // namespace

void H264EncoderWorker::process(Job job) {
    if (!jobFits(job)) {
        fail(std::move(job), encoderStatus(AVERROR(EINVAL), "Video encoding (the frame does not fit the session)"));
        return;
    }
    // openFailure_ is set whenever ensureCodec() returns false, so it can be dereferenced. The
    // open is tried again with the next frame.
    if (!ensureCodec(job.frame->colour)) {
        fail(std::move(job), *openFailure_);
        return;
    }
    std::int64_t pts = job.presentationTime.converted(kEngineTimescale).value;
    // With the last time at 20000, another frame at 20000 goes in as 20001; its sample still
    // carries the time the caller gave.
    if (pts <= lastCodecPts_) pts = lastCodecPts_ + 1; // the codec needs increasing times
    const bool keyframe = decideKeyframe(job, pts);
    try {
        codec_->send(job.frame, pts, keyframe);
    } catch (const PlatformError& error) {
        // decideKeyframe() has already cleared the flag for a frame that never got in, so the
        // request passes to the next one.
        keyframeDue_ = true;
        fail(std::move(job), error.info());
        return;
    } catch (const std::bad_alloc&) {
        keyframeDue_ = true;
        fail(std::move(job), encoderStatus(AVERROR(ENOMEM), "Video encoding"));
        return;
    }
    lastCodecPts_ = pts;
    pending_.push_back(Pending{std::move(job), true, pts, sendCount_, std::nullopt});
    ++sendCount_;
    collectPackets();
}

bool H264EncoderWorker::jobFits(const Job& job) const {
    const VideoFrame* frame = job.frame.get();
    return frame && frame->hasValidLayout() && frame->width == settings_.width && frame->height == settings_.height &&
           job.presentationTime.timescale > 0;
}

bool H264EncoderWorker::ensureCodec(VideoColour colour) {
    if (codec_ && codec_->colour() == colour) return true;
    if (codec_) drainAndClose(); // the colour tags live in the SPS: a new stream begins
    reopen(colour);
    return codec_ != nullptr;
}

bool H264EncoderWorker::decideKeyframe(const Job& job, std::int64_t codecPts) {
    // At 30 frames per second, a keyframe at send 0 makes send 30 due by count; when frames come
    // slower, the limit of 600000 ticks is reached first.
    const bool due = job.forceKeyframe || keyframeDue_ ||
                     sendCount_ - lastKeyframeSend_ >= settings_.framesPerSecond ||
                     codecPts - lastKeyframePts_ >= kKeyframeIntervalTicks;
    if (due) {
        keyframeDue_ = false;
        lastKeyframeSend_ = sendCount_;
        lastKeyframePts_ = codecPts;
    }
    return due;
}

void H264EncoderWorker::collectPackets() {
    try {
        while (PacketPtr packet = codec_->receive()) answerPacket(*packet);
    } catch (const PlatformError& error) {
        // The codec's state is unknown now: answer what it holds and start afresh.
        failEverythingInCodec(error.info());
        codec_.reset();
        openFailure_ = error.info();
        keyframeDue_ = true;
    }
    deliverReady();
}

void H264EncoderWorker::answerPacket(const AVPacket& packet) {
    // Packets come out in input order, so this one belongs to the first frame in the codec without
    // an output.
    for (Pending& pending : pending_) {
        if (!pending.inCodec || pending.output) continue;
        pending.output = sampleFrom(packet, pending);
        const auto& sample = pending.output->sample;
        // A keyframe we asked for is already recorded in lastKeyframeSend_; only a later index
        // restarts the interval.
        if (sample && sample->isKeyframe && pending.sendIndex > lastKeyframeSend_) {
            lastKeyframeSend_ = pending.sendIndex; // the encoder chose one itself
            lastKeyframePts_ = pending.codecPts;
        }
        return;
    }
}

VideoEncoderOutput H264EncoderWorker::sampleFrom(const AVPacket& packet, const Pending& pending) {
    try {
        auto conversion = h264::annexBToAvcc(h264::ByteView(packet.data, static_cast<std::size_t>(packet.size)),
                                             codec_->parameterSets());
        auto sample = std::make_shared<VideoSampleBuffer>();
        sample->data = std::move(conversion.sample);
        sample->presentationTime = pending.job.presentationTime;
        sample->duration = pending.job.duration;
        sample->isKeyframe = conversion.containsIdrSlice;
        sample->formatDescription = format_;
        return VideoEncoderOutput{std::nullopt, std::move(sample)};
    } catch (const H264BitstreamError& error) {
        // A packet that cannot be converted costs only its own frame; the codec goes on.
        return VideoEncoderOutput{encoderStatus(AVERROR_INVALIDDATA, std::string("Video encoding (") + error.what() + ")"),
                                  nullptr};
    }
}

void H264EncoderWorker::failEverythingInCodec(const ErrorInfo& status) {
    for (Pending& pending : pending_)
        if (pending.inCodec && !pending.output) pending.output = VideoEncoderOutput{status, nullptr};
}

void H264EncoderWorker::drainAndClose() {
    if (!codec_) return;
    try {
        codec_->beginDrain();
        while (PacketPtr packet = codec_->receive()) answerPacket(*packet);
    } catch (const PlatformError& error) {
        failEverythingInCodec(error.info());
    }
    // Frames that already have an output keep it, so this reaches only those for which the drain
    // gave no packet.
    failEverythingInCodec(encoderStatus(AVERROR_EXTERNAL, "Video encoding (the encoder dropped the frame)"));
    codec_.reset();
    deliverReady();
}

void H264EncoderWorker::drainAndReopen() {
    // Read before the drain, which destroys the codec.
    const VideoColour colour = codec_ ? codec_->colour() : settings_.colour;
    drainAndClose();
    reopen(colour);
}

// Opens the backend chosen at the start again, not the first available one, and leaves either a
// codec or openFailure_ set, never both.
void H264EncoderWorker::reopen(VideoColour colour) {
    keyframeDue_ = true;
    try {
        codec_ = H264Codec::open(settings_, colour, backend_);
        openFailure_.reset();
        updateFormatDescription();
    } catch (const PlatformError& error) {
        codec_.reset();
        openFailure_ = error.info();
    } catch (const std::bad_alloc&) {
        codec_.reset();
        openFailure_ = encoderStatus(AVERROR(ENOMEM), "Reopening the H.264 encoder");
    }
}

void H264EncoderWorker::updateFormatDescription() {
    VideoFormatDescription candidate{settings_.width, settings_.height, codec_->colour(), codec_->avcC()};
    // An equal description keeps the old object, so samples from before and after a reopen share
    // one pointer.
    if (!format_ || !(*format_ == candidate))
        format_ = std::make_shared<const VideoFormatDescription>(std::move(candidate));
}

} // namespace zelvor
