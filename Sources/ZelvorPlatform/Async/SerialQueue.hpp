#pragma once
#include "ZelvorPlatform/Async/Executor.hpp"

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

namespace zelvor {

// How much CPU time a queue's thread may take from the desktop.
enum class QueuePriority {
    userInitiated, // the normal share
    utility,       // yields to interactive work (a higher nice value)
};

// A serial queue: one named thread that runs posted jobs in FIFO order and the
// queue's timers, one at a time. State confined to the queue needs no lock.
//
// Destruction: stops taking work, lets a job that is running finish, then
// destroys every job and timer still queued without running them (on the
// queue's thread, so confined state is never touched from elsewhere) and ends
// the thread. A task waiting to resume on the queue is destroyed with it (see
// Task.hpp). A queue may be destroyed from one of its own jobs: the job runs
// to its end and the thread then winds down by itself.
class SerialQueue final : public Executor {
public:
    // The label names the thread (its first 15 characters, the kernel's limit).
    explicit SerialQueue(std::string label, QueuePriority priority = QueuePriority::userInitiated);
    ~SerialQueue() override;

    const std::string& label() const { return label_; }

    void post(Job job) override;
    void async(Job job) { post(std::move(job)); }

    // Runs fn on the queue and returns its result or rethrows its exception,
    // after every job queued before it. Refused with std::logic_error instead
    // of deadlocking: when called from this queue itself, or from a queue that
    // this queue is (directly or through other queues) waiting on in sync.
    // Throws ExecutorStoppedError when the queue is destroyed before fn runs.
    template <class F>
    std::invoke_result_t<F&> sync(F&& fn);

    const Clock& clock() const override;
    bool isCurrent() const override;
    // Queued jobs and live timers, not counting a job that is running.
    std::size_t pendingCount() const;

    // What a waiting sync() records while it waits, so that a wait that would
    // close a cycle of queues waiting on each other is refused.
    class SyncWait {
    public:
        SyncWait() = default;
        SyncWait(SyncWait&& other) noexcept;
        SyncWait& operator=(SyncWait&&) = delete;
        ~SyncWait();
        void end() noexcept;

    private:
        friend class SerialQueue;
        explicit SyncWait(const void* waiter) : waiter_(waiter) {}
        const void* waiter_ = nullptr;
    };

protected:
    TimerHandle scheduleTimer(std::int64_t delayNs, std::int64_t intervalNs, Job job) override;

private:
    struct Core;
    SyncWait beginSync() const;
    // The caller of sync() may outlive the queue: it reads the label from the core it holds.
    [[noreturn]] static void throwStopped(const std::shared_ptr<Core>& core);

    std::string label_;
    std::shared_ptr<Core> core_;
    std::thread thread_;
    std::thread::id threadId_;
};

template <class F>
std::invoke_result_t<F&> SerialQueue::sync(F&& fn) {
    using Result = std::invoke_result_t<F&>;
    std::promise<Result> promise;
    std::future<Result> future = promise.get_future();
    const std::shared_ptr<Core> core = core_; // kept for the message: the queue may go while we wait
    SyncWait wait = beginSync();
    post([&fn, promise = std::move(promise), wait = std::move(wait)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                fn();
                wait.end();
                promise.set_value();
            } else {
                Result result = fn();
                wait.end();
                promise.set_value(std::forward<Result>(result));
            }
        } catch (...) {
            wait.end();
            promise.set_exception(std::current_exception());
        }
    });
    try {
        return future.get();
    } catch (const std::future_error& error) {
        if (error.code() != std::future_errc::broken_promise) throw;
        throwStopped(core);
    }
}

} // namespace zelvor
