/*
 * Passes the frames to the writer in order and then closes the movie. feed runs each time the
 * writer asks for data, appends while there is room and keeps its place in next_ between calls.
 * After the last frame it hands over to operation_, which runs finishWriting and later reads the
 * outcome through finishResult.
 */
#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorCore/Saving/MovieExport.hpp"

#include <utility>

namespace zelvor {

namespace {

// The shortest a sample may last, so that a frame at the very end still shows.
constexpr double kMinimumDuration = 0.000001;

std::int64_t engineTicks(MediaTime time) { return time.converted(kEngineTimescale).value; }

} // namespace

void MovieExport::feed() {
    // A feed queued earlier can arrive after the deadline or after finalizing began, when the
    // writer must get no more samples.
    if (operation_->phase() != ExportOperation::Phase::feeding) return;
    Mpeg4Writer& writer = *objects_.writer;
    if (writer.status() == Mpeg4Writer::Status::failed) {
        operation_->resolve(writerFailure("Movie export failed."), true);
        return;
    }
    while (writer.isReadyForMoreMediaData() && next_ < frames_.size()) {
        TimedSample copy;
        if (const int status = retimedSample(next_, copy); status != 0) {
            operation_->resolve(std::make_exception_ptr(CaptureError::status("Retiming video", status)), true);
            return;
        }
        if (!writer.append(std::move(copy))) {
            operation_->resolve(writerFailure("Cannot write a video frame."), true);
            return;
        }
        ++next_;
    }
    if (next_ < frames_.size()) return; // the writer calls again once it has room
    std::weak_ptr<MovieExport> weak = weak_from_this();
    // Capturing plain this is sound because finalize calls start before it returns. The result
    // callback runs later, from the queue, and so holds the run weakly.
    operation_->finalize([this](ExportOperation::Action finished) { finishWriting(std::move(finished)); },
                         [weak]() -> ExportOperation::Result {
                             if (auto self = weak.lock()) return self->finishResult();
                             return std::make_exception_ptr(CaptureError::unavailable("Movie export failed."));
                         });
}

int MovieExport::retimedSample(std::size_t index, TimedSample& copy) const {
    const ReplayFrame<EncodedSample>& frame = frames_[index];
    const auto& sample = frame.payload.buffer;
    // With frames at 10.0 and 10.5 and end_ at 10.75, the first lasts 0.5 seconds and the last
    // 0.25.
    const double next = index + 1 < frames_.size() ? frames_[index + 1].timestamp : end_;
    double seconds = next - frame.timestamp;
    // Written as a negation so that NaN gets the minimum too, along with equal or backward
    // timestamps.
    if (!(seconds >= kMinimumDuration)) seconds = kMinimumDuration;
    // Both times are in the same timescale before the subtraction: a first sample at 9000 ticks
    // and this one at 12000 give 3000, and the first itself gives 0.
    const MediaTime presentationTime{
        sample ? engineTicks(sample->presentationTime) - firstPresentationTime_.value : 0, kEngineTimescale};
    return copyWithTiming(sample, presentationTime, MediaTime::fromSeconds(seconds), copy);
}

void MovieExport::finishWriting(ExportOperation::Action finished) {
    Mpeg4Writer& writer = *objects_.writer;
    if (!writer.isMarkedFinished()) writer.markAsFinished();
    writer.endSession(sessionEnd_);
    writer.finishWriting(std::move(finished));
}

ExportOperation::Result MovieExport::finishResult() const {
    if (objects_.writer->status() == Mpeg4Writer::Status::completed) return nullptr;
    return writerFailure("Movie export failed.");
}

} // namespace zelvor
