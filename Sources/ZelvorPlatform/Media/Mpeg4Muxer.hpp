#pragma once
#include "ZelvorPlatform/Media/DescriptorIo.hpp"
#include "ZelvorPlatform/Media/FFmpegSupport.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Media/VideoFormatDescription.hpp"
#include "ZelvorPlatform/Media/VideoSampleBuffer.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zelvor {

// Domain of the movie writer's failures; codes are AVERROR values.
inline constexpr const char* kMovieWriterErrorDomain = "Zelvornic.MovieWriter";

// Ticks per second of the movie's video track.
inline constexpr int kMovieTrackTimescale = 600000;

// libavformat's mp4 muxer copying one H.264 track, as AVCC with the format's
// avcC as its sample description, onto a file we opened. The moov box goes
// first. When the number of samples is known, room for the moov is reserved
// in front of the media and the file is written in one pass (the room the
// moov leaves is a free box); otherwise the faststart pass moves the moov
// there afterwards, reading the file back through our own descriptor instead
// of reopening the path. Failures are PlatformErrors in
// kMovieWriterErrorDomain. Used from one thread at a time, except abort().
class Mpeg4Muxer {
public:
    // The file must be open for writing (and reading, without a sample count)
    // and empty. The path only names the file in messages. With a sample
    // count, at most that many samples may be written. Throws when the format
    // cannot be stored.
    Mpeg4Muxer(UniqueFd file, const std::string& path, const VideoFormatDescription& format,
               std::optional<std::size_t> sampleCount = std::nullopt);

    // Bytes that certainly hold the moov box of a movie of `sampleCount`
    // samples whose avcC record has `avcCBytes` bytes.
    static std::int64_t movieBoxBound(std::size_t sampleCount, std::size_t avcCBytes);
    ~Mpeg4Muxer();
    Mpeg4Muxer(const Mpeg4Muxer&) = delete;
    Mpeg4Muxer& operator=(const Mpeg4Muxer&) = delete;

    // Writes the file header and puts it on disk, so a file that cannot be
    // written fails here.
    void writeHeader();
    // One sample at the given time and duration, in ticks of the track.
    void writeSample(const VideoSampleBuffer& sample, std::int64_t presentationTicks, std::int64_t durationTicks);
    // The sample tables in front of the media, then fsync.
    void writeTrailer();

    // From any thread: the muxer's file operations fail from now on.
    void abort() noexcept { io_.abort(); }

private:
    static int openSecondPass(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                              AVDictionary** options);
    static int closeSecondPass(AVFormatContext* context, AVIOContext* pb);
    static int refuseOpening(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                             AVDictionary** options);
    void configureStream(const VideoFormatDescription& format);

    UniqueFd file_;
    std::string path_;
    DescriptorIo io_;
    AvioContextPtr output_;
    OutputFormatContextPtr context_;
    PacketPtr packet_;
    AVStream* stream_ = nullptr;
    std::optional<std::int64_t> reservedMovieBox_;
};

} // namespace zelvor
