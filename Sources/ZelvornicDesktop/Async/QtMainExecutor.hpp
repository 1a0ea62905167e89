#pragma once
#include "ZelvorPlatform/Async/JobSchedule.hpp"
#include "ZelvorPlatform/Async/MainExecutor.hpp"

#include <QObject>
#include <QTimer>

#include <mutex>
#include <thread>

namespace zelvor {

// The main executor of the application, driven by the Qt event loop of the
// thread that made it (the GUI thread): every posted job is one posted Qt
// event, so jobs interleave with input and painting instead of running in
// bursts; timers run on the host clock through one precise QTimer armed for
// the earliest deadline. Jobs and timers follow JobSchedule's order, the same
// as every other executor's.
//
// post() and the timers may be called from any thread; the schedule is
// guarded by its lock, and the QTimer is touched only on the GUI thread
// (other threads ask for it to be re-armed with a posted event). Destroying
// the executor (on the GUI thread) drops what is still queued without
// running it.
class QtMainExecutor final : public QObject, public MainExecutor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;

    void post(Job job) override;
    const Clock& clock() const override;
    // True on the GUI thread: every event handler there runs on the main executor.
    bool isCurrent() const override;

    // Queued jobs and live timers.
    std::size_t pendingCount();

protected:
    TimerHandle scheduleTimer(std::int64_t delayNs, std::int64_t intervalNs, Job job) override;
    bool event(QEvent* event) override;

private:
    // Runs at most one due job; asks for another turn while more are due.
    void runOne();
    void rearm();
    void requestTurn();
    void postTurn();

    std::thread::id thread_;
    std::mutex mutex_;
    JobSchedule schedule_;
    // Turn events posted and not yet handled.
    std::size_t turnsPosted_ = 0;
    bool stopping_ = false;
    QTimer timer_;
};

} // namespace zelvor
