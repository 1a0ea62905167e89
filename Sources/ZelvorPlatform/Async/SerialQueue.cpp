/*
 * Runs jobs one at a time on a dedicated thread that sleeps until the next item is due. Posting
 * and stopping change the shared core under its mutex and wake that thread. The thread owns a
 * share of the core, so it can finish even when the queue object is gone. Separately, a global map
 * records which queue waits on which, so that a sync that would close a circle throws instead of
 * hanging.
 */
#include "ZelvorPlatform/Async/SerialQueue.hpp"

#include "ZelvorPlatform/Async/JobSchedule.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_map>

namespace zelvor {

namespace {

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Which queue each waiting sync() is blocked on, keyed by the queue whose
// thread is waiting. Only queue threads can be waited on, so only they appear.
std::mutex gWaitsMutex;
std::unordered_map<const void*, const void*> gWaitsOn;

constexpr int kUtilityNice = 5;

} // namespace

struct SerialQueue::Core {
    std::string label;
    QueuePriority priority;
    std::mutex mutex;
    std::condition_variable wake;
    JobSchedule schedule;
    bool stopping = false;

    void run();
    void stop();
};

namespace {
// The queue whose thread this is; what sync() waits are keyed by.
thread_local const void* tQueueOfThisThread = nullptr;
}

void SerialQueue::Core::run() {
    tQueueOfThisThread = this;
    // Linux limits a thread name to 15 characters plus the terminator and rejects longer ones, so
    // the label is cut.
    const std::string name = label.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    // On Linux, a thread id given to setpriority changes that thread alone, not the whole process.
    if (priority == QueuePriority::utility) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kUtilityNice);

    const JobSchedule::NanoClock clock = steadyNanoseconds;
    std::unique_lock lock(mutex);
    while (!stopping) {
        const std::int64_t now = steadyNanoseconds();
        if (schedule.hasDue(now)) {
            // The result can be ignored: if the timer was cancelled just before, the loop simply
            // looks again.
            schedule.runNext(lock, now, clock);
            continue;
        }
        // An early or spurious wake does no harm, because the loop checks stopping and the
        // schedule again after each wait.
        if (const auto due = schedule.nextDue())
            wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*due)));
        else
            wake.wait(lock);
    }
    // Drop what is left here, on the queue's own thread; jobs posted by the
    // destructors of dropped jobs are refused (stopping) and dropped at once.
    while (true) {
        JobSchedule::Dropped dropped = schedule.takeAll();
        if (dropped.empty()) break;
        lock.unlock();
        dropped.dropAll();
        lock.lock();
    }
}

void SerialQueue::Core::stop() {
    std::lock_guard lock(mutex);
    // Set under the mutex, so the thread can't miss it between testing the flag and going to
    // sleep.
    stopping = true;
    wake.notify_one();
}

SerialQueue::SerialQueue(std::string label, QueuePriority priority)
    : label_(std::move(label)), core_(std::make_shared<Core>()) {
    // The thread reads the label and priority without locking, so both are set before it starts.
    core_->label = label_;
    core_->priority = priority;
    thread_ = std::thread([core = core_] { core->run(); });
    threadId_ = thread_.get_id();
}

SerialQueue::~SerialQueue() {
    retire();
    core_->stop();
    // A thread can't join itself. Once detached, it returns from the current job, sees stopping
    // and drops the remaining work.
    if (std::this_thread::get_id() == threadId_)
        thread_.detach(); // destroyed by one of its own jobs: the thread ends after it
    else
        thread_.join();
}

void SerialQueue::post(Job job) {
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->stopping) {
            core_->schedule.post(std::move(job), steadyNanoseconds());
            core_->wake.notify_one();
            return;
        }
    }
    // Destroyed outside the lock, because the job's destructor may post here again.
    job = Job();
}

TimerHandle SerialQueue::scheduleTimer(std::int64_t delayNs, std::int64_t intervalNs, Job job) {
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->stopping) {
            TimerHandle handle = core_->schedule.addTimer(std::move(job), steadyNanoseconds() + delayNs, intervalNs);
            core_->wake.notify_one();
            return handle;
        }
    }
    job = Job();
    return {};
}

const Clock& SerialQueue::clock() const { return HostClock::shared(); }

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == threadId_; }

std::size_t SerialQueue::pendingCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->schedule.size();
}

// Takes the core rather than the queue, since the label must still be readable after the queue is
// destroyed.
void SerialQueue::throwStopped(const std::shared_ptr<Core>& core) {
    throw ExecutorStoppedError("The queue " + core->label + " was destroyed before it ran the work.");
}

SerialQueue::SyncWait SerialQueue::beginSync() const {
    const void* self = tQueueOfThisThread;
    // Waiting here would block the only thread able to run the work.
    if (self == core_.get())
        throw std::logic_error("SerialQueue::sync was called on " + label_ + " from that queue itself.");
    if (!self) return SyncWait(); // a plain thread: nothing can be waiting on it
    std::lock_guard lock(gWaitsMutex);
    // A queue thread waits on one queue at a time, so the waits form a simple chain. If A waits on
    // B and B on C, a sync from C to A walks A, B, C, meets itself and throws.
    for (const void* queue = core_.get(); queue;) {
        if (queue == self)
            throw std::logic_error("SerialQueue::sync on " + label_ +
                                   " would deadlock: that queue is waiting on this one.");
        const auto next = gWaitsOn.find(queue);
        queue = next == gWaitsOn.end() ? nullptr : next->second;
    }
    // Recorded under the same lock as the check, so two queues can't both pass it and then wait on
    // each other.
    gWaitsOn[self] = core_.get();
    return SyncWait(self);
}

// The source loses its waiter, so only the new token erases the map entry.
SerialQueue::SyncWait::SyncWait(SyncWait&& other) noexcept : waiter_(std::exchange(other.waiter_, nullptr)) {}

SerialQueue::SyncWait::~SyncWait() { end(); }

void SerialQueue::SyncWait::end() noexcept {
    if (!waiter_) return;
    std::lock_guard lock(gWaitsMutex);
    gWaitsOn.erase(waiter_);
    waiter_ = nullptr;
}

} // namespace zelvor
