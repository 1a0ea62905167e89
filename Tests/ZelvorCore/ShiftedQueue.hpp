#pragma once
// A manual queue seen through a clock of its own: the same jobs and timers,
// on a clock that reads the queue's time plus an offset. Raising the offset
// moves the engine's now without running a tick, as a queue busy elsewhere
// misses its ticks; a large offset puts the engine far along the host clock.
#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <cstdint>

namespace zelvor::testing {

class ShiftedQueue final : public Executor {
public:
    ShiftedQueue(ManualQueue& queue, double offset) : queue_(queue), clock_(queue, offset) {}
    ~ShiftedQueue() override { retire(); }

    void post(Job job) override { queue_.post(std::move(job)); }
    const Clock& clock() const override { return clock_; }
    bool isCurrent() const override { return queue_.isCurrent(); }

    // Moves this clock forward without running anything on the queue.
    void skip(double seconds) { clock_.offset += seconds; }

protected:
    TimerHandle scheduleTimer(std::int64_t delayNs, std::int64_t intervalNs, Job job) override {
        const double delay = static_cast<double>(delayNs) / 1e9;
        if (intervalNs == 0) return queue_.after(delay, std::move(job));
        return queue_.every(static_cast<double>(intervalNs) / 1e9, std::move(job), delay);
    }

private:
    struct OffsetClock final : Clock {
        OffsetClock(const ManualQueue& queue, double offset) : queue(queue), offset(offset) {}
        double now() const override { return queue.now() + offset; }
        const ManualQueue& queue;
        double offset;
    };

    ManualQueue& queue_;
    OffsetClock clock_;
};

} // namespace zelvor::testing
