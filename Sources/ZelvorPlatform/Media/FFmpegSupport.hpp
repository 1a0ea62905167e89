#pragma once
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <memory>
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace zelvor {

// Owners of the FFmpeg objects every media operation uses. Each frees with the
// matching FFmpeg call and takes a null pointer.
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct BufferRefDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
// A demuxer's context, opened by avformat_open_input.
struct InputFormatContextDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// A muxer's context: closes the file it opened (unless AVFMT_NOFILE, or the
// caller supplied its own AVIO context, AVFMT_FLAG_CUSTOM_IO) and frees it.
struct OutputFormatContextDeleter {
    void operator()(AVFormatContext* context) const;
};
// An AVIO context made with avio_alloc_context: frees its buffer and itself,
// never its opaque, which belongs to whoever made the context.
struct AvioContextDeleter {
    void operator()(AVIOContext* context) const;
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;
using InputFormatContextPtr = std::unique_ptr<AVFormatContext, InputFormatContextDeleter>;
using OutputFormatContextPtr = std::unique_ptr<AVFormatContext, OutputFormatContextDeleter>;
using AvioContextPtr = std::unique_ptr<AVIOContext, AvioContextDeleter>;

// Allocators that throw std::bad_alloc instead of returning null.
CodecContextPtr allocateCodecContext(const AVCodec* codec);
FramePtr allocateFrame();
PacketPtr allocatePacket();

// FFmpeg's sentence for an AVERROR code.
std::string avErrorText(int code);

// A PlatformError in the given domain whose code is the AVERROR code and whose
// message names the operation: "<operation>: <FFmpeg's sentence>".
PlatformError avError(std::string_view domain, int code, std::string_view operation);
ErrorInfo avErrorInfo(std::string_view domain, int code, std::string_view operation);

// Throws avError when code is negative; returns it otherwise.
int checkAv(int code, std::string_view domain, std::string_view operation);

} // namespace zelvor
