#pragma once
#include "ZelvorPlatform/Async/Executor.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zelvor {

namespace detail {

// The shared part of a timer: its job and whether it was cancelled. Guarded by
// its own lock, so a timer can be cancelled from any thread without touching
// its executor.
class TimerState {
public:
    TimerState(Job job, std::int64_t intervalNs) : job_(std::move(job)), intervalNs_(intervalNs) {}

    bool cancel();
    bool isPending() const;
    std::int64_t intervalNs() const { return intervalNs_; }
    // The job for one run, or nothing when cancelled (or a one-shot that ran).
    Job take();
    // After a repeating run: keeps the job for the next tick and returns
    // nothing, or hands the job back (to be destroyed) when it was cancelled
    // meanwhile.
    Job putBack(Job job);

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    bool begun_ = false;
    Job job_;
    const std::int64_t intervalNs_;
};

} // namespace detail

// The posted jobs and timers of one executor, in the order they run: by due
// time, then by the order they were added. Times are nanoseconds on the
// executor's clock. Not thread-safe: the executor guards it with its lock.
// SerialQueue and ManualQueue both run their work through it, so their timers
// behave the same; the application's main executor reuses it too.
class JobSchedule {
public:
    using NanoClock = std::function<std::int64_t()>;

    void post(Job job, std::int64_t nowNs);
    TimerHandle addTimer(Job job, std::int64_t deadlineNs, std::int64_t intervalNs);

    // Whether something is due at nowNs. Drops cancelled timers it meets.
    bool hasDue(std::int64_t nowNs);
    // When the next live job or timer is due (a posted job: when posted).
    std::optional<std::int64_t> nextDue();
    // Posted jobs and live timers.
    std::size_t size();

    // Runs the first due item; false when it turned out to be a timer
    // cancelled a moment ago. `lock` guards this schedule: it is released
    // while the job runs (and while the job is destroyed) and held again on
    // return. `clock` is read after a repeating run to place its next tick.
    bool runNext(std::unique_lock<std::mutex>& lock, std::int64_t nowNs, const NanoClock& clock);

    // Empties the schedule for an executor that stops. Call dropAll() on the
    // result after releasing the lock: destroying jobs may post again.
    struct Dropped {
        std::deque<Job> jobs;
        std::vector<std::shared_ptr<detail::TimerState>> timers;
        void dropAll();
        bool empty() const { return jobs.empty() && timers.empty(); }
    };
    Dropped takeAll();

private:
    struct Posted {
        std::int64_t dueNs;
        std::uint64_t sequence;
        Job job;
    };
    struct TimerEntry {
        std::int64_t dueNs;
        std::uint64_t sequence;
        std::shared_ptr<detail::TimerState> timer;
    };
    static bool later(const TimerEntry& a, const TimerEntry& b);
    void dropCancelledTimers();
    void pushTimer(std::shared_ptr<detail::TimerState> timer, std::int64_t dueNs);
    void reschedule(const std::shared_ptr<detail::TimerState>& timer, std::int64_t lastDueNs, std::int64_t nowNs);

    std::deque<Posted> posted_;
    std::vector<TimerEntry> timers_; // a min-heap by (dueNs, sequence)
    std::uint64_t nextSequence_ = 0;
};

} // namespace zelvor
