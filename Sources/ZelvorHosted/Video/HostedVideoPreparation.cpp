/*
 * Builds the description of a clip before upload, and checks whether an earlier description still
 * fits. prepare() opens the file, notes its size, hands the descriptor to a ClipReader, decodes
 * every frame for the count and the two anchors, then hashes the bytes and compares the size
 * again. reusable() skips decoding and relies on path, size and digest. Both share openClip and
 * hashDescriptor, and hold no state between calls.
 */
#include "ZelvorHosted/Video/HostedVideoPreparation.hpp"

#include "ZelvorHosted/Video/AnchorImage.hpp"
#include "ZelvorHosted/Video/HostedVideoError.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/Sha256.hpp"
#include "ZelvorPlatform/Media/ClipDecoder.hpp"
#include "ZelvorPlatform/Media/ClipReader.hpp"
#include "ZelvorPlatform/Media/MediaLimits.hpp"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelvor {

namespace fs = std::filesystem;
using Kind = HostedVideoError::Kind;

namespace {

// A clip is a local file named by an absolute path.
bool isFilePath(const fs::path& path) { return path.is_absolute() && !hasNulByte(path.native()); }

// The clip itself, never through a link; none for a link.
std::optional<UniqueFd> openClip(const fs::path& clip) {
    try {
        // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO; the
        // callers' S_ISREG check then turns such a file away.
        return openNoFollow(clip, O_RDONLY | O_NONBLOCK);
    } catch (const PlatformError& error) {
        // ELOOP is how a no-follow open reports a symbolic link. Other failures, such as a missing
        // file, stay errors for the caller.
        if (error.info().code == ELOOP) return std::nullopt;
        throw;
    }
}

// SHA-256 of the whole file behind the descriptor, read in 1 MiB chunks with
// pread; a file that outgrows `expectedBytes` while it is read is a changed recording.
std::string hashDescriptor(int fd, std::int64_t expectedBytes) {
    Sha256 digest;
    std::vector<char> chunk(HostedVideoPreparation::hashChunkBytes);
    std::int64_t offset = 0;
    for (;;) {
        // pread takes its own offset, so hashing starts at byte 0 wherever the ClipReader left the
        // descriptor's position, and does not move it.
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, "Reading the clip");
        }
        if (n == 0) return digest.finishHex();
        checkCancellation();
        offset += n;
        // With 1,500,000 expected bytes, full reads of 1,048,576 and 451,424 land exactly on the
        // limit and the next read returns 0; one extra byte makes the offset 1,500,001 and throws.
        // A file that shrank is not noticed here: prepare() finds it by its size check, reusable()
        // by the differing digest.
        if (offset > expectedBytes) throw HostedVideoError(Kind::recordingChanged);
        digest.update(chunk.data(), static_cast<std::size_t>(n));
    }
}

bool isMediaFailure(const PlatformError& error) { return error.info().domain == kClipReaderErrorDomain; }

// The reader over a checked descriptor; a clip beyond what the media limits
// allow (its size or its tables) is no recording we prepare.
std::unique_ptr<ClipReader> openReader(UniqueFd fd) {
    try {
        return std::make_unique<ClipReader>(std::move(fd));
    } catch (const ClipReadError& error) {
        if (error.kind() == ClipReadError::Kind::exceedsLimits) throw HostedVideoError(Kind::invalidRecording);
        throw;
    }
}

// Unlike openReader, this lets no ClipReadError through: an oversized frame means an unsuitable
// recording, and the other kinds count as a failed decode.
std::unique_ptr<ClipDecoder> openDecoder(ClipReader& reader) {
    try {
        return std::make_unique<ClipDecoder>(reader);
    } catch (const ClipReadError& error) {
        if (error.kind() == ClipReadError::Kind::frameTooLarge) throw HostedVideoError(Kind::invalidRecording);
        throw HostedVideoError(Kind::decodeFailed);
    }
}

// The next decoded frame; a decoder or demuxer that fails part-way is a decode failure.
FramePtr nextFrame(ClipDecoder& decoder) {
    try {
        return decoder.nextFrame();
    } catch (const PlatformError& error) {
        if (isMediaFailure(error)) throw HostedVideoError(Kind::decodeFailed);
        throw;
    }
}

// A frame without a timestamp yields NaN, which decodeFrames refuses through isfinite. The product
// is formed in double, so nothing is truncated: pts 45,000 in a 1/90,000 time base gives 0.5.
double presentationSeconds(const AVFrame& frame, AVRational timeBase) {
    if (frame.pts == AV_NOPTS_VALUE) return NAN;
    return static_cast<double>(frame.pts) * timeBase.num / timeBase.den;
}

struct DecodedFrames {
    std::optional<HostedVideoAnchor> first;
    FramePtr last;
    double lastSeconds = 0;
    std::int64_t count = 0;
};

// Walks every frame in presentation order, holding each to the clip's
// timeline and the frame limit; only the first and the last are kept.
DecodedFrames decodeFrames(ClipReader& reader, double duration) {
    const AVRational timeBase = reader.videoTrack().timeBase;
    std::unique_ptr<ClipDecoder> decoder = openDecoder(reader);
    DecodedFrames frames;
    double previous = 0;
    while (FramePtr frame = nextFrame(*decoder)) {
        checkCancellation();
        const double seconds = presentationSeconds(*frame, timeBase);
        // Equal neighbouring times pass; only a step backwards is refused. The count is tested
        // before it is raised, so a clip of exactly maximumFrameCount frames is accepted and one
        // more throws.
        if (!std::isfinite(seconds) || seconds < 0 || seconds < previous || seconds > duration ||
            frames.count >= MediaLimits::maximumFrameCount)
            throw HostedVideoError(Kind::invalidRecording);
        // The first anchor is encoded at once, so its frame need not be kept. Each later move into
        // frames.last releases the frame before it, which leaves one retained picture however long
        // the clip is.
        if (frames.count == 0) frames.first = hostedvideo::makeAnchor(frame.get(), "first", 0, seconds);
        previous = seconds;
        frames.last = std::move(frame);
        frames.lastSeconds = seconds;
        ++frames.count;
    }
    // A clip with a single frame is refused too, so the first and final anchors always come from
    // different frames.
    if (!frames.first || frames.count < 2) throw HostedVideoError(Kind::decodeFailed);
    return frames;
}

std::int64_t currentSize(int fd) { return statOf(fd).st_size; }

} // namespace

HostedPreparedVideo HostedVideoPreparation::prepare(const fs::path& clip, const StepObserver& observer) {
    checkCancellation();
    if (!isFilePath(clip)) throw HostedVideoError(Kind::invalidRecording);
    std::optional<UniqueFd> fd = openClip(clip);
    if (!fd) throw HostedVideoError(Kind::invalidRecording);
    const struct ::stat st = statOf(fd->get());
    if (!S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > MediaLimits::maximumClipBytes)
        throw HostedVideoError(Kind::invalidRecording);
    // This size is the baseline for the hash and for the comparison at the end.
    const std::int64_t clipBytes = st.st_size;

    // The descriptor now belongs to the reader; later steps borrow it through
    // reader->descriptor(), so the reader must live until the last size check.
    std::unique_ptr<ClipReader> reader = openReader(std::move(*fd));
    const double duration = reader->durationSeconds();
    if (!std::isfinite(duration) || duration <= 0 || duration > MediaLimits::maximumDurationSeconds)
        throw HostedVideoError(Kind::invalidRecording);
    if (!reader->hasVideoTrack()) throw HostedVideoError(Kind::invalidRecording);

    DecodedFrames frames = decodeFrames(*reader, duration);
    checkCancellation();
    HostedVideoAnchor final =
        hostedvideo::makeAnchor(frames.last.get(), "final", frames.count - 1, frames.lastSeconds);
    // The decoded picture is no longer needed, so its memory is not held through the hashing of
    // the whole file.
    frames.last.reset();
    if (observer) observer(Step::framesDecoded);

    std::string digest = hashDescriptor(reader->descriptor(), clipBytes);
    // Hashing stops a file that grows during the read; this second measurement also catches one
    // that shrank, or grew after the final read.
    if (currentSize(reader->descriptor()) != clipBytes) throw HostedVideoError(Kind::recordingChanged);
    return HostedPreparedVideo{clip,     clipBytes, std::move(digest), duration, frames.count,
                               {std::move(*frames.first), std::move(final)}};
}

std::optional<HostedPreparedVideo> HostedVideoPreparation::reusable(const HostedPreparedVideo& prepared,
                                                                    const fs::path& clip) {
    checkCancellation();
    // The comparison is purely textual: "/a/./b" equals "/a/b", but no links are resolved.
    if (prepared.clipURL.lexically_normal() != clip.lexically_normal()) return std::nullopt;
    std::optional<UniqueFd> fd = openClip(clip);
    if (!fd) return std::nullopt;
    const struct ::stat st = statOf(fd->get());
    // A differing size settles the matter without reading the file.
    if (!S_ISREG(st.st_mode) || st.st_size != prepared.clipBytes) return std::nullopt;
    // Only HostedVideoError is caught, so cancellation and read errors from hashDescriptor still
    // reach the caller.
    try {
        if (hashDescriptor(fd->get(), prepared.clipBytes) != prepared.clipSHA256) return std::nullopt;
    } catch (const HostedVideoError&) {
        return std::nullopt; // it grew while it was read: another file now
    }
    return prepared;
}

} // namespace zelvor
