/*
 * Turns the samples of a ClipReader into NV12 frames in video range. A call to nextFrame asks the
 * decoder for output, lets feedDecoder hand over one more sample whenever the decoder wants input,
 * then passes the finished frame through toNv12. When the samples end or reading fails, draining_
 * is set and the frames still inside the decoder come out before the end or the stored error is
 * reported. After the reader has been moved, restart must run before the next frame is asked for.
 */
#include "ZelvorPlatform/Media/ClipDecoder.hpp"

#include "ZelvorPlatform/Media/MediaLimits.hpp"

#include <libyuv/convert_from.h>
#include <string>

extern "C" {
#include <libswscale/swscale.h>
}

namespace zelvor {

namespace {

std::string sizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

[[noreturn]] void decodeFailed(int code, const char* operation) {
    throw ClipReadError(ClipReadError::Kind::decodeFailed, std::string(operation) + ": " + avErrorText(code));
}

// The YUVJ420P format means full range by itself, even when color_range is unspecified. An
// unspecified range on another format counts as video range.
bool fullRange(const AVFrame& frame) {
    return frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P;
}

// Format and size must be set before av_frame_get_buffer, which works out the planes from them.
FramePtr nv12Frame(const AVFrame& source) {
    FramePtr frame = allocateFrame();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = source.width;
    frame->height = source.height;
    if (const int result = av_frame_get_buffer(frame.get(), 0); result < 0) decodeFailed(result, "Allocating a frame");
    av_frame_copy_props(frame.get(), &source);
    // Must follow av_frame_copy_props, which brings over the source's range along with its pts.
    frame->color_range = AVCOL_RANGE_MPEG;
    return frame;
}

} // namespace

// The codec and size are checked before a decoder is allocated, and the size is kept so that
// nextFrame can hold each frame to it.
ClipDecoder::ClipDecoder(ClipReader& reader, int threadCount) : reader_(reader), packet_(allocatePacket()), decoded_(allocateFrame()) {
    const ClipTrack& track = reader.videoTrack();
    if (track.codec != AV_CODEC_ID_H264)
        throw ClipReadError(ClipReadError::Kind::unsupportedCodec, "The clip's video is not H.264.");
    if (!MediaLimits::frameSizeAllowed(track.width, track.height))
        throw ClipReadError(ClipReadError::Kind::frameTooLarge, "The clip's picture size " +
                                                                    sizeText(track.width, track.height) +
                                                                    " is outside the limits.");
    width_ = track.width;
    height_ = track.height;

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) throw ClipReadError(ClipReadError::Kind::unsupportedCodec, "No H.264 decoder is available.");
    decoder_ = allocateCodecContext(codec);
    if (avcodec_parameters_to_context(decoder_.get(), &reader.videoParameters()) < 0)
        throw ClipReadError(ClipReadError::Kind::unsupportedCodec, "The clip's video parameters are not usable.");
    decoder_->pkt_timebase = track.timeBase;
    // The H.264 stream carries its own picture size, which may differ from the track's, so FFmpeg
    // is given a limit too. Like the thread count, it has to be set before avcodec_open2.
    decoder_->max_pixels = MediaLimits::maximumFramePixels;
    decoder_->thread_count = threadCount;
    if (const int result = avcodec_open2(decoder_.get(), codec, nullptr); result < 0)
        throw ClipReadError(ClipReadError::Kind::unsupportedCodec, "Opening the H.264 decoder: " + avErrorText(result));
}

// sws_freeContext accepts null, the state when no frame needed swscale.
ClipDecoder::~ClipDecoder() { sws_freeContext(scaler_); }

// A drained decoder refuses packets until it is flushed, so this is also what makes decoding
// possible again after the end or a read failure.
void ClipDecoder::restart() {
    avcodec_flush_buffers(decoder_.get());
    av_frame_unref(decoded_.get());
    draining_ = false;
    readFailure_ = nullptr;
}

// Returns false only when the end was already signalled; true means the decoder is worth asking
// again.
bool ClipDecoder::feedDecoder() {
    if (draining_) return false;
    bool more = false;
    try {
        more = reader_.readSample(*packet_);
    } catch (...) {
        readFailure_ = std::current_exception();
    }
    // A failed read also lands here with more still false, so it drains the decoder just as the
    // end of the samples does.
    if (!more) {
        draining_ = true;
        if (const int result = avcodec_send_packet(decoder_.get(), nullptr); result < 0 && result != AVERROR_EOF)
            decodeFailed(result, "Finishing the decoder");
        return true;
    }
    const int result = avcodec_send_packet(decoder_.get(), packet_.get());
    // Released before the result is checked, so the packet is empty for the next read even when
    // decoding throws.
    av_packet_unref(packet_.get());
    // The decoder takes every packet once its output has been collected.
    if (result < 0) decodeFailed(result, "Decoding the clip");
    return true;
}

FramePtr ClipDecoder::nextFrame() {
    for (;;) {
        const int result = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (result == 0) break;
        if (result == AVERROR_EOF) {
            // The failure stays stored, so further calls throw it again until restart clears it.
            if (readFailure_) std::rethrow_exception(readFailure_);
            return nullptr;
        }
        if (result != AVERROR(EAGAIN)) decodeFailed(result, "Decoding the clip");
        if (!feedDecoder()) {
            if (readFailure_) std::rethrow_exception(readFailure_);
            return nullptr;
        }
    }
    FramePtr frame = allocateFrame();
    // Moves the buffers without copying pixels and leaves decoded_ blank for the next receive.
    av_frame_move_ref(frame.get(), decoded_.get());
    if (frame->width != width_ || frame->height != height_)
        throw ClipReadError(ClipReadError::Kind::frameSizeChanged,
                            "A frame of " + sizeText(frame->width, frame->height) + " in a clip of " +
                                sizeText(width_, height_) + ".");
    return toNv12(std::move(frame));
}

// Takes the cheapest path that fits: NV12 in video range is returned as it is, I420 in video range
// is repacked by libyuv, and the rest is converted. I420 in full range must not take the libyuv
// path, which moves samples without rescaling them.
FramePtr ClipDecoder::toNv12(FramePtr decoded) {
    if (decoded->format == AV_PIX_FMT_NV12 && !fullRange(*decoded)) {
        decoded->color_range = AVCOL_RANGE_MPEG;
        return decoded;
    }
    FramePtr frame = nv12Frame(*decoded);
    if (decoded->format == AV_PIX_FMT_YUV420P && !fullRange(*decoded)) {
        libyuv::I420ToNV12(decoded->data[0], decoded->linesize[0], decoded->data[1], decoded->linesize[1],
                           decoded->data[2], decoded->linesize[2], frame->data[0], frame->linesize[0], frame->data[1],
                           frame->linesize[1], decoded->width, decoded->height);
        return frame;
    }
    // Anything else (full range, 4:2:2, 4:4:4, high bit depth) goes through swscale.
    scaler_ =
        sws_getCachedContext(scaler_, decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format),
                             frame->width, frame->height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_)
        throw ClipReadError(ClipReadError::Kind::decodeFailed, "The clip's pixel format cannot be converted.");
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    // The same coefficients on both sides leave the colour matrix alone, so only the range
    // changes, from full (1) to video (0). The last two values are contrast and saturation in
    // 16.16 fixed point, where 1 << 16 is 1.0.
    sws_setColorspaceDetails(scaler_, coefficients, fullRange(*decoded) ? 1 : 0, coefficients, 0, 0, 1 << 16, 1 << 16);
    if (sws_scale(scaler_, decoded->data, decoded->linesize, 0, decoded->height, frame->data, frame->linesize) < 0)
        throw ClipReadError(ClipReadError::Kind::decodeFailed, "The clip's pixel format cannot be converted.");
    return frame;
}

} // namespace zelvor
