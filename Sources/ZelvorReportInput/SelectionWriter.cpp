/*
 * Turns frames into H.264 packets and muxes them into a new MPEG-4 file. The constructor opens the
 * encoder before the file, because the track's parameters are copied from the opened encoder. Each
 * write() notes the frame's duration under its pts, sends the frame and drains the packets that
 * are ready, which pick their durations up again by pts. finish() must follow the last frame: it
 * drains the rest, writes the trailer and syncs the file.
 */
#include "ZelvorReportInput/SelectionWriter.hpp"

#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorReportInput/CaptureReviewError.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace zelvor {

namespace {

using Kind = CaptureReviewError::Kind;

constexpr std::int64_t kAverageBitRate = 4'000'000;
constexpr int kMaximumKeyframeInterval = 30;
constexpr AVRational kFallbackFrameRate{15, 1};
constexpr const char* kWriterErrorDomain = "Zelvornic.ReportInput";

void require(int code, Kind failure) {
    if (code < 0) throw CaptureReviewError(failure);
}

// The rate hint x264's rate control starts from; frame times are variable.
AVRational frameRateHint(const ClipTrack& track) {
    // The sign tests come first so that the division has a positive denominator. 30000/1001 (about
    // 29.97) is kept; 1000/1 is above 240 and becomes 15/1.
    const AVRational rate = track.averageFrameRate;
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 240) return kFallbackFrameRate;
    return rate;
}

} // namespace

SelectionWriter::SelectionWriter(const std::filesystem::path& destination, const ClipTrack& track,
                                 std::int64_t timescale)
    : destination_(destination), timescale_(timescale), packet_(allocatePacket()) {
    openEncoder(track);
    openFile(track);
}

SelectionWriter::~SelectionWriter() = default;

void SelectionWriter::openEncoder(const ClipTrack& track) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw CaptureReviewError(Kind::invalidRecording);
    encoder_ = allocateCodecContext(codec);
    AVCodecContext& c = *encoder_;
    c.width = track.width;
    c.height = track.height;
    c.pix_fmt = AV_PIX_FMT_NV12;
    // One tick is 1/timescale s, so the pts given to write() needs no conversion: at a timescale
    // of 600, pts 300 is half a second.
    c.time_base = AVRational{1, static_cast<int>(timescale_)};
    c.framerate = frameRateHint(track);
    c.bit_rate = kAverageBitRate;
    c.gop_size = kMaximumKeyframeInterval;
    // drainEncoder() sets dts equal to pts, which holds only while no frame is reordered.
    c.max_b_frames = 0;
    // MPEG-4 keeps the H.264 parameter sets in the track header, not in the packets. The flag must
    // be set before avcodec_open2, which produces them.
    c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c.color_range = AVCOL_RANGE_MPEG;
    c.color_primaries = track.colourPrimaries;
    c.color_trc = track.colourTransfer;
    c.colorspace = track.colourSpace;
    av_opt_set(c.priv_data, "preset", "veryfast", 0);
    av_opt_set(c.priv_data, "profile", "high", 0);
    if (avcodec_open2(encoder_.get(), codec, nullptr) < 0) throw CaptureReviewError(Kind::invalidRecording);
}

void SelectionWriter::openFile(const ClipTrack& track) {
    // The file is created here, never over an existing item; the muxer then
    // reopens it by name for its second (faststart) pass.
    { UniqueFd created = openNoFollow(destination_, O_WRONLY | O_CREAT | O_EXCL, 0600); }
    // The explicit scheme keeps FFmpeg from reading a colon in the path as the end of a protocol
    // name.
    const std::string url = "file:" + destination_.string();

    AVFormatContext* raw = nullptr;
    checkAv(avformat_alloc_output_context2(&raw, nullptr, "mp4", url.c_str()), kWriterErrorDomain,
            "Creating the movie writer");
    output_.reset(raw);
    // The context frees this string itself, so it needs a copy from FFmpeg's allocator. It
    // restricts files the muxer opens on its own; the avio_open2 call below gets its own
    // whitelist.
    output_->protocol_whitelist = av_strdup("file");
    if (!output_->protocol_whitelist) throw std::bad_alloc();

    stream_ = avformat_new_stream(output_.get(), nullptr);
    if (!stream_) throw CaptureReviewError(Kind::invalidRecording);
    require(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()), Kind::invalidRecording);
    // This is a request: avformat_write_header may choose another time base, so drainEncoder()
    // rescales each packet.
    stream_->time_base = encoder_->time_base;
    if (track.displayMatrix) {
        auto* matrix = av_stream_new_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, sizeof(*track.displayMatrix));
        if (!matrix) throw CaptureReviewError(Kind::invalidRecording);
        std::memcpy(matrix, track.displayMatrix->data(), sizeof(*track.displayMatrix));
    }

    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    const int opened = avio_open2(&output_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    // Freed before the result is checked, so a throw does not leak the entries left in it.
    av_dict_free(&ioOptions);
    checkAv(opened, kWriterErrorDomain, "Opening the movie file");

    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    // Presentation starts at 0, so the track needs no edit list.
    av_dict_set(&options, "use_editlist", "0", 0);
    const int header = avformat_write_header(output_.get(), &options);
    av_dict_free(&options);
    require(header, Kind::exportFailed);
}

void SelectionWriter::write(const AVFrame& image, std::int64_t pts, std::int64_t duration) {
    FramePtr frame = allocateFrame();
    // A new reference shares the pixels but has its own fields, so the caller's frame keeps its
    // pts and picture type.
    require(av_frame_ref(frame.get(), &image), Kind::exportFailed);
    frame->pts = pts;
    // A decoded frame carries the source's picture type; clearing it lets the encoder place
    // keyframes itself.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    // Stored before sending, because the packet may come out in the drain below. A repeated pts
    // would overwrite a duration still waiting.
    pendingDurations_[pts] = duration;
    require(avcodec_send_frame(encoder_.get(), frame.get()), Kind::exportFailed);
    drainEncoder();
}

void SelectionWriter::drainEncoder() {
    for (;;) {
        const int result = avcodec_receive_packet(encoder_.get(), packet_.get());
        // EAGAIN means the encoder wants another frame; EOF ends the drain that finish() starts.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        require(result, Kind::exportFailed);
        // Without B-frames packets come out in presentation order; each
        // carries the duration its frame was given, the last one included.
        const auto pending = pendingDurations_.find(packet_->pts);
        if (pending == pendingDurations_.end()) throw CaptureReviewError(Kind::exportFailed);
        packet_->duration = pending->second;
        packet_->dts = packet_->pts;
        pendingDurations_.erase(pending);
        packet_->stream_index = stream_->index;
        // With an encoder base of 1/600 and a stream base of 1/19200, pts 300 becomes 9600, still
        // half a second.
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        const int written = av_interleaved_write_frame(output_.get(), packet_.get());
        av_packet_unref(packet_.get());
        require(written, Kind::exportFailed);
    }
}

void SelectionWriter::finish() {
    if (finished_) return;
    // Set before the work, so a later call returns at once even if this one throws.
    finished_ = true;
    // A null frame tells the encoder that no more input follows, so it releases what it still
    // holds.
    require(avcodec_send_frame(encoder_.get(), nullptr), Kind::exportFailed);
    drainEncoder();
    // A duration left over belongs to a frame that produced no packet.
    if (!pendingDurations_.empty()) throw CaptureReviewError(Kind::exportFailed);
    require(av_write_trailer(output_.get()), Kind::exportFailed);
    // Closing writes out buffered bytes, so a late write error shows up here; the sync must come
    // after it.
    require(avio_closep(&output_->pb), Kind::exportFailed);
    UniqueFd written = openNoFollow(destination_, O_RDONLY);
    if (::fsync(written.get()) != 0) throw posixError(errno, "fsync " + destination_.string());
}

} // namespace zelvor
