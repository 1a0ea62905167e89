/*
 * Keeps posted jobs in a queue and timers in a heap, and runs whichever item is due first. Both
 * take numbers from one sequence counter, which settles ties between them. The schedule is used
 * under its executor's lock, which runNext gives up while a job runs. A timer's job lives in a
 * state shared with its handle, so cancelling releases the job at once, while the heap entry stays
 * until it reaches the top.
 */
#include "ZelvorPlatform/Async/JobSchedule.hpp"

#include <algorithm>

namespace zelvor {

namespace detail {

bool TimerState::cancel() {
    Job released;
    bool stopped = false;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return false;
        cancelled_ = true;
        // A repeating timer counts as stopped even in the middle of a run, since its later ticks
        // are prevented. A one-shot that has begun can't be stopped, so the result is false.
        stopped = intervalNs_ > 0 || !begun_;
        released = std::move(job_);
    }
    return stopped; // the job dies here, outside the lock
}

bool TimerState::isPending() const {
    std::lock_guard lock(mutex_);
    return !cancelled_ && (intervalNs_ > 0 || !begun_);
}

Job TimerState::take() {
    std::lock_guard lock(mutex_);
    // A one-shot gives up its job once. A repeating timer gets past this check on each tick, and
    // finds a job because putBack refilled job_.
    if (cancelled_ || (begun_ && intervalNs_ == 0)) return {};
    begun_ = true;
    return std::move(job_);
}

Job TimerState::putBack(Job job) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return job;
    job_ = std::move(job);
    return {};
}

} // namespace detail

// The standard heap functions keep the largest element in front, so comparing with "greater" puts
// the earliest entry there.
bool JobSchedule::later(const TimerEntry& a, const TimerEntry& b) {
    if (a.dueNs != b.dueNs) return a.dueNs > b.dueNs;
    return a.sequence > b.sequence;
}

void JobSchedule::post(Job job, std::int64_t nowNs) {
    // Stamped under the executor's lock, so stamps never go backwards.
    posted_.push_back(Posted{nowNs, nextSequence_++, std::move(job)});
}

void JobSchedule::pushTimer(std::shared_ptr<detail::TimerState> timer, std::int64_t dueNs) {
    timers_.push_back(TimerEntry{dueNs, nextSequence_++, std::move(timer)});
    std::push_heap(timers_.begin(), timers_.end(), later);
}

TimerHandle JobSchedule::addTimer(Job job, std::int64_t deadlineNs, std::int64_t intervalNs) {
    auto timer = std::make_shared<detail::TimerState>(std::move(job), intervalNs);
    pushTimer(timer, deadlineNs);
    return TimerHandle(std::move(timer));
}

void JobSchedule::dropCancelledTimers() {
    // The job of a cancelled timer is already gone; only its entry remains.
    while (!timers_.empty() && !timers_.front().timer->isPending()) {
        std::pop_heap(timers_.begin(), timers_.end(), later);
        timers_.pop_back();
    }
}

bool JobSchedule::hasDue(std::int64_t nowNs) {
    dropCancelledTimers();
    if (!posted_.empty()) return true; // a posted job is due once posted
    return !timers_.empty() && timers_.front().dueNs <= nowNs;
}

std::optional<std::int64_t> JobSchedule::nextDue() {
    dropCancelledTimers();
    std::optional<std::int64_t> due;
    // Post stamps never decrease, so the front of the queue is also its earliest job.
    if (!posted_.empty()) due = posted_.front().dueNs;
    if (!timers_.empty() && (!due || timers_.front().dueNs < *due)) due = timers_.front().dueNs;
    return due;
}

std::size_t JobSchedule::size() {
    std::size_t live = posted_.size();
    // Cancelled timers below the top of the heap still have entries, so each one is checked.
    for (const auto& entry : timers_)
        if (entry.timer->isPending()) ++live;
    return live;
}

void JobSchedule::reschedule(const std::shared_ptr<detail::TimerState>& timer, std::int64_t lastDueNs,
                             std::int64_t nowNs) {
    const std::int64_t interval = timer->intervalNs();
    std::int64_t next = lastDueNs + interval;
    // With interval 10, last due time 100 and now 135, next starts at 110 and gains (25 / 10 + 1)
    // * 10 = 30, giving 140. The result is later than now and stays on the original grid of ticks.
    if (next <= nowNs) next += ((nowNs - next) / interval + 1) * interval; // skip missed ticks
    pushTimer(timer, next);
}

bool JobSchedule::runNext(std::unique_lock<std::mutex>& lock, std::int64_t nowNs, const NanoClock& clock) {
    dropCancelledTimers();
    const bool timerFirst =
        !timers_.empty() && timers_.front().dueNs <= nowNs &&
        (posted_.empty() || timers_.front().dueNs < posted_.front().dueNs ||
         (timers_.front().dueNs == posted_.front().dueNs && timers_.front().sequence < posted_.front().sequence));

    if (!timerFirst) {
        if (posted_.empty()) return false;
        Job job = std::move(posted_.front().job);
        posted_.pop_front();
        lock.unlock();
        detail::runJob(job);
        // Destroyed while unlocked, because the job's destructor may post to this executor, which
        // takes the same lock.
        job = Job();
        lock.lock();
        return true;
    }

    std::pop_heap(timers_.begin(), timers_.end(), later);
    TimerEntry entry = std::move(timers_.back());
    timers_.pop_back();
    lock.unlock();
    // The executor's lock doesn't stop a cancel, which takes only the timer's own lock, so take()
    // decides whether this run happens.
    Job job = entry.timer->take();
    if (!job) { // cancelled between the check and now
        lock.lock();
        return false;
    }
    detail::runJob(job);
    if (entry.timer->intervalNs() > 0) {
        Job refused = entry.timer->putBack(std::move(job));
        if (!refused) {
            const std::int64_t after = clock();
            lock.lock();
            // Counting from the planned due time rather than from the end of the run keeps ticks
            // from drifting.
            reschedule(entry.timer, entry.dueNs, after);
            return true;
        }
        refused = Job(); // cancelled during its own run
    }
    job = Job();
    lock.lock();
    return true;
}

JobSchedule::Dropped JobSchedule::takeAll() {
    Dropped dropped;
    for (auto& posted : posted_) dropped.jobs.push_back(std::move(posted.job));
    posted_.clear();
    for (auto& entry : timers_) dropped.timers.push_back(std::move(entry.timer));
    timers_.clear();
    return dropped;
}

void JobSchedule::Dropped::dropAll() {
    // Oldest first, one at a time: a destructor may post, and must find no lock held.
    while (!jobs.empty()) {
        Job job = std::move(jobs.front());
        jobs.pop_front();
    }
    // Cancelling frees the job even when a handle still keeps the timer state alive.
    for (auto& timer : timers) timer->cancel();
    timers.clear();
}

} // namespace zelvor
