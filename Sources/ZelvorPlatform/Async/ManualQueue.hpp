#pragma once
#include "ZelvorPlatform/Async/JobSchedule.hpp"
#include "ZelvorPlatform/Async/MainExecutor.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace zelvor {

// An executor with virtual time for tests. Nothing runs until the test drives
// it from its own thread: runUntilIdle() runs what is due now, advance() moves
// virtual time forward and fires timers in deadline order (equal deadlines in
// the order they were set), with now() standing at each deadline while its
// timer runs. Jobs may be posted from any thread. It can stand in for the main
// executor and for a SerialQueue alike; its timers follow the same rules as a
// SerialQueue's (both run through JobSchedule).
//
// Destruction destroys every job and timer still queued without running them.
// A manual queue must not be destroyed from one of its own jobs.
class ManualQueue final : public MainExecutor {
public:
    explicit ManualQueue(double startSeconds = 0);
    ~ManualQueue() override;

    void post(Job job) override;
    const Clock& clock() const override { return clock_; }
    // True while this queue runs one of its jobs on the calling thread.
    bool isCurrent() const override;

    // Runs every job due now, including those they queue, until none is left.
    // Returns how many ran. Refused (std::logic_error) from inside this queue's
    // own job, as are advance() and runUntil().
    std::size_t runUntilIdle();
    // Moves virtual time forward by `seconds`, running everything that falls due.
    std::size_t advance(double seconds);
    std::size_t advanceTo(double seconds);
    // Runs due jobs until `done` holds, waiting (in real time, at most
    // realTimeoutSeconds) for jobs posted from other threads; virtual time
    // stands still. False on timeout.
    bool runUntil(const std::function<bool()>& done, double realTimeoutSeconds = 30);

    // When the next job or live timer is due: now when a job is queued.
    std::optional<double> nextDeadline();
    // Queued jobs and live timers.
    std::size_t pendingCount();

protected:
    TimerHandle scheduleTimer(std::int64_t delayNs, std::int64_t intervalNs, Job job) override;

private:
    class VirtualClock final : public Clock {
    public:
        explicit VirtualClock(std::int64_t startNs) : nowNs_(startNs) {}
        double now() const override { return static_cast<double>(nowNs()) / 1e9; }
        std::int64_t nowNs() const { return nowNs_.load(std::memory_order_acquire); }
        void set(std::int64_t ns) { nowNs_.store(ns, std::memory_order_release); }

    private:
        std::atomic<std::int64_t> nowNs_;
    };

    void requireOutsideOwnJob(const char* operation) const;
    std::size_t runDue(std::unique_lock<std::mutex>& lock);
    std::size_t advanceToNs(std::int64_t targetNs);

    VirtualClock clock_;
    std::mutex mutex_;
    std::condition_variable posted_;
    JobSchedule schedule_;
    bool stopping_ = false;
};

} // namespace zelvor
