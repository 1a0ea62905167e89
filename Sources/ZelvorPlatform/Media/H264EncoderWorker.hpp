#pragma once
#include "ZelvorPlatform/Media/H264Codec.hpp"
#include "ZelvorPlatform/Media/VideoEncoderSession.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvor {

// The state of one H.264 session shared between its callers and its thread.
// The intake (queue, counters, barrier, invalidation) is guarded by a mutex;
// the codec and the frames it holds belong to the thread alone.
class H264EncoderWorker {
public:
    H264EncoderWorker(VideoEncoderSettings settings, std::unique_ptr<H264Codec> codec);

    // Any thread.
    struct Job {
        std::shared_ptr<const VideoFrame> frame;
        MediaTime presentationTime;
        MediaTime duration;
        bool forceKeyframe = false;
        VideoEncodeCompletion completion;
    };
    void submit(Job job);
    std::size_t pendingCount() const;
    void waitUntilAnswered();
    // Runs `answered` once every frame submitted so far has been answered or
    // the thread has finished; at once when that already holds.
    void whenAnswered(std::function<void()> answered);
    void invalidate();
    bool onWorkerThread() const;
    const std::string& encoderName() const { return encoderName_; }

    // The thread's body; returns after invalidation.
    void run();

private:
    // A submitted frame on the thread's side, answered in submission order.
    struct Pending {
        Job job;
        bool inCodec = false;
        std::int64_t codecPts = 0;
        std::int64_t sendIndex = 0;
        std::optional<VideoEncoderOutput> output;
    };

    // Intake, under mutex_.
    bool drainWanted() const;
    bool deliveryStopped();
    void countAnswered();
    // Takes the waiters that are due, under mutex_; they run outside it.
    std::vector<std::function<void()>> dueWaiters();
    std::size_t framesHeldByCodec() const;

    // Thread side (H264EncoderWorker+Encoding.cpp).
    void process(Job job);
    bool jobFits(const Job& job) const;
    bool ensureCodec(VideoColour colour);
    bool decideKeyframe(const Job& job, std::int64_t codecPts);
    void collectPackets();
    void answerPacket(const AVPacket& packet);
    VideoEncoderOutput sampleFrom(const AVPacket& packet, const Pending& pending);
    void failEverythingInCodec(const ErrorInfo& status);
    void drainAndReopen();
    void drainAndClose();
    void reopen(VideoColour colour);
    void updateFormatDescription();
    void fail(Job job, ErrorInfo status);
    void deliverReady();
    void cancelEverything();

    const VideoEncoderSettings settings_;
    const H264Codec::Backend backend_;
    const std::string encoderName_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;     // the thread waits for work
    std::condition_variable progress_; // callers wait for answers
    std::deque<Job> queue_;
    std::uint64_t submitted_ = 0;
    std::uint64_t answered_ = 0;
    std::uint64_t barrierTarget_ = 0;
    // whenAnswered() callers: the submission count each one waits for.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> waiters_;
    std::size_t heldByCodec_ = 0;
    bool invalidated_ = false;
    bool dropUnanswered_ = false;
    bool finished_ = false;
    std::thread::id thread_;

    std::unique_ptr<H264Codec> codec_;
    std::optional<ErrorInfo> openFailure_;
    std::shared_ptr<const VideoFormatDescription> format_;
    std::deque<Pending> pending_;
    std::int64_t lastCodecPts_ = INT64_MIN;
    bool keyframeDue_ = true;
    std::int64_t sendCount_ = 0;
    std::int64_t lastKeyframeSend_ = 0;
    std::int64_t lastKeyframePts_ = 0;
};

} // namespace zelvor
