// The main executor on the Qt event loop: one posted event per job, timers on
// the host clock in deadline order, posts from other threads, tasks resuming
// on it, and queued work dropped when it goes.

#include "ZelvornicDesktop/Async/QtMainExecutor.hpp"
#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace zelvor;
using zelvor::testing::processEventsUntil;

namespace {

// Runs jobs, timers and coroutines through a QtMainExecutor created on the test's thread, which
// drives the Qt event loop by hand. Nothing posted runs until processEventsUntil turns that loop,
// so the tests can queue work first and then check order, thread and timing. Lambdas write to
// locals of the test, which works because the wait ends before those locals go.
TEST(QtMainExecutor, EachJobIsAPostedEventOfItsOwnSoOtherEventsInterleave) {
    QtMainExecutor main;
    QObject other;
    std::vector<std::string> order;
    main.post([&] { order.push_back("first job"); });
    QMetaObject::invokeMethod(&other, [&] { order.push_back("other event"); }, Qt::QueuedConnection);
    main.post([&] { order.push_back("second job"); });
    ASSERT_TRUE(processEventsUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"first job", "other event", "second job"}));
}

TEST(QtMainExecutor, TimersRunInDeadlineOrderOnTheHostClockAndNeverEarly) {
    QtMainExecutor main;
    std::vector<int> order;
    std::vector<double> lateness;
    const double start = main.now();
    // The later deadline is registered first, so the order 0, 20, 60 can only come from the
    // deadlines and not from the order of the calls.
    main.after(0.06, [&] {
        order.push_back(60);
        // Measured on the executor's own clock against a start taken before the timer was set: a
        // run at start + 0.061 gives about 0.001, and a negative value would mean it ran early.
        lateness.push_back(main.now() - (start + 0.06));
    });
    main.after(0.02, [&] {
        order.push_back(20);
        lateness.push_back(main.now() - (start + 0.02));
    });
    main.post([&] { order.push_back(0); });
    ASSERT_TRUE(processEventsUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 20, 60}));
    for (const double late : lateness) EXPECT_GE(late, 0);
    EXPECT_EQ(&main.clock(), &HostClock::shared());
}

TEST(QtMainExecutor, ACancelledTimerNeverRunsAndARepeatingOneKeepsTicking) {
    QtMainExecutor main;
    bool cancelledRan = false;
    int ticks = 0;
    TimerHandle cancelled = main.after(0.01, [&] { cancelledRan = true; });
    EXPECT_TRUE(cancelled.cancel());
    TimerHandle repeating = main.every(0.01, [&] { ++ticks; });
    // Three ticks of 0.01 s reach past the cancelled timer's deadline, so it had its chance to
    // run.
    ASSERT_TRUE(processEventsUntil([&] { return ticks >= 3; }));
    repeating.cancel();
    EXPECT_FALSE(cancelledRan);
}

TEST(QtMainExecutor, JobsAndTimersFromOtherThreadsRunOnTheGuiThread) {
    QtMainExecutor main;
    std::atomic<int> ran{0};
    std::vector<bool> onGuiThread;
    std::thread poster([&] {
        EXPECT_FALSE(main.isCurrent());
        main.post([&] {
            onGuiThread.push_back(main.isCurrent());
            ++ran;
        });
        main.after(0.01, [&] {
            onGuiThread.push_back(main.isCurrent());
            ++ran;
        });
    });
    // Joining before any event is processed means that both the job and the timer were handed over
    // from the other thread before this one ran either.
    poster.join();
    ASSERT_TRUE(processEventsUntil([&] { return ran == 2; }));
    EXPECT_EQ(onGuiThread, (std::vector<bool>{true, true}));
}

TEST(QtMainExecutor, ATaskSleepsOnItAndResumesThere) {
    QtMainExecutor main;
    bool resumedOnMain = false;
    Task<int> task = spawn(main, [&]() -> Task<int> {
        // The sleep suspends the coroutine and gives the thread back to the loop; blocking here
        // would stop the very timer that has to wake it.
        co_await sleepFor(0.02);
        resumedOnMain = main.isCurrent();
        co_return 7;
    });
    ASSERT_TRUE(processEventsUntil([&] { return task.isSettled(); }));
    EXPECT_TRUE(resumedOnMain);
    EXPECT_EQ(task.result(), 7);
}

TEST(QtMainExecutor, DestroyingItDropsQueuedWorkUnrunAndRefsStopPosting) {
    bool ran = false;
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owned;
    ExecutorRef ref;
    {
        QtMainExecutor main;
        ref = main.ref();
        // The job becomes the sole owner of the shared value, so watch expires only when the job
        // itself is destroyed, not merely left unrun.
        main.post([&ran, owned = std::move(owned)] { ran = true; });
        main.after(0.01, [&ran] { ran = true; });
    }
    EXPECT_TRUE(watch.expired());
    // The reference outlives its executor, and reports by false that the job was not taken.
    EXPECT_FALSE(ref.post([&ran] { ran = true; }));
    QCoreApplication::processEvents();
    // Delivers whatever might still be posted, so a leftover event would set ran before the check.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(ran);
}

} // namespace
