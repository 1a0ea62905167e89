#include "ZelvorPlatform/Async/Task.hpp"

#include <chrono>

namespace zelvor {

namespace detail {

namespace {

// The task whose body runs on this thread, and the innermost spawn scope.
// Read only through the functions below, never cached across a suspension.
thread_local TaskPromiseBase* tCurrentTask = nullptr;
thread_local SpawnScope* tSpawnScope = nullptr;

class CurrentTaskScope {
public:
    explicit CurrentTaskScope(TaskPromiseBase* task) : previous_(tCurrentTask) { tCurrentTask = task; }
    ~CurrentTaskScope() { tCurrentTask = previous_; }
    CurrentTaskScope(const CurrentTaskScope&) = delete;
    CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

private:
    TaskPromiseBase* previous_;
};

} // namespace

// Resumption

Resumption& Resumption::operator=(Resumption&& other) noexcept {
    if (this != &other) {
        Resumption dropped(std::move(*this));
        handle_ = std::exchange(other.handle_, {});
        promise_ = std::exchange(other.promise_, nullptr);
    }
    return *this;
}

Resumption::~Resumption() {
    if (!handle_) return;
    // Abandoned: the frame goes at its suspension point. Its locals' destructors
    // see the task as the running one, like its body would.
    CurrentTaskScope scope(promise_);
    std::exchange(handle_, {}).destroy();
}

void Resumption::operator()() {
    std::coroutine_handle<> handle = std::exchange(handle_, {});
    CurrentTaskScope scope(promise_);
    handle.resume();
}

// TaskStateBase

TaskStateBase::TaskStateBase() : cancellation_(std::make_shared<CancellationState>()) {}

TaskStateBase::~TaskStateBase() = default;

bool TaskStateBase::isSettled() const {
    std::lock_guard lock(mutex_);
    return settled_;
}

bool TaskStateBase::park(ExecutorRef& executor, Resumption& resumption) {
    std::lock_guard lock(mutex_);
    if (settled_) return false;
    waiters_.push_back(Waiter{std::move(executor), std::move(resumption)});
    return true;
}

void TaskStateBase::finish(std::unique_lock<std::mutex>& lock) {
    settled_ = true;
    std::vector<Waiter> waiters = std::move(waiters_);
    waiters_.clear();
    settledCondition_.notify_all(); // under the lock: a woken waiter may free this state
    lock.unlock();
    for (auto& waiter : waiters) waiter.executor.post(Job(std::move(waiter.resumption)));
}

void TaskStateBase::wait() const {
    std::unique_lock lock(mutex_);
    settledCondition_.wait(lock, [this] { return settled_; });
}

bool TaskStateBase::waitFor(double seconds) const {
    std::unique_lock lock(mutex_);
    return settledCondition_.wait_for(lock, std::chrono::nanoseconds(delayNanoseconds(seconds)),
                                      [this] { return settled_; });
}

// Spawn scope and the promise

SpawnScope::SpawnScope(ExecutorRef target, std::shared_ptr<void> callable)
    : executor(std::move(target)), keepAlive(std::move(callable)), previous_(tSpawnScope) {
    tSpawnScope = this;
}

SpawnScope::~SpawnScope() { tSpawnScope = previous_; }

TaskPromiseBase::TaskPromiseBase(std::shared_ptr<TaskStateBase> state)
    : state_(std::move(state)), cancellation_(state_->cancellation()) {
    if (SpawnScope* scope = tSpawnScope) {
        executor_ = scope->executor;
        keepAlive_ = std::move(scope->keepAlive);
        return;
    }
    TaskPromiseBase* parent = tCurrentTask;
    if (!parent) throw std::logic_error("A task must be started with spawn() or from inside another task.");
    executor_ = parent->executor_;
    parentLink_ = parent->cancellation_->onCancel([child = std::weak_ptr(cancellation_)] {
        if (auto cancellation = child.lock()) cancellation->cancel();
    });
    if (!parentLink_) cancellation_->cancel();
}

TaskPromiseBase::~TaskPromiseBase() {
    parentLink_.reset();
    keepAlive_.reset();
    // Still holding the state: destroyed before completing.
    if (state_) state_->abandon("The task was destroyed before it finished: its executor went away.");
}

void TaskPromiseBase::StartAwaiter::await_suspend(std::coroutine_handle<> handle) noexcept {
    ExecutorRef executor = promise.executor();
    executor.post(Job(Resumption(handle, &promise)));
}

void leaveTask() noexcept { tCurrentTask = nullptr; }

// Awaiters

void checkAwaitable(const TaskStateBase* state, const TaskPromiseBase& promise) {
    if (!state) throw std::logic_error("An empty task handle cannot be awaited.");
    if (state == promise.state()) throw std::logic_error("A task cannot await itself.");
}

bool parkUntilSettled(TaskStateBase& state, std::coroutine_handle<> handle, TaskPromiseBase& promise) noexcept {
    ExecutorRef executor = promise.executor();
    Resumption resumption(handle, &promise);
    if (state.park(executor, resumption)) return true; // from here on the task may already run elsewhere
    resumption.release();
    return false;
}

bool SettledAwaiter::await_ready() const {
    if (!state) return true;
    checkAwaitable(state.get(), promise);
    return state->isSettled();
}

void HopAwaiter::await_suspend(std::coroutine_handle<> handle) noexcept {
    ExecutorRef destination = target;
    promise.moveTo(destination);
    destination.post(Job(Resumption(handle, &promise)));
}

namespace {

// One pending sleep. Its timer's job holds it; the cancellation handler only
// refers to it. Whoever takes the resumption first wakes the task: the timer
// resumes it in place (it runs on the task's executor), a cancellation posts
// it there. When the timer's job is destroyed unrun (its executor went away),
// this goes too and takes the frame with it.
struct PendingSleep {
    std::mutex mutex;
    Resumption resumption;
    bool* cancelledSlot = nullptr;
    TimerHandle timer;
    std::optional<CancellationRegistration> registration;

    static void fire(const std::shared_ptr<PendingSleep>& sleep) {
        Resumption resumption;
        std::optional<CancellationRegistration> registration;
        {
            std::lock_guard lock(sleep->mutex);
            resumption = std::move(sleep->resumption);
            registration = std::move(sleep->registration);
        }
        registration.reset();
        if (resumption) resumption();
    }

    static void wakeCancelled(const std::weak_ptr<PendingSleep>& weak, const ExecutorRef& executor) {
        auto sleep = weak.lock();
        if (!sleep) return;
        Resumption resumption;
        TimerHandle timer;
        {
            std::lock_guard lock(sleep->mutex);
            if (!sleep->resumption) return; // the timer won
            *sleep->cancelledSlot = true;
            resumption = std::move(sleep->resumption);
            timer = sleep->timer;
        }
        timer.cancel(); // drops the timer's job and its hold on this sleep
        executor.post(Job(std::move(resumption)));
    }
};

} // namespace

bool SleepAwaiter::await_ready() {
    delayNanoseconds(seconds_); // refuse NaN before suspending
    cancelled_ = promise_.cancellation()->isCancelled();
    return cancelled_;
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
    auto sleep = std::make_shared<PendingSleep>();
    ExecutorRef executor = promise_.executor();
    std::shared_ptr<CancellationState> cancellation = promise_.cancellation();
    Resumption wakeNow;
    TimerHandle timer;
    {
        // Held until everything is in place: a timer or a cancellation firing
        // on another thread meanwhile waits for it.
        std::lock_guard lock(sleep->mutex);
        sleep->resumption = Resumption(handle, &promise_);
        sleep->cancelledSlot = &cancelled_;
        sleep->timer = executor.after(seconds_, [sleep] { PendingSleep::fire(sleep); });
        sleep->registration = cancellation->onCancel(
            [weak = std::weak_ptr(sleep), executor] { PendingSleep::wakeCancelled(weak, executor); });
        if (!sleep->registration) { // cancelled since await_ready
            *sleep->cancelledSlot = true;
            wakeNow = std::move(sleep->resumption);
            timer = sleep->timer;
        }
    }
    if (wakeNow) {
        timer.cancel();
        executor.post(Job(std::move(wakeNow)));
    }
    // Leaving drops this function's hold on the sleep; with a dead executor
    // that was the last one, and the frame is destroyed here.
}

void SleepAwaiter::await_resume() const {
    if (cancelled_) throw CancellationError();
}

} // namespace detail

bool isCancelled() noexcept {
    const detail::TaskPromiseBase* task = detail::tCurrentTask;
    return task && task->cancellation()->isCancelled();
}

void checkCancellation() {
    if (isCancelled()) throw CancellationError();
}

std::optional<CancellationRegistration> onCurrentTaskCancelled(std::function<void()> handler) {
    const detail::TaskPromiseBase* task = detail::tCurrentTask;
    if (!task) return std::nullopt;
    return task->cancellation()->onCancel(std::move(handler));
}

ExecutorRef currentExecutor() {
    const detail::TaskPromiseBase* task = detail::tCurrentTask;
    return task ? task->executor() : ExecutorRef();
}

std::shared_ptr<CancellationState> currentCancellation() noexcept {
    const detail::TaskPromiseBase* task = detail::tCurrentTask;
    return task ? task->cancellation() : nullptr;
}

} // namespace zelvor
