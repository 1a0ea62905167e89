#pragma once
#include "ZelvorPlatform/Media/FFmpegSupport.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zelvor {

inline constexpr const char* kClipReaderErrorDomain = "Zelvornic.ClipReader";

// The failures of reading a clip that callers tell apart. Failures to open or
// read the file itself are PlatformErrors of the POSIX domain, and failures of
// the demuxer PlatformErrors of kClipReaderErrorDomain with an AVERROR code.
class ClipReadError : public PlatformError {
public:
    enum class Kind {
        notRegularFile = 1,
        noVideoTrack,
        unsupportedCodec,
        frameTooLarge,
        frameSizeChanged,
        decodeFailed,
        // The file ends before the last sample its track lists.
        truncated,
        // Laid out as the recorder never writes a clip: fragmented, with a
        // compressed movie box, or with more boxes or tracks than a clip has.
        unsupportedLayout,
        // Larger than the media limits allow: the file, or a table of samples.
        exceedsLimits,
    };
    ClipReadError(Kind kind, const std::string& message);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// The first video track of a clip, as its sample table declares it.
struct ClipTrack {
    int streamIndex = -1;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    AVRational timeBase{0, 1};
    // Where the track's presentation begins and how long it lasts, in timeBase ticks.
    std::int64_t startTicks = 0;
    std::int64_t durationTicks = 0;
    AVRational averageFrameRate{0, 1};
    // How the picture is to be turned for display, when the track says.
    std::optional<std::array<std::int32_t, 9>> displayMatrix;
    AVColorRange colourRange = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries colourPrimaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic colourTransfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace colourSpace = AVCOL_SPC_UNSPECIFIED;

    // The end of the track's presentation in seconds: the clip's duration.
    double endSeconds() const;
};

// Reads one local MPEG-4 clip. The item must be a regular file itself (a link
// is refused); it is opened once and every later read goes through that
// descriptor. Only the MPEG-4 demuxer runs, and it may open no other file.
// Before the demuxer builds its index, the file's boxes are walked and what
// the recorder never writes is refused (fragments, a compressed movie box)
// along with any count the demuxer would allocate for beyond what the media
// limits allow, so no file costs more to open than a saved clip can.
class ClipReader {
public:
    explicit ClipReader(const std::filesystem::path& path);
    // Reads through a descriptor the caller opened (and checked) itself; it
    // must be a regular file opened for reading.
    explicit ClipReader(UniqueFd file);
    ~ClipReader();
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    // The size of the file when it was opened.
    std::int64_t fileSize() const { return fileSize_; }
    // The descriptor every read goes through, for whole-file reads with
    // pread (which leave the demuxer's offset alone) and for fstat.
    int descriptor() const { return fd_.get(); }
    bool hasVideoTrack() const { return track_.has_value(); }
    // Throws ClipReadError noVideoTrack when the clip has none.
    const ClipTrack& videoTrack() const;
    const AVCodecParameters& videoParameters() const;
    // The clip's duration: the video track's end, or the container's duration
    // when there is no video track.
    double durationSeconds() const;

    // The video track's next compressed sample, as stored, in file order;
    // false at the end. A demuxer failure throws, and so does an end before
    // every listed sample was read (ClipReadError truncated).
    bool readSample(AVPacket& packet);
    // Moves the next readSample() to the keyframe at or before `ticks` (the
    // track's time base), or to the first sample when none is. Returns the
    // keyframe's decode time in ticks.
    std::int64_t seekToKeyframe(std::int64_t ticks);

private:
    struct Input;
    // The walk of the boxes; throws ClipReadError unsupportedLayout or exceedsLimits.
    static void checkLayout(int fd, std::int64_t fileSize);

    UniqueFd fd_;
    std::int64_t fileSize_ = 0;
    std::unique_ptr<Input> input_;
    std::optional<ClipTrack> track_;
    std::int64_t listedSamples_ = 0;
    std::int64_t samplesRead_ = 0;
};

} // namespace zelvor
