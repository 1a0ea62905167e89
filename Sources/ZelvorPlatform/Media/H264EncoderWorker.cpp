/*
 * Moves frames from caller threads to one encoding thread and reports when they are answered.
 * Callers add jobs under mutex_; run() takes one at a time and processes it unlocked, and finished
 * frames leave pending_ from the front, through their completions, before answered_ grows. Waiting
 * raises barrierTarget_, which makes the idle loop drain the codec. Invalidation ends the loop,
 * which cancels or drops what is left, closes the codec and then sets finished_ to release waiting
 * callers.
 */
#include "ZelvorPlatform/Media/H264EncoderWorker.hpp"

#include <utility>

namespace zelvor {

// backend_ and encoderName_ are declared before codec_, so they are read before the codec is moved
// away.
H264EncoderWorker::H264EncoderWorker(VideoEncoderSettings settings, std::unique_ptr<H264Codec> codec)
    : settings_(std::move(settings)), backend_(codec->backend()), encoderName_(codec->name()),
      codec_(std::move(codec)) {
    updateFormatDescription();
}

void H264EncoderWorker::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        // From here on a new job is dropped without its completion being called.
        if (invalidated_) return;
        queue_.push_back(std::move(job));
        ++submitted_;
    }
    wake_.notify_one();
}

std::size_t H264EncoderWorker::pendingCount() const {
    std::lock_guard lock(mutex_);
    return invalidated_ ? 0 : static_cast<std::size_t>(submitted_ - answered_);
}

void H264EncoderWorker::waitUntilAnswered() {
    if (onWorkerThread()) return; // a completion cannot wait for its own thread
    std::unique_lock lock(mutex_);
    // Frames submitted later are not waited for. With 5 submitted and 3 answered the target is 5,
    // and the loop drains the codec once the queue is empty.
    const std::uint64_t target = submitted_;
    if (answered_ >= target || finished_) return;
    if (target > barrierTarget_) barrierTarget_ = target;
    wake_.notify_one();
    progress_.wait(lock, [&] { return answered_ >= target || finished_; });
}

void H264EncoderWorker::whenAnswered(std::function<void()> answered) {
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t target = submitted_;
        if (answered_ < target && !finished_) {
            if (target > barrierTarget_) barrierTarget_ = target;
            waiters_.emplace_back(target, std::move(answered));
            // A moved-from std::function is in an unspecified state; null marks that the waiter
            // was stored.
            answered = nullptr;
        }
    }
    if (answered) {
        answered();
        return;
    }
    wake_.notify_one();
}

// Callbacks may call back into the worker and lock mutex_, so they are only collected here. Once
// finished_ is set every waiter is due, since no more answers will come.
std::vector<std::function<void()>> H264EncoderWorker::dueWaiters() {
    std::vector<std::function<void()>> due;
    std::erase_if(waiters_, [&](auto& waiter) {
        if (waiter.first > answered_ && !finished_) return false;
        due.push_back(std::move(waiter.second));
        return true;
    });
    return due;
}

void H264EncoderWorker::invalidate() {
    // Asked before the lock is taken: onWorkerThread() locks the same non-recursive mutex.
    const bool fromCompletion = onWorkerThread();
    {
        std::lock_guard lock(mutex_);
        if (!invalidated_) {
            invalidated_ = true;
            // Only the first call decides: from a completion the rest is dropped, from another
            // thread it is answered with ECANCELED.
            dropUnanswered_ = fromCompletion;
        }
    }
    wake_.notify_all();
    if (fromCompletion) return;
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return finished_; });
}

bool H264EncoderWorker::onWorkerThread() const {
    std::lock_guard lock(mutex_);
    return thread_ == std::this_thread::get_id();
}

void H264EncoderWorker::run() {
    {
        std::lock_guard lock(mutex_);
        thread_ = std::this_thread::get_id();
    }
    for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return invalidated_ || !queue_.empty() || drainWanted(); });
        if (invalidated_) break;
        if (!queue_.empty()) {
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            process(std::move(job));
        } else {
            lock.unlock();
            drainAndReopen(); // a barrier waits for frames the codec holds back
        }
    }
    cancelEverything();
    // Closed before finished_ is set, so invalidate() on another thread returns only after the
    // codec is gone.
    codec_.reset();
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        progress_.notify_all();
        due = dueWaiters();
    }
    for (auto& answered : due) answered();
}

bool H264EncoderWorker::drainWanted() const {
    return barrierTarget_ > answered_ && queue_.empty() && heldByCodec_ > 0;
}

bool H264EncoderWorker::deliveryStopped() {
    std::lock_guard lock(mutex_);
    return dropUnanswered_;
}

std::size_t H264EncoderWorker::framesHeldByCodec() const {
    std::size_t held = 0;
    for (const Pending& pending : pending_)
        if (pending.inCodec && !pending.output) ++held;
    return held;
}

void H264EncoderWorker::countAnswered() {
    const std::size_t held = framesHeldByCodec();
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        ++answered_;
        heldByCodec_ = held;
        progress_.notify_all();
        due = dueWaiters();
    }
    for (auto& answered : due) answered();
}

void H264EncoderWorker::fail(Job job, ErrorInfo status) {
    // A failed frame queues behind earlier ones still in the codec, so its answer does not
    // overtake theirs.
    pending_.push_back(Pending{std::move(job), false, 0, 0, VideoEncoderOutput{std::move(status), nullptr}});
    deliverReady();
}

void H264EncoderWorker::deliverReady() {
    while (!pending_.empty() && pending_.front().output) {
        // Asked before each answer, since the completion just run may have invalidated the
        // session.
        if (deliveryStopped()) return;
        Pending answered = std::move(pending_.front());
        pending_.pop_front();
        if (answered.job.completion) answered.job.completion(std::move(*answered.output));
        countAnswered();
    }
    // Refreshed even when nothing was delivered: a frame just sent must count as held, or
    // drainWanted() would leave a barrier waiting.
    const std::size_t held = framesHeldByCodec();
    std::lock_guard lock(mutex_);
    heldByCodec_ = held;
}

void H264EncoderWorker::cancelEverything() {
    std::deque<Job> queued;
    {
        std::lock_guard lock(mutex_);
        queued.swap(queue_);
    }
    const ErrorInfo cancelled = avErrorInfo(kEncoderErrorDomain, AVERROR(ECANCELED), "Video encoding");
    for (Pending& pending : pending_) pending.output = VideoEncoderOutput{cancelled, nullptr};
    for (Job& job : queued) pending_.push_back(Pending{std::move(job), false, 0, 0, VideoEncoderOutput{cancelled, nullptr}});
    deliverReady();
    pending_.clear(); // dropped when invalidated from a completion
}

} // namespace zelvor
