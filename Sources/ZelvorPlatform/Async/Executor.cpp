/*
 * Implements timers and lifetime-tolerant references on top of the post and scheduleTimer that
 * concrete executors supply. An executor and its refs share one anchor, whose target is cleared by
 * retire(); refs look there under the lock before forwarding a call. Delays are converted to whole
 * nanoseconds before reaching scheduleTimer.
 */
#include "ZelvorPlatform/Async/Executor.hpp"

#include "ZelvorPlatform/Async/JobSchedule.hpp"

#include <cmath>
#include <exception>
#include <shared_mutex>

namespace zelvor {

namespace detail {

// What every ExecutorRef of one executor shares. Posting holds the lock
// shared; retiring takes it exclusively, so the executor cannot go away in
// the middle of a post.
struct ExecutorAnchor {
    std::shared_mutex mutex;
    Executor* target = nullptr;
};

namespace {
// A depth rather than a flag, so that a job run inside another does not clear the mark when it
// returns.
thread_local int tJobDepth = 0;
}

void runJob(Job& job) noexcept {
    ++tJobDepth;
    job(); // noexcept: an escaping exception ends the process
    --tJobDepth;
}

bool insideExecutorJob() noexcept { return tJobDepth > 0; }

std::int64_t delayNanoseconds(double seconds) {
    if (std::isnan(seconds)) throw std::invalid_argument("A delay must be a number of seconds, not NaN.");
    // The cap keeps the product at 1e18, within the range of int64_t; 0.25 seconds becomes
    // 250,000,000.
    constexpr double kMaxSeconds = 1e9;
    if (seconds <= 0) return 0;
    if (seconds > kMaxSeconds) seconds = kMaxSeconds;
    return std::llround(seconds * 1e9);
}

} // namespace detail

bool TimerHandle::cancel() const { return state_ ? state_->cancel() : false; }

bool TimerHandle::isPending() const { return state_ && state_->isPending(); }

Executor::Executor() : anchor_(std::make_shared<detail::ExecutorAnchor>()) { anchor_->target = this; }

// Repeats harmlessly what a derived destructor has already done by calling retire() first.
Executor::~Executor() { retire(); }

void Executor::retire() noexcept {
    std::unique_lock lock(anchor_->mutex);
    anchor_->target = nullptr;
}

TimerHandle Executor::after(double seconds, Job job) {
    return scheduleTimer(detail::delayNanoseconds(seconds), 0, std::move(job));
}

TimerHandle Executor::every(double interval, Job job) { return every(interval, std::move(job), interval); }

TimerHandle Executor::every(double interval, Job job, double firstDelay) {
    // Written as a negation so that NaN, for which every comparison is false, is refused as well.
    if (!(interval > 0)) throw std::invalid_argument("A repeating timer needs a positive interval.");
    // An interval of 1e-10 seconds rounds to 0, which scheduleTimer would take as a one-shot
    // timer; the floor of 1 keeps it repeating.
    const std::int64_t intervalNs = std::max<std::int64_t>(detail::delayNanoseconds(interval), 1);
    return scheduleTimer(detail::delayNanoseconds(firstDelay), intervalNs, std::move(job));
}

ExecutorRef Executor::ref() const { return ExecutorRef(anchor_); }

Hop Executor::hop() const { return Hop{ref()}; }

bool ExecutorRef::post(Job job) const {
    if (!anchor_) return false;
    {
        // Held across the forwarded post, so retire() waits and the target stays valid until the
        // call returns.
        std::shared_lock lock(anchor_->mutex);
        if (anchor_->target) {
            anchor_->target->post(std::move(job));
            return true;
        }
    }
    job = Job(); // outside the lock: its destructor may post again
    return false;
}

TimerHandle ExecutorRef::after(double seconds, Job job) const {
    detail::delayNanoseconds(seconds); // refuse NaN before taking the lock
    if (anchor_) {
        std::shared_lock lock(anchor_->mutex);
        if (anchor_->target) return anchor_->target->after(seconds, std::move(job));
    }
    // Reached without the lock, so a job whose destructor uses this ref again cannot block on the
    // anchor.
    job = Job();
    return {};
}

bool ExecutorRef::isCurrent() const {
    if (!anchor_) return false;
    std::shared_lock lock(anchor_->mutex);
    return anchor_->target && anchor_->target->isCurrent();
}

// The answer may be outdated as soon as the lock is released; post() reports reliably whether the
// job was handed over.
bool ExecutorRef::isAlive() const {
    if (!anchor_) return false;
    std::shared_lock lock(anchor_->mutex);
    return anchor_->target != nullptr;
}

Hop ExecutorRef::hop() const { return Hop{*this}; }

} // namespace zelvor
