/*
 * Runs jobs on the thread that drives the queue, against a clock that moves only when told to. The
 * driving calls all end in runDue, which empties the schedule of due work; advancing repeats that
 * at each deadline on the way to the target. One mutex guards the schedule and is released around
 * jobs, so they can post more work. A thread-local pointer marks the running queue, which lets
 * driving calls from its own jobs be refused.
 */
#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace zelvor {

namespace {

// The manual queue running a job on this thread, innermost first.
thread_local const ManualQueue* tRunningQueue = nullptr;

class RunningScope {
public:
    // Saving the previous pointer allows nesting: when a job of one queue drives a second queue,
    // the first is current again once the second finishes.
    explicit RunningScope(const ManualQueue* queue) : previous_(tRunningQueue) { tRunningQueue = queue; }
    ~RunningScope() { tRunningQueue = previous_; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    const ManualQueue* previous_;
};

} // namespace

ManualQueue::ManualQueue(double startSeconds) : clock_(detail::delayNanoseconds(startSeconds)) {}

ManualQueue::~ManualQueue() {
    retire();
    std::unique_lock lock(mutex_);
    // From here on, posts made by the destructors of dropped jobs are refused, so the loop below
    // comes to an end.
    stopping_ = true;
    while (true) {
        JobSchedule::Dropped dropped = schedule_.takeAll();
        if (dropped.empty()) break;
        lock.unlock();
        dropped.dropAll();
        lock.lock();
    }
}

void ManualQueue::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            schedule_.post(std::move(job), clock_.nowNs());
            posted_.notify_all();
            return;
        }
    }
    // A refused job is destroyed here, after the lock is released, since its destructor may call
    // back into this queue.
    job = Job();
}

TimerHandle ManualQueue::scheduleTimer(std::int64_t delayNs, std::int64_t intervalNs, Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            TimerHandle handle = schedule_.addTimer(std::move(job), clock_.nowNs() + delayNs, intervalNs);
            posted_.notify_all();
            return handle;
        }
    }
    job = Job();
    return {};
}

bool ManualQueue::isCurrent() const { return tRunningQueue == this; }

void ManualQueue::requireOutsideOwnJob(const char* operation) const {
    if (isCurrent())
        throw std::logic_error(std::string("ManualQueue::") + operation + " was called from one of its own jobs.");
}

// Expects the lock held and returns with it held. Due work is looked up again after each job, so
// jobs queued by a job run too; a timer cancelled at the last moment isn't counted.
std::size_t ManualQueue::runDue(std::unique_lock<std::mutex>& lock) {
    const JobSchedule::NanoClock clock = [this] { return clock_.nowNs(); };
    RunningScope running(this);
    std::size_t count = 0;
    while (schedule_.hasDue(clock_.nowNs())) {
        if (schedule_.runNext(lock, clock_.nowNs(), clock)) ++count;
    }
    return count;
}

std::size_t ManualQueue::runUntilIdle() {
    requireOutsideOwnJob("runUntilIdle");
    std::unique_lock lock(mutex_);
    return runDue(lock);
}

std::size_t ManualQueue::advance(double seconds) {
    requireOutsideOwnJob("advance");
    return advanceToNs(clock_.nowNs() + detail::delayNanoseconds(seconds));
}

std::size_t ManualQueue::advanceTo(double seconds) {
    requireOutsideOwnJob("advanceTo");
    // NaN is tested first because it has no meaningful rounded value. A target equal to the
    // current time is accepted.
    if (std::isnan(seconds) || std::llround(seconds * 1e9) < clock_.nowNs())
        throw std::invalid_argument("ManualQueue::advanceTo cannot move time backwards.");
    return advanceToNs(detail::delayNanoseconds(seconds));
}

std::size_t ManualQueue::advanceToNs(std::int64_t targetNs) {
    std::unique_lock lock(mutex_);
    // Work already due runs before time moves, so it sees the old time.
    std::size_t count = runDue(lock);
    while (true) {
        const auto due = schedule_.nextDue();
        if (!due || *due > targetNs) break;
        // With a one-second repeating timer set at 0, advancing to 2.5 stops at 1 and 2, then ends
        // at 2.5 with a count of 2. The test keeps the clock from stepping back to an older post
        // stamp.
        if (*due > clock_.nowNs()) clock_.set(*due);
        count += runDue(lock);
    }
    clock_.set(targetNs);
    return count + runDue(lock);
}

bool ManualQueue::runUntil(const std::function<bool()>& done, double realTimeoutSeconds) {
    requireOutsideOwnJob("runUntil");
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::nanoseconds(detail::delayNanoseconds(realTimeoutSeconds));
    std::unique_lock lock(mutex_);
    while (true) {
        runDue(lock);
        lock.unlock();
        // Called without the lock, so the condition may itself use this queue.
        const bool finished = done();
        lock.lock();
        if (finished) return true;
        if (schedule_.hasDue(clock_.nowNs())) continue;
        if (posted_.wait_until(lock, deadline, [&] { return schedule_.hasDue(clock_.nowNs()); })) continue;
        lock.unlock();
        // The condition can depend on state changed by other threads without a post, so it gets a
        // last look after the timeout.
        const bool finishedLate = done();
        return finishedLate;
    }
}

std::optional<double> ManualQueue::nextDeadline() {
    std::lock_guard lock(mutex_);
    const auto due = schedule_.nextDue();
    if (!due) return std::nullopt;
    // A due time already in the past is reported as the current time.
    return static_cast<double>(std::max(*due, clock_.nowNs())) / 1e9;
}

std::size_t ManualQueue::pendingCount() {
    std::lock_guard lock(mutex_);
    return schedule_.size();
}

} // namespace zelvor
