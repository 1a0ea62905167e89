/*
 * Opens an MPEG-4 clip through one descriptor and hands out its video track's compressed samples.
 * Construction runs in a fixed order: the descriptor is confirmed to be a regular file, its boxes
 * are checked, an I/O context is built over it, and only then is the demuxer opened and the first
 * video track recorded. readSample and seekToKeyframe share samplesRead_, which is held against
 * the index's entry count to tell a real end from a cut-off file. Demuxer reads and seeks move the
 * descriptor's own offset, so calls on one reader must not overlap.
 */
#include "ZelvorPlatform/Media/ClipReader.hpp"
#include "ZelvorPlatform/Media/MediaLibraryLog.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/mem.h>
}

namespace zelvor {

namespace {

constexpr int kIoBufferSize = 256 * 1024;
// The demuxers of the MPEG-4 family; nothing else may probe the file.
constexpr const char* kMpeg4Demuxers = "mov,mp4,m4a,3gp,3g2,mj2";

struct IoContextDeleter {
    void operator()(AVIOContext* context) const {
        if (!context) return;
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;

int readDescriptor(void* opaque, std::uint8_t* buffer, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(size));
        if (n > 0) return static_cast<int>(n);
        // AVIO expects an error code for the end of the file, not a zero count.
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seekDescriptor(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct ::stat st {};
        if (::fstat(fd, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    // AVSEEK_FORCE is a libavformat hint that lseek does not know, so it is masked out of whence.
    const off_t position = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

// The demuxer asks to open further files only for external references.
int refuseFurtherFiles(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

UniqueFd openRegularFile(const std::filesystem::path& path) {
    try {
        // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; requireRegularFile
        // then turns such an item away.
        return openNoFollow(path, O_RDONLY | O_NONBLOCK);
    } catch (const PlatformError& error) {
        if (error.info().code == ELOOP)
            throw ClipReadError(ClipReadError::Kind::notRegularFile, path.string() + " is a symbolic link");
        throw;
    }
}

// Checks the open descriptor rather than the path, so what was checked is what gets read. Both
// constructors come through here, as the path one delegates to the other.
UniqueFd requireRegularFile(UniqueFd fd) {
    if (!S_ISREG(statOf(fd.get()).st_mode))
        throw ClipReadError(ClipReadError::Kind::notRegularFile, "The clip is not a regular file.");
    return fd;
}

std::optional<ClipTrack> firstVideoTrack(AVFormatContext& format) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        AVStream* stream = format.streams[i];
        // Cover art also appears as a video stream, so attached pictures are skipped.
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        const AVCodecParameters& parameters = *stream->codecpar;
        ClipTrack track;
        track.streamIndex = static_cast<int>(i);
        track.codec = parameters.codec_id;
        track.width = parameters.width;
        track.height = parameters.height;
        track.timeBase = stream->time_base;
        // An unset time is a huge negative marker that would spoil the sum in endSeconds, so it
        // becomes 0.
        track.startTicks = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        track.durationTicks = stream->duration == AV_NOPTS_VALUE ? 0 : stream->duration;
        track.averageFrameRate = stream->avg_frame_rate;
        std::size_t size = 0;
        if (const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
            matrix && size >= 9 * sizeof(std::int32_t)) {
            std::array<std::int32_t, 9> values{};
            std::memcpy(values.data(), matrix, sizeof values);
            track.displayMatrix = values;
        }
        track.colourRange = parameters.color_range;
        track.colourPrimaries = parameters.color_primaries;
        track.colourTransfer = parameters.color_trc;
        track.colourSpace = parameters.color_space;
        return track;
    }
    return std::nullopt;
}

} // namespace

// The kind doubles as the error code. Kinds count up from 1 while AVERROR codes are negative, so
// the two share a domain without clashing.
ClipReadError::ClipReadError(Kind kind, const std::string& message)
    : PlatformError(kClipReaderErrorDomain, static_cast<long>(kind), message), kind_(kind) {}

double ClipTrack::endSeconds() const {
    // In doubles: a hostile edit list can give ticks whose sum no integer holds.
    return (static_cast<double>(startTicks) + static_cast<double>(durationTicks)) * timeBase.num / timeBase.den;
}

// Members are destroyed in reverse order, so format goes before io even when the constructor
// throws and the destructor does not run. Living on the heap keeps the address of fd fixed for the
// I/O callbacks that hold it.
struct ClipReader::Input {
    int fd = -1;
    IoContextPtr io;
    InputFormatContextPtr format;
};

ClipReader::ClipReader(const std::filesystem::path& path) : ClipReader(openRegularFile(path)) {}

ClipReader::ClipReader(UniqueFd file) : fd_(requireRegularFile(std::move(file))), input_(std::make_unique<Input>()) {
    fileSize_ = statOf(fd_.get()).st_size;
    // The walk reads with pread, so it does not move the offset that readDescriptor advances.
    checkLayout(fd_.get(), fileSize_);
    input_->fd = fd_.get();

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) throw std::bad_alloc();
    input_->io.reset(
        avio_alloc_context(buffer, kIoBufferSize, 0, &input_->fd, readDescriptor, nullptr, seekDescriptor));
    if (!input_->io) {
        av_free(buffer);
        throw std::bad_alloc();
    }

    AVFormatContext* format = avformat_alloc_context();
    if (!format) throw std::bad_alloc();
    format->pb = input_->io.get();
    // Marks pb as the caller's, so closing the format leaves it for io to free.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuseFurtherFiles;
    DictionaryPtr options;
    {
        AVDictionary* raw = nullptr;
        av_dict_set(&raw, "format_whitelist", kMpeg4Demuxers, 0);
        av_dict_set(&raw, "protocol_whitelist", "file", 0);
        options.reset(raw);
    }
    // avformat_open_input consumes the options it knows and may replace the dictionary, so
    // ownership is given up for the call and whatever remains is taken back after it.
    AVDictionary* rawOptions = options.release();
    routeMediaLibraryLog();
    const int opened = avformat_open_input(&format, "", av_find_input_format("mp4"), &rawOptions);
    options.reset(rawOptions);
    // On failure avformat_open_input has freed the context (not our I/O).
    checkAv(opened, kClipReaderErrorDomain, "Opening the clip");
    input_->format.reset(format);

    track_ = firstVideoTrack(*format);
    if (track_) listedSamples_ = avformat_index_get_entries_count(format->streams[track_->streamIndex]);
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (!track_ || static_cast<int>(i) != track_->streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
}

ClipReader::~ClipReader() {
    // The demuxer goes before the I/O context it reads through.
    if (input_) input_->format.reset();
}

const ClipTrack& ClipReader::videoTrack() const {
    if (!track_) throw ClipReadError(ClipReadError::Kind::noVideoTrack, "The clip has no video track.");
    return *track_;
}

const AVCodecParameters& ClipReader::videoParameters() const {
    return *input_->format->streams[videoTrack().streamIndex]->codecpar;
}

double ClipReader::durationSeconds() const {
    if (track_) return track_->endSeconds();
    const std::int64_t duration = input_->format->duration;
    return duration == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(duration) / AV_TIME_BASE;
}

bool ClipReader::readSample(AVPacket& packet) {
    const int stream = videoTrack().streamIndex;
    for (;;) {
        // av_read_frame does not release what the packet held, so the caller's previous sample, or
        // one just skipped, is dropped first.
        av_packet_unref(&packet);
        const int result = av_read_frame(input_->format.get(), &packet);
        // The demuxer ends quietly where a cut-off file ends; the sample table says how far it should go.
        if (result == AVERROR_EOF && samplesRead_ >= listedSamples_) return false;
        // With 300 samples listed, an end after 250 throws here, while an end after 300 has
        // already returned false above.
        if (result == AVERROR_EOF ||
            (result >= 0 && packet.stream_index == stream && (packet.flags & AV_PKT_FLAG_CORRUPT)))
            throw ClipReadError(ClipReadError::Kind::truncated, "The clip ends before its last frame.");
        checkAv(result, kClipReaderErrorDomain, "Reading the clip");
        if (packet.stream_index == stream) {
            ++samplesRead_;
            return true;
        }
    }
}

std::int64_t ClipReader::seekToKeyframe(std::int64_t ticks) {
    AVStream* stream = input_->format->streams[videoTrack().streamIndex];
    // Without AVSEEK_FLAG_ANY the search accepts only keyframes. With keyframes at 30 and 90,
    // ticks of 100 find 90, while ticks of 10 fail here and find 30 in the second search.
    int index = av_index_search_timestamp(stream, ticks, AVSEEK_FLAG_BACKWARD);
    if (index < 0) index = av_index_search_timestamp(stream, ticks, 0); // before the first keyframe
    if (index < 0) index = 0;
    const AVIndexEntry* entry = avformat_index_get_entry(stream, index);
    if (!entry) throw ClipReadError(ClipReadError::Kind::truncated, "The clip has no samples.");
    checkAv(av_seek_frame(input_->format.get(), stream->index, entry->timestamp, AVSEEK_FLAG_BACKWARD),
            kClipReaderErrorDomain, "Seeking in the clip");
    // The samples before the keyframe count as read, so the truncation check still holds.
    samplesRead_ = index;
    return entry->timestamp;
}

} // namespace zelvor
