#include "ZelvorPlatform/Media/Mpeg4Muxer.hpp"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace zelvor {

namespace {

[[noreturn]] void fail(int code, const std::string& operation) {
    throw avError(kMovieWriterErrorDomain, code, operation);
}

AVColorSpace colourSpace(ColourMatrix matrix) {
    return matrix == ColourMatrix::bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

AVColorRange colourRange(ColourRange range) {
    return range == ColourRange::full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

// The moov of one video track: what its boxes can take at most. Per sample,
// one entry in every table: stts 8, ctts 8, stss 4, sdtp 1, stsz 4, and a
// chunk of its own in stsc 12 and co64 8; 48 bytes cover them. Everything
// else (mvhd, iods, tkhd, edts, mdhd, hdlr, vmhd, dinf, the stsd with its
// colr, pasp and btrt, the table headers, udta with the encoder's name) is
// under 1.5 KiB besides the avcC record; the fixed part allows 4 KiB and the
// record twice over.
constexpr std::int64_t kMovieBoxBytesPerSample = 48;
constexpr std::int64_t kMovieBoxFixedBytes = 4096;

} // namespace

std::int64_t Mpeg4Muxer::movieBoxBound(std::size_t sampleCount, std::size_t avcCBytes) {
    return kMovieBoxFixedBytes + 2 * static_cast<std::int64_t>(avcCBytes) +
           kMovieBoxBytesPerSample * static_cast<std::int64_t>(sampleCount);
}

Mpeg4Muxer::Mpeg4Muxer(UniqueFd file, const std::string& path, const VideoFormatDescription& format,
                       std::optional<std::size_t> sampleCount)
    : file_(std::move(file)), path_(path), io_(file_.get()), packet_(allocatePacket()) {
    if (sampleCount) reservedMovieBox_ = movieBoxBound(*sampleCount, format.avcC.size());
    AVFormatContext* context = nullptr;
    const int status = avformat_alloc_output_context2(&context, nullptr, "mp4", path_.c_str());
    if (status < 0 || !context) fail(status < 0 ? status : AVERROR(ENOMEM), "Preparing the movie");
    context_.reset(context);
    output_ = io_.makeWriter();
    context_->pb = output_.get();
    context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    context_->opaque = this;
    if (reservedMovieBox_) {
        // Written in one pass: nothing is ever opened.
        context_->io_open = &Mpeg4Muxer::refuseOpening;
    } else {
        // The faststart pass reopens the output by URL; we hand it our descriptor.
        context_->io_open = &Mpeg4Muxer::openSecondPass;
        context_->io_close2 = &Mpeg4Muxer::closeSecondPass;
    }
    configureStream(format);
}

Mpeg4Muxer::~Mpeg4Muxer() {
    // The context may still write on teardown; it goes before its AVIO context.
    context_.reset();
}

void Mpeg4Muxer::configureStream(const VideoFormatDescription& format) {
    stream_ = avformat_new_stream(context_.get(), nullptr);
    if (!stream_) throw std::bad_alloc();
    AVCodecParameters* parameters = stream_->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->codec_tag = MKTAG('a', 'v', 'c', '1');
    parameters->width = format.width;
    parameters->height = format.height;
    parameters->color_space = colourSpace(format.colour.matrix);
    parameters->color_range = colourRange(format.colour.range);
    parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(format.avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata) throw std::bad_alloc();
    std::memcpy(parameters->extradata, format.avcC.data(), format.avcC.size());
    parameters->extradata_size = static_cast<int>(format.avcC.size());
    stream_->time_base = AVRational{1, kMovieTrackTimescale};
}

void Mpeg4Muxer::writeHeader() {
    AVDictionary* raw = nullptr;
    // The moov box first: in the room reserved for it, or moved there by the
    // faststart pass. write_colr: the colour tags in the sample description too.
    if (reservedMovieBox_) {
        av_dict_set(&raw, "movflags", "+write_colr", 0);
        av_dict_set(&raw, "moov_size", std::to_string(*reservedMovieBox_).c_str(), 0);
    } else {
        av_dict_set(&raw, "movflags", "+faststart+write_colr", 0);
    }
    av_dict_set(&raw, "video_track_timescale", std::to_string(kMovieTrackTimescale).c_str(), 0);
    DictionaryPtr options(raw);
    const int status = avformat_write_header(context_.get(), &raw);
    options.release();
    options.reset(raw);
    if (status < 0) fail(status, "Writing the movie header of " + path_);
    if (av_dict_count(options.get()) != 0) fail(AVERROR_OPTION_NOT_FOUND, "Configuring the movie muxer");
    // Times are handed over in ticks of the track; the muxer must have kept them.
    if (stream_->time_base.num != 1 || stream_->time_base.den != kMovieTrackTimescale)
        fail(AVERROR(EINVAL), "Setting the movie timescale");
    avio_flush(context_->pb);
    if (context_->pb->error < 0) fail(context_->pb->error, "Writing the movie header of " + path_);
}

void Mpeg4Muxer::writeSample(const VideoSampleBuffer& sample, std::int64_t presentationTicks,
                             std::int64_t durationTicks) {
    // The sample's bytes are lent to the muxer, never copied or changed.
    AVPacket* packet = packet_.get();
    packet->data = const_cast<std::uint8_t*>(sample.data.data());
    packet->size = static_cast<int>(sample.data.size());
    packet->stream_index = stream_->index;
    packet->pts = presentationTicks;
    packet->dts = presentationTicks;
    packet->duration = durationTicks;
    packet->flags = sample.isKeyframe ? AV_PKT_FLAG_KEY : 0;
    const int status = av_write_frame(context_.get(), packet);
    av_packet_unref(packet);
    if (status < 0) fail(status, "Writing a video frame to " + path_);
}

void Mpeg4Muxer::writeTrailer() {
    const int status = av_write_trailer(context_.get());
    if (status < 0) fail(status, "Finishing the movie " + path_);
    if (context_->pb->error < 0) fail(context_->pb->error, "Finishing the movie " + path_);
    if (io_.isAborted()) fail(AVERROR_EXIT, "Finishing the movie " + path_);
    if (::fsync(file_.get()) != 0) fail(AVERROR(errno), "Saving the movie " + path_);
}

int Mpeg4Muxer::openSecondPass(AVFormatContext* context, AVIOContext** pb, const char*, int flags, AVDictionary**) {
    // Only the read-back of our own output is served; nothing else is opened.
    if (flags & AVIO_FLAG_WRITE) return AVERROR(EPERM);
    auto* self = static_cast<Mpeg4Muxer*>(context->opaque);
    try {
        *pb = self->io_.makeReader().release();
        return 0;
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}

int Mpeg4Muxer::refuseOpening(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

int Mpeg4Muxer::closeSecondPass(AVFormatContext*, AVIOContext* pb) {
    AvioContextDeleter{}(pb);
    return 0;
}

} // namespace zelvor
