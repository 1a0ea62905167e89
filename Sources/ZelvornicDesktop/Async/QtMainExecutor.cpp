/*
 * Runs jobs and timers on a Qt event loop, at most one due job per turn. A post from any thread
 * stores the job in the schedule and posts a turn event, both under one lock. The GUI thread
 * answers that event, or the timer's timeout, by running a due job, asking for another turn if
 * more is due, and arming the QTimer for the next deadline.
 */
#include "ZelvornicDesktop/Async/QtMainExecutor.hpp"

#include "ZelvornicDesktop/Async/EventHandover.hpp"

#include <QCoreApplication>
#include <QEvent>

#include <chrono>

namespace zelvor {

namespace {

const QEvent::Type kTurnEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kRearmEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

QtMainExecutor::QtMainExecutor() : thread_(std::this_thread::get_id()) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { runOne(); });
}

// Jobs are destroyed with the lock released, because what they own may call back into the executor
// as it goes and the mutex is not recursive. With stopping_ set, such a call to post queues
// nothing; the loop takes the schedule again until it comes back empty.
QtMainExecutor::~QtMainExecutor() {
    retire();
    timer_.stop();
    std::unique_lock lock(mutex_);
    stopping_ = true;
    while (true) {
        JobSchedule::Dropped dropped = schedule_.takeAll();
        if (dropped.empty()) break;
        lock.unlock();
        dropped.dropAll();
        lock.lock();
    }
}

void QtMainExecutor::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            schedule_.post(std::move(job), steadyNanoseconds());
            ++turnsPosted_;
            postTurn();
            return;
        }
    }
    job = Job();
}

TimerHandle QtMainExecutor::scheduleTimer(std::int64_t delayNs, std::int64_t intervalNs, Job job) {
    TimerHandle handle;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            job = Job();
            return {};
        }
        handle = schedule_.addTimer(std::move(job), steadyNanoseconds() + delayNs, intervalNs);
    }
    if (isCurrent())
        rearm();
    else
        {
        auto* rearm = new QEvent(kRearmEvent);
        releaseToEventLoop(rearm);
        QCoreApplication::postEvent(this, rearm);
    }
    return handle;
}

const Clock& QtMainExecutor::clock() const { return HostClock::shared(); }

bool QtMainExecutor::isCurrent() const { return std::this_thread::get_id() == thread_; }

std::size_t QtMainExecutor::pendingCount() {
    std::lock_guard lock(mutex_);
    return schedule_.size();
}

// Callers hold the lock and have already raised turnsPosted_, so the handler's decrement, which
// needs the same lock, cannot come first. The release precedes postEvent because the GUI thread
// may handle and delete the event as soon as it is posted.
void QtMainExecutor::postTurn() {
    auto* turn = new QEvent(kTurnEvent);
    releaseToEventLoop(turn);
    QCoreApplication::postEvent(this, turn);
}

bool QtMainExecutor::event(QEvent* event) {
    acquireFromEventLoop(event);
    if (event->type() == kTurnEvent) {
        {
            std::lock_guard lock(mutex_);
            --turnsPosted_;
        }
        runOne();
        return true;
    }
    if (event->type() == kRearmEvent) {
        rearm();
        return true;
    }
    return QObject::event(event);
}

void QtMainExecutor::runOne() {
    const JobSchedule::NanoClock clock = steadyNanoseconds;
    {
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        const std::int64_t now = steadyNanoseconds();
        if (schedule_.hasDue(now)) schedule_.runNext(lock, now, clock);
    }
    // Both calls lock the mutex themselves, so the block above has to end first.
    requestTurn();
    rearm();
}

// A due timer (or a job whose turn was taken by a timer) gets a turn of its own.
void QtMainExecutor::requestTurn() {
    std::lock_guard lock(mutex_);
    if (stopping_ || turnsPosted_ > 0 || !schedule_.hasDue(steadyNanoseconds())) return;
    ++turnsPosted_;
    postTurn();
}

void QtMainExecutor::rearm() {
    std::optional<std::int64_t> due;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        due = schedule_.nextDue();
    }
    if (!due) {
        timer_.stop();
        return;
    }
    // An overdue deadline waits 0 ms, 1 ns becomes 1 ms and 1,500,000 ns becomes 2 ms. The cap of
    // 2^30 ms (about 12 days) keeps the value within an int; after a capped wait runOne finds
    // nothing due and rearm waits again.
    const std::int64_t waitNs = std::max<std::int64_t>(0, *due - steadyNanoseconds());
    // Rounded up, so the timer never fires before the deadline.
    const auto waitMs = static_cast<int>(std::min<std::int64_t>((waitNs + 999'999) / 1'000'000, 1 << 30));
    timer_.start(waitMs);
}

} // namespace zelvor
