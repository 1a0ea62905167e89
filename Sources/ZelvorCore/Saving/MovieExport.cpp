/*
 * Sets up one export run and settles its promise. begin prepares the writer, then startOperation
 * creates the deadline guard and asks the writer to call for data. A failure during preparation
 * rejects the promise directly; after that the answer comes through complete. The run owns itself
 * through keepAlive_ in between, since the callbacks hold it weakly.
 */
#include "ZelvorCore/Saving/MovieExport.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <algorithm>
#include <utility>

namespace zelvor {

MovieExport::MovieExport(std::vector<ReplayFrame<EncodedSample>> frames, double end, std::filesystem::path path,
                         Promise<void> promise, std::unique_ptr<Executor> ownedQueue, Executor& queue,
                         double timeout)
    : ownedQueue_(std::move(ownedQueue)), queue_(queue), timeout_(timeout), frames_(std::move(frames)), end_(end),
      path_(std::move(path)), promise_(std::move(promise)) {}

MovieExport::~MovieExport() {
    // Before the queue goes: the operation's deadline lives on it.
    operation_.reset();
    // Goes while an owned queue still exists, because the writer's data callback posts to it.
    objects_.writer.reset();
}

void MovieExport::begin() {
    try {
        prepareWriter();
    } catch (...) {
        // There is no operation yet to answer the caller, and keepAlive_ is still empty, so the
        // run does not hold itself after this.
        promise_.reject(std::current_exception());
        return;
    }
    // Must come before startOperation: without it the run could vanish once the job that called
    // begin ends.
    keepAlive_ = shared_from_this();
    startOperation();
}

void MovieExport::prepareWriter() {
    // The track is described by the first sample alone. An empty export is turned down here,
    // before a writer is made.
    const auto& first = frames_.empty() ? nullptr : frames_.front().payload.buffer;
    if (!first || !first->formatDescription)
        throw CaptureError::unavailable("There are no decodable video frames yet.");
    // The platform's error (an existing item, a link, a missing directory) goes out unchanged.
    objects_.writer = std::make_unique<Mpeg4Writer>(path_);
    Mpeg4Writer& writer = *objects_.writer;
    if (!writer.canAddVideoTrack(*first->formatDescription))
        throw CaptureError::unavailable("Cannot create the H.264 movie track.");
    writer.addVideoTrack(first->formatDescription);
    // Every sample is at hand: the movie is written once, its tables first.
    writer.expectSampleCount(frames_.size());
    if (!writer.startWriting()) {
        if (auto error = writer.error()) throw PlatformError(*error);
        throw CaptureError::unavailable("Cannot begin movie export.");
    }
    writer.startSession(MediaTime{0, kEngineTimescale});
    // The zero point of the movie: retimedSample subtracts it from each sample's time.
    firstPresentationTime_ = first->presentationTime.converted(kEngineTimescale);
    // An end of 12.5 with a first frame at 10.0 gives a session of 2.5 seconds; an end at or
    // before the first frame gives 0.
    const double length = end_ - frames_.front().timestamp;
    sessionEnd_ = MediaTime::fromSeconds(length > 0 ? length : 0.0);
}

void MovieExport::startOperation() {
    std::weak_ptr<MovieExport> weak = weak_from_this();
    // Created before the writer is asked for data, since feed dereferences operation_ straight
    // away.
    operation_ = ExportOperation::make(
        queue_, timeout_, &ExportOperation::scheduleDeadline,
        [weak] {
            if (auto self = weak.lock()) self->abandonWriter();
        },
        [weak](ExportOperation::Result result) {
            if (auto self = weak.lock()) self->complete(std::move(result));
        });
    ExecutorRef queue = queue_.ref();
    objects_.writer->requestMediaDataWhenReady([weak, queue] {
        queue.post([weak] {
            if (auto self = weak.lock()) self->feed();
        });
    });
}

void MovieExport::abandonWriter() {
    Mpeg4Writer& writer = *objects_.writer;
    if (!writer.isMarkedFinished()) writer.markAsFinished();
    // Returns once the writer's thread has stopped and the file is closed.
    writer.cancelWriting();
}

// Runs inside ExportOperation::resolve, so dropping keepAlive_ on the spot could destroy the
// operation during its own call. The posted empty job carries the reference away instead.
void MovieExport::complete(ExportOperation::Result result) {
    if (result) promise_.reject(std::move(result));
    else promise_.resolve();
    // Let go of ourselves once the operation's call has returned.
    queue_.post([self = std::move(keepAlive_)] {});
}

ExportOperation::Result MovieExport::writerFailure(const char* fallback) const {
    // The writer's own error, when it has one, tells more than the fallback text.
    if (auto error = objects_.writer->error()) return std::make_exception_ptr(PlatformError(*error));
    return std::make_exception_ptr(CaptureError::unavailable(fallback));
}

} // namespace zelvor
