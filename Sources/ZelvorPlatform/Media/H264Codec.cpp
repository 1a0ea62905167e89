/*
 * Encodes VideoFrames to H.264 with the first encoder that opens: h264_vaapi on each render node
 * in turn, then libx264. Opening sets up the codec context and reads the parameter sets from it,
 * so a finished codec already has its avcC record. After that, send puts frames in and receive
 * takes packets out. At the end, beginDrain is called once there are no more frames, and receive
 * is repeated until it returns null. All of these work on the one context_.
 */
#include "ZelvorPlatform/Media/H264Codec.hpp"

#include <algorithm>
#include <new>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
}

namespace zelvor {

namespace {

// The pts given to send counts in these units.
constexpr AVRational kCodecTimeBase{1, kEngineTimescale};
constexpr int kMaximumDimension = 16384;
constexpr unsigned kMaximumThreads = 4;

void validate(const VideoEncoderSettings& settings) {
    // NV12 stores chroma at half the width and half the height, so both sides must be even.
    const bool sizeOk = settings.width > 0 && settings.height > 0 && settings.width % 2 == 0 &&
                        settings.height % 2 == 0 && settings.width <= kMaximumDimension &&
                        settings.height <= kMaximumDimension;
    const bool rateOk = settings.framesPerSecond >= 1 && settings.framesPerSecond <= 240 &&
                        settings.averageBitRate > 0 && settings.maximumBytesPerSecond > 0;
    if (!sizeOk || !rateOk)
        throw avError(kEncoderErrorDomain, AVERROR(EINVAL), "Creating the H.264 encoder with these settings");
}

AVColorSpace colourSpace(ColourMatrix matrix) {
    return matrix == ColourMatrix::bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

AVColorRange colourRange(ColourRange range) {
    return range == ColourRange::full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

void setOption(AVCodecContext* context, const char* name, const char* value) {
    // These are the encoder's private options, read when it opens, so they must be set before
    // avcodec_open2. An unknown name or value throws here.
    checkAv(av_opt_set(context->priv_data, name, value, 0), kEncoderErrorDomain,
            std::string("Setting the H.264 encoder option ") + name);
}

// libavcodec keeps the frame as a reference; the VideoFrame lives until it lets go.
void releaseFrame(void* opaque, std::uint8_t*) {
    delete static_cast<std::shared_ptr<const VideoFrame>*>(opaque);
}

} // namespace

H264Codec::H264Codec(VideoColour colour, Backend backend) : colour_(colour), backend_(std::move(backend)) {}

H264Codec::~H264Codec() = default;

std::unique_ptr<H264Codec> H264Codec::openFirstAvailable(const VideoEncoderSettings& settings, VideoColour colour) {
    // Checked before the loop, whose catch would otherwise take bad settings for an unavailable
    // device and go on to the next node.
    validate(settings);
    std::optional<Logger> log;
    if (settings.logSink) log.emplace(settings.logSink, "encoder");
    for (const std::string& node : renderNodes(settings.renderNodeDirectory)) {
        try {
            auto codec = open(settings, colour, Backend{node});
            if (log) log->info("H.264 encoder: h264_vaapi on " + node);
            return codec;
        } catch (const PlatformError& error) {
            // Only a PlatformError moves on to the next node. Others, such as std::bad_alloc, go
            // straight to the caller.
            if (log) log->info("VA-API encoder on " + node + " unavailable (" + error.what() + "); trying the next");
        }
    }
    // Outside the try, so when libx264 fails as well its error reaches the caller.
    auto codec = open(settings, colour, Backend{});
    if (log) log->info("H.264 encoder: libx264");
    return codec;
}

std::unique_ptr<H264Codec> H264Codec::open(const VideoEncoderSettings& settings, VideoColour colour,
                                           const Backend& backend) {
    validate(settings);
    std::unique_ptr<H264Codec> codec(new H264Codec(colour, backend));
    if (backend.isHardware())
        codec->openVaapi(settings);
    else
        codec->openX264(settings);
    // Needs an opened encoder, which is what fills in extradata. A throw here or while opening
    // destroys the half-built codec, so an encoder whose header cannot be read is never returned.
    codec->readParameterSets();
    return codec;
}

std::string H264Codec::name() const {
    return backend_.isHardware() ? "h264_vaapi" : "libx264";
}

// Holds what both encoders share. It needs context_ allocated and must run before avcodec_open2,
// which reads these fields.
void H264Codec::configureCommon(const VideoEncoderSettings& settings) {
    AVCodecContext* c = context_.get();
    c->width = settings.width;
    c->height = settings.height;
    c->time_base = kCodecTimeBase;
    c->framerate = AVRational{settings.framesPerSecond, 1};
    // The keyframe interval counts frames, so using the frame rate gives at least one keyframe per
    // second of frames: every 30 frames at 30 fps.
    c->gop_size = settings.framesPerSecond;
    // With no B-frames, packets come out in the order the frames are shown.
    c->max_b_frames = 0;
    c->profile = FF_PROFILE_H264_HIGH;
    c->bit_rate = settings.averageBitRate;
    // The byte limit as a leaky bucket: one second of it, drained at it.
    c->rc_max_rate = settings.maximumBytesPerSecond * 8;
    // The field is an int number of bits, so the buffer stops growing at limits of 268,435,456
    // bytes per second and above. A limit of 500,000 bytes gives 4,000,000 bits.
    c->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(settings.maximumBytesPerSecond * 8, INT32_MAX));
    // Half full at the start, so the opening keyframe cannot spend most of the first second.
    c->rc_initial_buffer_occupancy = c->rc_buffer_size / 2;
    // Parameter sets go to the avcC record only; GOPs never reach back.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_CLOSED_GOP;
    // These only label the stream, so that a decoder picks the matching matrix and range; no pixel
    // is converted here.
    c->colorspace = colourSpace(colour_.matrix);
    c->color_range = colourRange(colour_.range);
}

void H264Codec::openX264(const VideoEncoderSettings& settings) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw avError(kEncoderErrorDomain, AVERROR_ENCODER_NOT_FOUND, "Finding libx264");
    context_ = allocateCodecContext(codec);
    configureCommon(settings);
    AVCodecContext* c = context_.get();
    c->pix_fmt = AV_PIX_FMT_NV12;
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 thread; 16
    // cores become 4.
    c->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaximumThreads));
    // Sliced threads keep every frame's packet ready when its send returns;
    // frame threads hold frames back, which only the lookahead test wants.
    c->thread_type = settings.zeroLatency ? FF_THREAD_SLICE : FF_THREAD_FRAME;
    setOption(c, "preset", "veryfast");
    if (settings.zeroLatency) setOption(c, "tune", "zerolatency");
    setOption(c, "profile", "high");
    // A frame sent as I is asked for as a keyframe, which x264 makes an IDR
    // frame in a closed GOP; forcing IDR itself makes it complain when its
    // own keyframe interval falls on the same frame.
    checkAv(avcodec_open2(c, codec, nullptr), kEncoderErrorDomain, "Opening libx264");
}

// Fills avcC_ and parameterSets_, SPS before PPS, from the global header, whichever of its two
// forms the encoder wrote.
void H264Codec::readParameterSets() {
    // A negative size would turn into a huge one in the cast, so it is raised to zero and reported
    // as a missing header.
    const h264::ByteView extradata(context_->extradata, static_cast<std::size_t>(std::max(context_->extradata_size, 0)));
    try {
        if (extradata.empty()) throw H264BitstreamError("no global header");
        // An avcC record begins with its version, 1, while Annex-B begins with a zero byte, so the
        // first byte tells them apart.
        if (extradata[0] == 1) {
            const auto record = h264::parseAvcDecoderConfigurationRecord(extradata);
            parameterSets_ = record.sequenceParameterSets;
            parameterSets_.insert(parameterSets_.end(), record.pictureParameterSets.begin(),
                                  record.pictureParameterSets.end());
            avcC_.assign(extradata.begin(), extradata.end());
            return;
        }
        std::vector<h264::Bytes> sps, pps;
        // Other units in the header, such as SEI, are left out. If the SPS or the PPS is missing,
        // building the record throws.
        for (h264::ByteView nal : h264::splitAnnexB(extradata)) {
            const int type = h264::nalUnitType(nal);
            if (type == h264::kNalSequenceParameterSet) sps.emplace_back(nal.begin(), nal.end());
            if (type == h264::kNalPictureParameterSet) pps.emplace_back(nal.begin(), nal.end());
        }
        avcC_ = h264::makeAvcDecoderConfigurationRecord(sps, pps);
        parameterSets_ = sps;
        parameterSets_.insert(parameterSets_.end(), pps.begin(), pps.end());
    } catch (const H264BitstreamError& error) {
        // Rethrown as a PlatformError because that is the type openFirstAvailable catches to try
        // the next node.
        throw avError(kEncoderErrorDomain, AVERROR_INVALIDDATA,
                      std::string("Reading the H.264 parameter sets (") + error.what() + ")");
    }
}

// Makes an AVFrame that points at the source's planes without copying them. The source must stay
// unchanged while the encoder holds the frame.
FramePtr H264Codec::wrap(const std::shared_ptr<const VideoFrame>& source) const {
    FramePtr frame = allocateFrame();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = source->width;
    frame->height = source->height;
    frame->data[0] = source->lumaPlane;
    frame->linesize[0] = source->lumaStride;
    frame->data[1] = source->chromaPlane;
    frame->linesize[1] = source->chromaStride;
    frame->colorspace = colourSpace(source->colour.matrix);
    frame->color_range = colourRange(source->colour.range);
    // A shared_ptr copy on the heap, owned by the buffer below. The buffer spans the luma plane
    // alone, but the copy keeps the whole VideoFrame alive, chroma included. The read-only flag
    // makes FFmpeg copy before it writes.
    auto* keeper = new std::shared_ptr<const VideoFrame>(source);
    frame->buf[0] = av_buffer_create(source->lumaPlane, source->lumaSize(), releaseFrame, keeper,
                                     AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) {
        // When av_buffer_create fails it does not call releaseFrame, so the copy has to be deleted
        // by hand.
        delete keeper;
        throw std::bad_alloc();
    }
    return frame;
}

void H264Codec::send(const std::shared_ptr<const VideoFrame>& source, std::int64_t pts, bool keyframe) {
    FramePtr frame = wrap(source);
    frame->pts = pts;
    // NONE leaves the frame type to the encoder, which still places its own keyframes by gop_size.
    frame->pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (backend_.isHardware()) frame = upload(std::move(frame));
    // A full encoder answers EAGAIN, which throws here like other errors, so waiting packets
    // should be received between sends. Sending after beginDrain throws too.
    checkAv(avcodec_send_frame(context_.get(), frame.get()), kEncoderErrorDomain, "Video encoding");
}

void H264Codec::beginDrain() {
    // A null frame tells the encoder that no more input follows, and the frames it held back then
    // come out through receive. AVERROR_EOF means it was told already, so a second call does no
    // harm.
    const int status = avcodec_send_frame(context_.get(), nullptr);
    if (status < 0 && status != AVERROR_EOF) throw avError(kEncoderErrorDomain, status, "Flushing the H.264 encoder");
}

PacketPtr H264Codec::receive() {
    PacketPtr packet = allocatePacket();
    const int status = avcodec_receive_packet(context_.get(), packet.get());
    // Null stands both for an encoder that wants more input and for one that is fully drained.
    // After beginDrain it means the end.
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return nullptr;
    checkAv(status, kEncoderErrorDomain, "Video encoding");
    return packet;
}

} // namespace zelvor
