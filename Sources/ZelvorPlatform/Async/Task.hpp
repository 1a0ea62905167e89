#pragma once
#include "ZelvorPlatform/Async/Cancellation.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"

#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

// Tasks: C++20 coroutines that run on executors, with cooperative cancellation.
//
//   Task<> retry = spawn(main, [weak = weak_from_this(), tag]() -> Task<> {
//       co_await sleepFor(15);                     // CancellationError if cancelled meanwhile
//       auto self = weak.lock();
//       if (!self || !self->isCurrent(tag)) co_return;
//       co_await self->queue().hop();              // now on the engine's queue
//       self->activateMedia();
//       co_await self->main().hop();               // back on the main executor
//       co_await self->launchAttempt().settled();  // wait for it, ignoring its outcome
//   });
//   retry.cancel();                                // from any thread
//   int frames = co_await countFrames();           // inside a task: a child task
//
// - spawn(executor, fn) starts an independent task. fn is a callable returning
//   a Task (usually a coroutine lambda; the task keeps it, and so its captures,
//   alive to the end). The body begins in a job posted to the executor, never
//   inline, even when the caller runs on that executor. It has its own
//   cancellation flag.
// - Calling a Task coroutine from inside a running task makes a child: it
//   starts the same way on the caller's current executor and is cancelled
//   whenever its parent is (its own cancel() does not reach the parent).
//   Calling one outside any task without spawn() throws std::logic_error.
// - A task has a current executor: where it started, changed only by
//   `co_await executor.hop()`. Every co_await resumes it there through a
//   posted job (or goes straight on when the result is already there); it
//   never resumes inline on another thread.
// - A task can await only: another Task (its value, copied for each awaiter,
//   so T must be copyable; or its exception, rethrown to each), task.settled() (waits, never throws),
//   sleepFor(seconds) on the current executor's clock (virtual time on a
//   ManualQueue), and hops. Anything else does not compile.
// - Cancellation is cooperative. cancel() sets the flag; the body reads it
//   with isCancelled() and checkCancellation() (free functions that look at
//   the task running the calling code, so helpers need no token passed in).
//   A pending sleepFor() wakes at once with CancellationError and every later
//   one throws at once. Awaiting another task is not interrupted. A task
//   cancelled before it starts still runs its body, which finds the flag set.
// - An exception escaping the body becomes the task's outcome, and reaches
//   only those who await the task or read its result().
// - Task handles are copyable and share one task. Dropping every handle
//   neither cancels nor destroys the coroutine: it runs to the end and frees
//   itself.
// - A suspended task is owned by what will resume it: a queued job, a timer,
//   the waiter list of the task or Promise it awaits. When its executor is
//   destroyed, what is queued there is destroyed unrun, and so is any
//   resumption posted to it later: the coroutine frame is then destroyed at
//   its suspension point, on the thread where that happens (the dying queue's
//   own thread, or the thread that settles what the task awaited), running its
//   locals' destructors, and the task settles with AbandonedTaskError. Tasks
//   awaiting it resume with that error on their own executors, or are
//   abandoned in turn when theirs is gone too. A Promise dropped unfulfilled
//   settles its task with AbandonedTaskError as well. A task waiting on
//   something only it could deliver is a deadlock and leaks, as any such
//   wait does.
// - For plain code and tests: result() once settled, and the blocking wait()
//   and waitFor(), refused inside an executor's job.

namespace zelvor {

// The outcome of a task that can never finish: its coroutine was destroyed
// before completing (its executor went away), or a Promise was dropped
// before it was fulfilled.
class AbandonedTaskError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T = void>
class Task;
template <class T = void>
class Promise;

// True when the task running the calling code has been cancelled; false
// outside a task.
bool isCancelled() noexcept;
// Throws CancellationError when the task running the calling code has been
// cancelled.
void checkCancellation();
// Registers a handler for the cancellation of the task running the calling
// code, so work it started elsewhere (a Promise's producer) hears of it; the
// handler runs on the cancelling thread. None when called outside a task or
// when the task is cancelled already: the caller acts on that itself.
std::optional<CancellationRegistration> onCurrentTaskCancelled(std::function<void()> handler);
// The current executor of the task running the calling code; an empty ref
// outside a task. Lets a helper hop away and come back to its caller's executor.
ExecutorRef currentExecutor();
// The cancellation flag of the task running the calling code; null outside a
// task. Lets a bridge to outside work (a transfer on another thread) stop that
// work when the task is cancelled, through CancellationState::onCancel.
std::shared_ptr<CancellationState> currentCancellation() noexcept;

// `co_await sleepFor(seconds)`: a cancellable sleep on the current executor's clock.
struct SleepFor {
    double seconds;
};
inline SleepFor sleepFor(double seconds) { return SleepFor{seconds}; }

namespace detail {

class TaskPromiseBase;

// The sole owner of a suspended task's coroutine frame. Calling it resumes
// the task on the calling thread (which must be the task's executor);
// destroying it unused destroys the frame, abandoning the task.
class Resumption {
public:
    Resumption() = default;
    Resumption(std::coroutine_handle<> handle, TaskPromiseBase* promise) : handle_(handle), promise_(promise) {}
    Resumption(Resumption&& other) noexcept
        : handle_(std::exchange(other.handle_, {})), promise_(std::exchange(other.promise_, nullptr)) {}
    Resumption& operator=(Resumption&& other) noexcept;
    ~Resumption();

    void operator()();
    // Gives up ownership without destroying the frame (the task goes on by itself).
    void release() noexcept { handle_ = {}; }
    explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

private:
    std::coroutine_handle<> handle_;
    TaskPromiseBase* promise_ = nullptr;
};

// What every handle of one task shares: its outcome once settled, the tasks
// waiting for it and its cancellation flag.
class TaskStateBase {
public:
    TaskStateBase();
    virtual ~TaskStateBase();
    TaskStateBase(const TaskStateBase&) = delete;
    TaskStateBase& operator=(const TaskStateBase&) = delete;

    const std::shared_ptr<CancellationState>& cancellation() const noexcept { return cancellation_; }
    bool isSettled() const;
    // Keeps the resumption until the state settles, then posts it to the
    // executor. False, and both left untouched, when already settled.
    bool park(ExecutorRef& executor, Resumption& resumption);
    void wait() const;
    bool waitFor(double seconds) const;
    // Settles with AbandonedTaskError, unless settled already.
    virtual void abandon(const char* reason) = 0;

protected:
    // Marks the state settled and wakes every waiter; `lock` holds mutex_ and
    // is released.
    void finish(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    bool settled_ = false;

private:
    struct Waiter {
        ExecutorRef executor;
        Resumption resumption;
    };
    mutable std::condition_variable settledCondition_;
    std::vector<Waiter> waiters_;
    std::shared_ptr<CancellationState> cancellation_;
};

struct Empty {};
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Empty, T>;

template <class T>
class TaskState final : public TaskStateBase {
public:
    bool resolve(Stored<T> value) {
        std::unique_lock lock(mutex_);
        if (settled_) return false;
        value_.emplace(std::move(value));
        finish(lock);
        return true;
    }
    bool reject(std::exception_ptr error) {
        std::unique_lock lock(mutex_);
        if (settled_) return false;
        error_ = std::move(error);
        finish(lock);
        return true;
    }
    void abandon(const char* reason) override { reject(std::make_exception_ptr(AbandonedTaskError(reason))); }

    // The value (a copy) or the rethrown exception; std::logic_error before
    // the state settles.
    T get() const {
        std::unique_lock lock(mutex_);
        if (!settled_) throw std::logic_error("The task has not finished yet.");
        lock.unlock(); // settled: the outcome no longer changes
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<T>) return *value_;
    }

private:
    std::optional<Stored<T>> value_;
    std::exception_ptr error_;
};

// Makes the coroutines created while it lives start on `executor` as
// independent tasks; the first one keeps `keepAlive` (spawn's callable).
class SpawnScope {
public:
    SpawnScope(ExecutorRef executor, std::shared_ptr<void> keepAlive);
    ~SpawnScope();
    SpawnScope(const SpawnScope&) = delete;
    SpawnScope& operator=(const SpawnScope&) = delete;

    ExecutorRef executor;
    std::shared_ptr<void> keepAlive;

private:
    SpawnScope* previous_;
};

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {};

template <class>
inline constexpr bool kUnsupportedAwait = false;

// What `co_await task.settled()` awaits.
struct Settled {
    std::shared_ptr<TaskStateBase> state;
};

// Parks the awaiting coroutine on `state`; false when it settled meanwhile.
bool parkUntilSettled(TaskStateBase& state, std::coroutine_handle<> handle, TaskPromiseBase& promise) noexcept;
// Refuses to await an empty task or the awaiting task itself.
void checkAwaitable(const TaskStateBase* state, const TaskPromiseBase& promise);

template <class U>
struct TaskAwaiter {
    std::shared_ptr<TaskState<U>> state;
    TaskPromiseBase& promise;

    bool await_ready() const {
        checkAwaitable(state.get(), promise);
        return state->isSettled();
    }
    bool await_suspend(std::coroutine_handle<> handle) noexcept { return parkUntilSettled(*state, handle, promise); }
    U await_resume() const { return state->get(); }
};

struct SettledAwaiter {
    std::shared_ptr<TaskStateBase> state;
    TaskPromiseBase& promise;

    bool await_ready() const;
    bool await_suspend(std::coroutine_handle<> handle) noexcept { return parkUntilSettled(*state, handle, promise); }
    void await_resume() const noexcept {}
};

class SleepAwaiter {
public:
    SleepAwaiter(double seconds, TaskPromiseBase& promise) : seconds_(seconds), promise_(promise) {}
    bool await_ready();
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const;

private:
    double seconds_;
    TaskPromiseBase& promise_;
    bool cancelled_ = false; // written by whoever wakes the sleep, before it resumes the task
};

struct HopAwaiter {
    ExecutorRef target;
    TaskPromiseBase& promise;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept;
    void await_resume() const noexcept {}
};

class TaskPromiseBase {
public:
    // Takes the executor and the cancellation parent from the spawn scope or
    // the running task; std::logic_error when there is neither.
    explicit TaskPromiseBase(std::shared_ptr<TaskStateBase> state);
    ~TaskPromiseBase();
    TaskPromiseBase(const TaskPromiseBase&) = delete;
    TaskPromiseBase& operator=(const TaskPromiseBase&) = delete;

    const ExecutorRef& executor() const noexcept { return executor_; }
    void moveTo(ExecutorRef executor) noexcept { executor_ = std::move(executor); }
    const std::shared_ptr<CancellationState>& cancellation() const noexcept { return cancellation_; }
    const TaskStateBase* state() const noexcept { return state_.get(); }

    struct StartAwaiter {
        TaskPromiseBase& promise;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept;
        void await_resume() const noexcept {}
    };
    StartAwaiter initial_suspend() noexcept { return StartAwaiter{*this}; }

    template <class A>
    auto await_transform(A&& awaitable);

protected:
    // Null once the task finished: the frame is then destroyed by its final step.
    std::shared_ptr<TaskStateBase> state_;

private:
    ExecutorRef executor_;
    std::shared_ptr<CancellationState> cancellation_;
    std::shared_ptr<void> keepAlive_;
    std::optional<CancellationRegistration> parentLink_;
};

// Clears the running task of this thread: the frame is about to be destroyed.
void leaveTask() noexcept;

template <class T>
class TaskPromiseStorage : public TaskPromiseBase {
public:
    TaskPromiseStorage() : TaskPromiseBase(std::make_shared<TaskState<T>>()) {}
    void unhandled_exception() noexcept { error_ = std::current_exception(); }

protected:
    std::optional<Stored<T>> value_;
    std::exception_ptr error_;
};

template <class T>
class TaskPromiseReturn : public TaskPromiseStorage<T> {
public:
    void return_value(T value) { this->value_.emplace(std::move(value)); }
};

template <>
class TaskPromiseReturn<void> : public TaskPromiseStorage<void> {
public:
    void return_void() noexcept { value_.emplace(); }
};

template <class T>
class TaskPromise final : public TaskPromiseReturn<T> {
public:
    Task<T> get_return_object() noexcept;

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<TaskPromise> handle) noexcept { handle.promise().complete(handle); }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

private:
    // Destroys the frame first, then settles: awaiters resume only after the
    // coroutine's locals, parameters and captures are gone.
    void complete(std::coroutine_handle<TaskPromise> handle) noexcept {
        auto state = std::static_pointer_cast<TaskState<T>>(std::move(this->state_));
        // The value moved on its own, not the optional: moving the optional makes
        // GCC 12 warn falsely (-Wmaybe-uninitialized) for a T holding a vector.
        std::optional<Stored<T>> value;
        if (this->value_) value.emplace(std::move(*this->value_));
        std::exception_ptr error = std::move(this->error_);
        leaveTask();
        handle.destroy();
        if (error)
            state->reject(std::move(error));
        else if (value)
            state->resolve(std::move(*value));
        else
            state->abandon("The task ended without a result.");
    }
};

struct TaskAccess;

} // namespace detail

// A handle to a task (see the top of this file). Empty when default-made.
template <class T>
class Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using value_type = T;

    Task() = default;
    explicit operator bool() const noexcept { return state_ != nullptr; }

    // Sets the task's cancellation flag and wakes its pending sleep. Any thread.
    void cancel() const {
        if (state_) state_->cancellation()->cancel();
    }
    bool isCancelled() const { return state_ && state_->cancellation()->isCancelled(); }
    bool isSettled() const { return state_ && state_->isSettled(); }

    // The value or the rethrown exception; std::logic_error while unsettled.
    T result() const {
        requireTask();
        return state_->get();
    }
    // `co_await task.settled()` waits for the task and ignores its outcome;
    // an empty handle counts as settled.
    detail::Settled settled() const { return detail::Settled{state_}; }

    // Blocks the calling thread until the task settles. Refused with
    // std::logic_error inside an executor's job, which it could deadlock.
    void wait() const {
        requireTask();
        requireBlockingAllowed();
        state_->wait();
    }
    bool waitFor(double seconds) const {
        requireTask();
        requireBlockingAllowed();
        return state_->waitFor(seconds);
    }

    friend bool operator==(const Task&, const Task&) = default;

private:
    friend class detail::TaskPromise<T>;
    friend class Promise<T>;
    friend struct detail::TaskAccess;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    void requireTask() const {
        if (!state_) throw std::logic_error("The task handle is empty.");
    }
    static void requireBlockingAllowed() {
        if (detail::insideExecutorJob())
            throw std::logic_error("Task::wait() would block an executor; await the task instead.");
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

struct TaskAccess {
    template <class T>
    static const std::shared_ptr<TaskState<T>>& state(const Task<T>& task) {
        return task.state_;
    }
};

template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::static_pointer_cast<TaskState<T>>(this->state_));
}

template <class A>
auto TaskPromiseBase::await_transform(A&& awaitable) {
    using D = std::remove_cvref_t<A>;
    if constexpr (IsTask<D>::value)
        return TaskAwaiter<typename D::value_type>{TaskAccess::state(awaitable), *this};
    else if constexpr (std::is_same_v<D, Settled>)
        return SettledAwaiter{awaitable.state, *this};
    else if constexpr (std::is_same_v<D, SleepFor>)
        return SleepAwaiter(awaitable.seconds, *this);
    else if constexpr (std::is_same_v<D, Hop>)
        return HopAwaiter{awaitable.target, *this};
    else
        static_assert(kUnsupportedAwait<D>, "A task awaits only tasks, settled(), sleepFor() and hops, "
                                            "so that it always resumes on its own executor.");
}

} // namespace detail

// Starts fn's task on the executor as an independent task (see the top of this file).
template <class F>
auto spawn(const ExecutorRef& executor, F&& fn) {
    using Fn = std::decay_t<F>;
    using Result = std::invoke_result_t<Fn&>;
    static_assert(detail::IsTask<Result>::value, "spawn() takes a callable that returns a Task.");
    auto holder = std::make_shared<Fn>(std::forward<F>(fn));
    detail::SpawnScope scope(executor, holder);
    return (*holder)();
}

template <class F>
auto spawn(const Executor& executor, F&& fn) {
    return spawn(executor.ref(), std::forward<F>(fn));
}

} // namespace zelvor
