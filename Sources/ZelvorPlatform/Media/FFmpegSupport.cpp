/*
 * Frees and allocates FFmpeg objects and turns the library's failures into C++ exceptions. A null
 * allocation becomes std::bad_alloc, and a negative code given to checkAv becomes a PlatformError
 * whose text joins the operation to the library's description of the code.
 */
#include "ZelvorPlatform/Media/FFmpegSupport.hpp"
#include "ZelvorPlatform/Media/MediaLibraryLog.hpp"

#include <new>

namespace zelvor {

void OutputFormatContextDeleter::operator()(AVFormatContext* context) const {
    if (!context) return;
    // With AVFMT_FLAG_CUSTOM_IO the I/O context has another owner, and closing it here as well
    // could free it twice.
    const bool ownsFile = context->oformat && !(context->oformat->flags & AVFMT_NOFILE) &&
                          !(context->flags & AVFMT_FLAG_CUSTOM_IO);
    if (ownsFile) avio_closep(&context->pb);
    avformat_free_context(context);
}

void AvioContextDeleter::operator()(AVIOContext* context) const {
    if (!context) return;
    // libavformat may have replaced the buffer it was given, so the current one is taken from the
    // context.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

CodecContextPtr allocateCodecContext(const AVCodec* codec) {
    routeMediaLibraryLog();
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) throw std::bad_alloc();
    return context;
}

FramePtr allocateFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

PacketPtr allocatePacket() {
    routeMediaLibraryLog();
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    return packet;
}

std::string avErrorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0) return "FFmpeg error " + std::to_string(code);
    return buffer;
}

ErrorInfo avErrorInfo(std::string_view domain, int code, std::string_view operation) {
    std::string message(operation);
    message += ": ";
    message += avErrorText(code);
    return ErrorInfo{std::string(domain), code, std::move(message)};
}

PlatformError avError(std::string_view domain, int code, std::string_view operation) {
    return PlatformError(avErrorInfo(domain, code, operation));
}

int checkAv(int code, std::string_view domain, std::string_view operation) {
    // Zero and positive results pass through, so a call that returns a count can be wrapped
    // directly.
    if (code < 0) throw avError(domain, code, operation);
    return code;
}

} // namespace zelvor
