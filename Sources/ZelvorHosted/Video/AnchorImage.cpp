/*
 * Turns one decoded NV12 frame into a PNG anchor held in memory. makeAnchor vets the frame,
 * rgbFrame converts it into a newly allocated RGB24 frame through libyuv, and encodePng passes
 * that frame through an encoder opened for this one picture. No state outlives a call, and the
 * source frame is only read.
 */
#include "ZelvorHosted/Video/AnchorImage.hpp"

#include "ZelvorHosted/Video/HostedVideoError.hpp"
#include "ZelvorPlatform/Media/FFmpegSupport.hpp"
#include "ZelvorPlatform/Media/MediaLimits.hpp"

#include <libyuv/convert_argb.h>

extern "C" {
#include <libavutil/opt.h>
}

namespace zelvor::hostedvideo {

namespace {

using Kind = HostedVideoError::Kind;

// The matrix the frame is tagged with (untagged pictures are taken as
// BT.601), in its swapped form: libyuv writes R, G, B in memory (FFmpeg's
// RGB24) by reading NV12 as NV21 with the chroma planes' roles exchanged.
const libyuv::YuvConstants& swappedMatrix(const AVFrame& frame) {
    return frame.colorspace == AVCOL_SPC_BT709 ? libyuv::kYvuH709Constants : libyuv::kYvuI601Constants;
}

// The strides travel with the planes because FFmpeg may pad rows beyond the picture width. Both
// libyuv and the buffer allocation report failure by return value, which becomes decodeFailed
// here.
FramePtr rgbFrame(const AVFrame& nv12) {
    FramePtr rgb = allocateFrame();
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = nv12.width;
    rgb->height = nv12.height;
    if (av_frame_get_buffer(rgb.get(), 0) < 0) throw HostedVideoError(Kind::decodeFailed);
    if (libyuv::NV21ToRGB24Matrix(nv12.data[0], nv12.linesize[0], nv12.data[1], nv12.linesize[1], rgb->data[0],
                                  rgb->linesize[0], &swappedMatrix(nv12), nv12.width, nv12.height) != 0)
        throw HostedVideoError(Kind::decodeFailed);
    return rgb;
}

std::string encodePng(const AVFrame& rgb) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) throw HostedVideoError(Kind::decodeFailed);
    CodecContextPtr encoder = allocateCodecContext(codec);
    encoder->width = rgb.width;
    encoder->height = rgb.height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    // libavcodec wants a time base before a video encoder opens; a single still has no timing, so
    // one second per tick serves.
    encoder->time_base = AVRational{1, 1};
    // Paeth prediction keeps screen pictures well within the upload limit.
    av_opt_set(encoder->priv_data, "pred", "paeth", 0);
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) throw HostedVideoError(Kind::decodeFailed);
    // The null frame after the picture starts draining, so the one receive below gets the packet
    // even from an encoder that holds frames back.
    if (avcodec_send_frame(encoder.get(), &rgb) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0)
        throw HostedVideoError(Kind::decodeFailed);
    PacketPtr packet = allocatePacket();
    if (avcodec_receive_packet(encoder.get(), packet.get()) < 0 || packet->size <= 0)
        throw HostedVideoError(Kind::decodeFailed);
    return std::string(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
}

} // namespace

HostedVideoAnchor makeAnchor(const AVFrame* frame, std::string position, std::int64_t frameIndex,
                             double timestampSeconds) {
    // The format is settled first because rgbFrame reads data[0] and data[1] as luma and
    // interleaved chroma without checking.
    if (!frame || frame->format != AV_PIX_FMT_NV12) throw HostedVideoError(Kind::decodeFailed);
    if (!MediaLimits::frameSizeAllowed(frame->width, frame->height)) throw HostedVideoError(Kind::invalidRecording);
    FramePtr rgb = rgbFrame(*frame);
    std::string png = encodePng(*rgb);
    // The limit is inclusive: 3,000,000 bytes pass, 3,000,001 throw.
    if (static_cast<std::int64_t>(png.size()) > HostedVideoAnchor::maximumBytes)
        throw HostedVideoError(Kind::anchorTooLarge);
    return HostedVideoAnchor{std::move(position), timestampSeconds, frameIndex, frame->width, frame->height,
                             std::move(png)};
}

} // namespace zelvor::hostedvideo
