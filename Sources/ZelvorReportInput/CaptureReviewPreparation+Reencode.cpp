#include "ZelvorReportInput/CaptureReviewPreparation.hpp"

#include "ZelvorPlatform/Media/ClipDecoder.hpp"
#include "ZelvorPlatform/Media/ClipReader.hpp"
#include "ZelvorPlatform/Media/MediaLimits.hpp"
#include "ZelvorReportInput/SelectionWriter.hpp"

#include <cmath>
#include <numeric>
#include <optional>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace zelvor {

namespace fs = std::filesystem;
using Kind = CaptureReviewError::Kind;

namespace {

constexpr std::int64_t kIntervalTimescale = 1'000'000;
constexpr std::int64_t kClosingFrameRate = 30;
// Above this a 65 s track no longer fits the 32-bit sample times of MPEG-4.
constexpr std::int64_t kLargestExactTimescale = 60'000'000;
constexpr std::int64_t kRoundedTimescale = 3'000'000;
constexpr double kDurationTolerance = 0.002;

// The time line of one export in ticks of one timescale that holds the source
// frame times, the interval's microseconds and 1/30 s exactly, so every span
// is computed without rounding.
class ExportTimeline {
public:
    ExportTimeline(AVRational sourceTimeBase, double start, double end) : source_(sourceTimeBase) {
        av_reduce(&source_.num, &source_.den, source_.num, source_.den, INT32_MAX);
        std::int64_t scale =
            std::lcm(std::lcm(static_cast<std::int64_t>(source_.den), kIntervalTimescale), kClosingFrameRate);
        exact_ = scale <= kLargestExactTimescale;
        timescale_ = exact_ ? scale : kRoundedTimescale;
        start_ = std::llround(start * kIntervalTimescale) * (timescale_ / kIntervalTimescale);
        end_ = std::llround(end * kIntervalTimescale) * (timescale_ / kIntervalTimescale);
    }

    std::int64_t timescale() const { return timescale_; }
    std::int64_t start() const { return start_; }
    std::int64_t end() const { return end_; }
    std::int64_t length() const { return end_ - start_; }
    std::int64_t closingFrameOffset() const { return length() - timescale_ / kClosingFrameRate; }
    // Whether a source time lies beyond the longest clip there may be.
    bool beyondLimit(std::int64_t sourcePts) const {
        return av_compare_ts(sourcePts, source_, static_cast<std::int64_t>(MediaLimits::maximumDurationSeconds),
                             AVRational{1, 1}) > 0;
    }
    double seconds(std::int64_t ticks) const { return static_cast<double>(ticks) / static_cast<double>(timescale_); }

    std::int64_t ticks(std::int64_t sourcePts) const {
        if (exact_) return sourcePts * source_.num * (timescale_ / source_.den);
        return av_rescale_q(sourcePts, source_, AVRational{1, static_cast<int>(timescale_)});
    }

private:
    AVRational source_;
    bool exact_ = true;
    std::int64_t timescale_ = kRoundedTimescale;
    std::int64_t start_ = 0;
    std::int64_t end_ = 0;
};

// The state of one export's source walk.
class IntervalExport {
public:
    IntervalExport(ClipReader& source, const ExportTimeline& timeline, const fs::path& destination,
                   const IsCancelled& isCancelled)
        : decoder_(openDecoder(source)), timeline_(timeline),
          writer_(destination, source.videoTrack(), timeline.timescale()), isCancelled_(isCancelled) {}

    // Writes every source frame whose time on screen overlaps the interval,
    // then the closing frame; returns the number of samples written.
    std::int64_t run() {
        walkSource();
        if (written_ == 0) throw CaptureReviewError(Kind::invalidRecording);
        writeClosingFrame();
        writer_.finish();
        throwIfCancelled(isCancelled_);
        return written_;
    }

private:
    struct HeldFrame {
        FramePtr image;
        std::int64_t time = 0;
    };

    static ClipDecoder openDecoder(ClipReader& source) {
        try {
            return ClipDecoder(source);
        } catch (const ClipReadError&) {
            throw CaptureReviewError(Kind::invalidRecording);
        }
    }

    // The next decoded source frame; none at the end or when reading failed.
    FramePtr readFrame() {
        try {
            return decoder_.nextFrame();
        } catch (const ClipReadError& error) {
            if (error.kind() == ClipReadError::Kind::frameSizeChanged ||
                error.kind() == ClipReadError::Kind::frameTooLarge)
                throw CaptureReviewError(Kind::invalidRecording);
            readerFailed_ = true;
        } catch (const PlatformError&) {
            readerFailed_ = true;
        }
        return nullptr;
    }

    void checkSourceTime(const AVFrame& frame) {
        const bool ordered = index_ == 0 ? frame.pts == 0 : frame.pts > previousPts_;
        if (frame.pts == AV_NOPTS_VALUE || frame.pts < 0 || index_ >= MediaLimits::maximumFrameCount || !ordered ||
            timeline_.beyondLimit(frame.pts))
            throw CaptureReviewError(Kind::invalidRecording);
        previousPts_ = frame.pts;
    }

    // Writes the held frame for the part of [its time, until) inside the interval.
    void writeSpan(HeldFrame& held, std::int64_t until) {
        const std::int64_t begin = std::max(held.time, timeline_.start());
        const std::int64_t finish = std::min(until, timeline_.end());
        if (begin >= finish) return;
        writeSample(std::move(held.image), begin - timeline_.start(), finish - begin);
    }

    void walkSource() {
        std::optional<HeldFrame> previous;
        for (;;) {
            throwIfCancelled(isCancelled_);
            FramePtr frame = readFrame();
            if (!frame) break;
            checkSourceTime(*frame);
            ++index_;
            const std::int64_t time = timeline_.ticks(frame->pts);
            if (previous) writeSpan(*previous, time);
            if (time >= timeline_.end()) return;
            previous = HeldFrame{std::move(frame), time};
        }
        if (!previous) throw CaptureReviewError(Kind::invalidRecording);
        // The last frame stays on screen until the interval's end, so the
        // source must really have ended there.
        if (previous->time < timeline_.end() && readerFailed_) throw CaptureReviewError(Kind::exportFailed);
        writeSpan(*previous, timeline_.end());
    }

    // A still screen at the end would leave the last frame alone far before
    // the end; the same image is shown once more 1/30 s before it.
    void writeClosingFrame() {
        const std::int64_t closing = timeline_.closingFrameOffset();
        if (lastOutputTime_ >= closing) return;
        FramePtr image(av_frame_clone(lastWritten_.get()));
        if (!image) throw std::bad_alloc();
        writeSample(std::move(image), closing, timeline_.length() - closing);
    }

    void writeSample(FramePtr image, std::int64_t time, std::int64_t duration) {
        throwIfCancelled(isCancelled_);
        if (!image) throw CaptureReviewError(Kind::invalidRecording);
        writer_.write(*image, time, duration);
        lastOutputTime_ = time;
        lastWritten_ = std::move(image);
        ++written_;
    }

    ClipDecoder decoder_;
    const ExportTimeline& timeline_;
    SelectionWriter writer_;
    const IsCancelled& isCancelled_;
    std::int64_t index_ = 0;
    std::int64_t previousPts_ = 0;
    bool readerFailed_ = false;
    FramePtr lastWritten_;
    std::int64_t lastOutputTime_ = 0;
    std::int64_t written_ = 0;
};

} // namespace

CaptureReviewPreparation::ExportResult CaptureReviewPreparation::exportSelection(ClipReader& source, double start,
                                                                                 double end,
                                                                                 const fs::path& destination,
                                                                                 const IsCancelled& isCancelled) {
    if (!source.hasVideoTrack()) throw CaptureReviewError(Kind::invalidRecording);
    const ClipTrack& track = source.videoTrack();
    if (!MediaLimits::frameSizeAllowed(track.width, track.height)) throw CaptureReviewError(Kind::invalidRecording);

    const ExportTimeline timeline(track.timeBase, start, end);
    IntervalExport run(source, timeline, destination, isCancelled);
    const std::int64_t written = run.run();
    return inspectEncodedVideo(destination, timeline.seconds(timeline.length()), written, isCancelled);
}

CaptureReviewPreparation::ExportResult
CaptureReviewPreparation::inspectEncodedVideo(const fs::path& file, double expectedDuration,
                                              std::optional<std::int64_t> expectedFrames,
                                              const IsCancelled& isCancelled) {
    ClipReader reader(file);
    ExportResult result;
    result.durationSeconds = reader.durationSeconds();
    if (!(std::fabs(result.durationSeconds - expectedDuration) < kDurationTolerance))
        throw CaptureReviewError(Kind::exportFailed);
    if (!reader.hasVideoTrack()) throw CaptureReviewError(Kind::exportFailed);

    // The samples as the track stores them; nothing is decoded.
    PacketPtr packet = allocatePacket();
    try {
        while (reader.readSample(*packet)) {
            throwIfCancelled(isCancelled);
            if (++result.frameCount > MediaLimits::maximumFrameCount) throw CaptureReviewError(Kind::invalidRecording);
            result.byteCount += packet->size;
        }
    } catch (const PlatformError&) {
        throw CaptureReviewError(Kind::exportFailed);
    }
    if (result.frameCount < 2 || (expectedFrames && result.frameCount != *expectedFrames))
        throw CaptureReviewError(Kind::exportFailed);
    return result;
}

} // namespace zelvor
