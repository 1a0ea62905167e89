#pragma once
#include "ZelvorPlatform/Async/HostClock.hpp"
#include "ZelvorPlatform/Async/Job.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace zelvor {

namespace detail {
class TimerState;
struct ExecutorAnchor;
} // namespace detail

// Thrown to a caller waiting for work that an executor dropped because it was
// destroyed first (SerialQueue::sync).
class ExecutorStoppedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A one-shot or repeating timer of an executor. Copies share the timer;
// dropping every copy does not stop it (the executor keeps it until it has
// run, or for good when it repeats).
class TimerHandle {
public:
    TimerHandle() = default;

    // Stops the timer from any thread. A run that has not begun never begins;
    // a run already in progress on the executor finishes. The job is released
    // at once (or when that run returns). True when this call stopped a run
    // that was still to come.
    bool cancel() const;
    // Neither cancelled nor, for a one-shot timer, begun.
    bool isPending() const;
    explicit operator bool() const noexcept { return state_ != nullptr; }

    explicit TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<detail::TimerState> state_;
};

class ExecutorRef;
struct Hop;

// Where work runs: FIFO jobs, timers on the executor's own clock, and a way to
// tell whether the calling code runs on it. Implementations: SerialQueue (a
// thread of its own), ManualQueue (virtual time, driven by a test) and the
// application's main executor.
//
// Ordering, the same for every implementation that uses JobSchedule: posted
// jobs and due timers run one at a time, ordered by due time (a posted job is
// due when it is posted) and, for equal times, by the order they were added.
// A job must not throw; an exception escaping a job ends the process.
class Executor {
public:
    Executor();
    virtual ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Queues a job to run after every job queued before it. Safe from any thread.
    virtual void post(Job job) = 0;

    // Runs the job once, `seconds` from now on this executor's clock.
    TimerHandle after(double seconds, Job job);
    // Runs the job every `interval` seconds, the first time one interval from
    // now (or `firstDelay` from now). Ticks keep to the grid of the first
    // deadline; ticks missed while the executor was busy are skipped, never
    // run back to back.
    TimerHandle every(double interval, Job job);
    TimerHandle every(double interval, Job job, double firstDelay);

    virtual const Clock& clock() const = 0;
    // Seconds on this executor's clock: the host clock, or virtual time.
    double now() const { return clock().now(); }
    // True while the calling code runs a job of this executor.
    virtual bool isCurrent() const = 0;

    // A handle that stays safe after this executor is destroyed.
    ExecutorRef ref() const;
    // `co_await executor.hop()` moves the awaiting task onto this executor.
    Hop hop() const;

protected:
    // Queues a timer: first run after delayNs, then every intervalNs (0: once).
    virtual TimerHandle scheduleTimer(std::int64_t delayNs, std::int64_t intervalNs, Job job) = 0;

    // Detaches every ExecutorRef from this executor: from then on posting
    // through a ref drops the job. Implementations call it first thing in
    // their destructor, before anything they own is torn down; it waits for
    // posts in progress through refs.
    void retire() noexcept;

private:
    std::shared_ptr<detail::ExecutorAnchor> anchor_;
};

// A handle to an executor that may be destroyed before the handle: tasks,
// timers and callbacks hold one instead of an Executor&. Posting to an
// executor that is gone destroys the job on the calling thread without running
// it. Copyable; equal when it refers to the same executor.
class ExecutorRef {
public:
    ExecutorRef() = default;

    // False (and the job destroyed) when the executor is gone.
    bool post(Job job) const;
    // An inert handle (and the job destroyed) when the executor is gone.
    TimerHandle after(double seconds, Job job) const;
    bool isCurrent() const;
    bool isAlive() const;
    Hop hop() const;

    friend bool operator==(const ExecutorRef&, const ExecutorRef&) = default;

private:
    friend class Executor;
    explicit ExecutorRef(std::shared_ptr<detail::ExecutorAnchor> anchor) : anchor_(std::move(anchor)) {}
    std::shared_ptr<detail::ExecutorAnchor> anchor_;
};

// The awaitable of Executor::hop(); only a Task can await it.
struct Hop {
    ExecutorRef target;
};

namespace detail {

// Runs one job on the calling thread, marking the thread as running an
// executor's job for as long as it runs. Executors run every job through it.
void runJob(Job& job) noexcept;
// True while this thread runs a job of any executor.
bool insideExecutorJob() noexcept;
// Seconds to nanoseconds for delays: NaN is refused, negatives become 0 and
// very long delays are capped at about 30 years.
std::int64_t delayNanoseconds(double seconds);

} // namespace detail

} // namespace zelvor
