#pragma once
#include "ZelvorCore/Replay/EncodedSample.hpp"
#include "ZelvorCore/Saving/ExportOperation.hpp"
#include "ZelvorCore/Replay/ReplayFrame.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Media/MediaTime.hpp"
#include "ZelvorPlatform/Media/Mpeg4Writer.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

namespace zelvor {

// The platform objects the feeding, cancelling and finishing steps share.
struct WriterObjects {
    std::unique_ptr<Mpeg4Writer> writer;
};

// One run of MP4Exporter::exportMovie, confined to the export queue. It keeps
// itself alive from the moment feeding begins until the caller is answered;
// the writer's callbacks hold it only weakly, so it is never destroyed on the
// writer's thread.
class MovieExport : public std::enable_shared_from_this<MovieExport> {
public:
    // ownedQueue, when given, is the queue itself and goes with the export.
    MovieExport(std::vector<ReplayFrame<EncodedSample>> frames, double end, std::filesystem::path path,
                Promise<void> promise, std::unique_ptr<Executor> ownedQueue, Executor& queue, double timeout);
    ~MovieExport();

    // On the queue: prepares the writer and begins feeding it.
    void begin();

private:
    void prepareWriter();
    void startOperation();
    void feed();
    int retimedSample(std::size_t index, TimedSample& copy) const;
    void finishWriting(ExportOperation::Action finished);
    ExportOperation::Result finishResult() const;
    ExportOperation::Result writerFailure(const char* fallback) const;
    void abandonWriter();
    void complete(ExportOperation::Result result);

    // Declared first, so it is destroyed last, after everything that posts to it.
    std::unique_ptr<Executor> ownedQueue_;
    Executor& queue_;
    double timeout_;
    std::vector<ReplayFrame<EncodedSample>> frames_;
    double end_;
    std::filesystem::path path_;
    Promise<void> promise_;
    WriterObjects objects_;
    std::shared_ptr<ExportOperation> operation_;
    MediaTime firstPresentationTime_;
    MediaTime sessionEnd_;
    std::size_t next_ = 0;
    std::shared_ptr<MovieExport> keepAlive_;
};

} // namespace zelvor
