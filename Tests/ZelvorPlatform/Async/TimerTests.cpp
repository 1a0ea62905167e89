// The same timer and ordering behaviour on the real queue and the manual one.
#include "ZelvorPlatform/AsyncTestSupport.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <type_traits>

using namespace zelvor;
using zelvor::testing::EventLog;

namespace {

// Lets virtual time pass in small steps until the condition holds.
struct ManualDriver {
    ManualQueue queue;
    bool waitUntil(const std::function<bool()>& condition) {
        // The condition is tested before each step, so one that already holds moves no time. The
        // loop gives up after 100000 steps of 0.001, which is 100 virtual seconds: a timer set for
        // 3600 stays out of reach.
        for (int step = 0; step < 100000 && !condition(); ++step) queue.advance(0.001);
        return condition();
    }
    // Every job queued before this call has run when it returns.
    void barrier() { queue.runUntilIdle(); }
    // Keeps the queue from running anything until the returned function is
    // called; a manual queue runs nothing until driven anyway.
    std::function<void()> hold() {
        return [] {};
    }
};

// Offers the same members as ManualDriver, but for a queue that runs in real time, so waiting here
// means polling from the test's thread.
struct SerialDriver {
    SerialQueue queue{"test.timers"};
    bool waitUntil(const std::function<bool()>& condition) { return zelvor::testing::eventually(condition); }
    // The empty job takes its place behind those already queued, and sync returns once it has run.
    void barrier() { queue.sync([] {}); }
    std::function<void()> hold() {
        // Shared by the queued job and the returned function, since both outlive this call.
        auto released = std::make_shared<std::atomic<bool>>(false);
        // Occupies the queue, so nothing behind this job can start until the flag is set. The wait
        // has the limit of eventually, 30 seconds, so a test that leaves early without releasing
        // cannot block the queue for good.
        queue.post([released] { zelvor::testing::eventually([&] { return released->load(); }); });
        return [released] { released->store(true); };
    }
};

// Each test below is built once per driver and gets a driver and queue of its own, so no timers
// carry over from one test to the next.
template <class Driver>
class TimerBehaviour : public ::testing::Test {
protected:
    // Outlives the locals of the test body. A job that captures those by reference must have run
    // or been cancelled by the time the body ends.
    Driver driver;
    Executor& executor() { return driver.queue; }
    // Runs fn as a job of the queue, so what it schedules is set up at once.
    void onQueue(std::function<void()> fn) {
        // Held by shared pointer because the job may still run after a wait that timed out has
        // returned.
        auto done = std::make_shared<std::atomic<bool>>(false);
        executor().post([fn = std::move(fn), done] {
            fn();
            done->store(true);
        });
        // A failed ASSERT returns from this helper only; the calling test carries on with its
        // failure recorded.
        ASSERT_TRUE(driver.waitUntil([&] { return done->load(); }));
    }
};

using Drivers = ::testing::Types<ManualDriver, SerialDriver>;
// Replaces the bare type index in the suite names, giving for example
// TimerBehaviour/OnAManualQueue.
struct DriverNames {
    template <class Driver>
    static std::string GetName(int) {
        return std::is_same_v<Driver, ManualDriver> ? "OnAManualQueue" : "OnASerialQueue";
    }
};
TYPED_TEST_SUITE(TimerBehaviour, Drivers, DriverNames);

TYPED_TEST(TimerBehaviour, PostedJobsRunInTheOrderTheyWerePosted) {
    EventLog log;
    for (int i = 0; i < 200; ++i) this->executor().post([&log, i] { log.add(std::to_string(i)); });
    // Must stop the test on failure, because the loop below indexes 200 entries without checking
    // the size.
    ASSERT_TRUE(this->driver.waitUntil([&] { return log.size() == 200; }));
    const auto events = log.events();
    for (int i = 0; i < 200; ++i) EXPECT_EQ(events[static_cast<std::size_t>(i)], std::to_string(i));
}

TYPED_TEST(TimerBehaviour, WorkRunsByDueTimeThenByTheOrderItWasAdded) {
    EventLog log;
    Executor& executor = this->executor();
    // All five are added within one job, so none can run before the last is in place. Added from
    // outside, the zero-delay job could run on the serial queue before the others existed, and the
    // order would prove nothing.
    this->onQueue([&] {
        executor.after(0.30, [&] { log.add("late"); });
        executor.after(0.10, [&] { log.add("first of two"); });
        executor.after(0.10, [&] { log.add("second of two"); });
        executor.after(0.0, [&] { log.add("zero delay"); });
        executor.post([&] { log.add("posted"); });
    });
    ASSERT_TRUE(this->driver.waitUntil([&] { return log.size() == 5; }));
    // A posted job counts as due now, so it follows the zero-delay one only because it was added
    // later. The two at 0.10 are a tie settled the same way, and the one at 0.30 comes last
    // although it was added first.
    EXPECT_EQ(log.events(),
              (std::vector<std::string>{"zero delay", "posted", "first of two", "second of two", "late"}));
}

TYPED_TEST(TimerBehaviour, RepeatingTimerCancelledFromItsOwnTickNeverTicksAgain) {
    EventLog log;
    Executor& executor = this->executor();
    auto ticks = std::make_shared<int>(0);
    auto handle = std::make_shared<TimerHandle>();
    // Setting the timer on the queue makes sure the handle is assigned before the first tick can
    // use it.
    this->onQueue([&, ticks, handle] {
        *handle = executor.every(0.01, [&, ticks, handle] {
            log.add("tick");
            // The timer still counts as pending during its own tick, so cancelling from inside the
            // third one reports success.
            if (++*ticks == 3) {
                EXPECT_TRUE(handle->cancel());
                // Five intervals of 0.01 fit before the marker, so a timer that had survived its
                // cancellation would show up as extra ticks in the log.
                executor.after(0.05, [&] { log.add("marker"); });
            }
        });
    });
    ASSERT_TRUE(this->driver.waitUntil([&] { return log.contains("marker"); }));
    EXPECT_EQ(log.events(), (std::vector<std::string>{"tick", "tick", "tick", "marker"}));
    EXPECT_FALSE(handle->isPending());
}

TYPED_TEST(TimerBehaviour, RepeatingTimerCancelledFromAnotherThreadStopsForGood) {
    // Atomic because the ticks are counted on the queue while the test reads the number from its
    // own thread.
    std::atomic<int> ticks{0};
    EventLog log;
    TimerHandle handle = this->executor().every(0.005, [&] { ++ticks; });
    ASSERT_TRUE(this->driver.waitUntil([&] { return ticks.load() >= 2; }));
    EXPECT_TRUE(handle.cancel());
    this->driver.barrier(); // a tick that had begun has ended
    // Read only after the barrier; a tick still in progress could otherwise raise the count after
    // it was taken.
    const int afterCancel = ticks.load();
    // Ten intervals of 0.005 long, enough for a timer that had not stopped to tick again.
    this->executor().after(0.05, [&] { log.add("marker"); });
    ASSERT_TRUE(this->driver.waitUntil([&] { return log.contains("marker"); }));
    EXPECT_EQ(ticks.load(), afterCancel);
    EXPECT_FALSE(handle.cancel());
}

TYPED_TEST(TimerBehaviour, TimerCancelledFromOutsideWhileDueNeverRuns) {
    EventLog log;
    // Without the hold, the serial queue could run the zero-delay timer before the cancel below
    // reaches it.
    auto release = this->driver.hold();
    TimerHandle due = this->executor().after(0.0, [&] { log.add("cancelled timer ran"); });
    // Due no earlier than the cancelled timer and added after it, so once the marker is logged the
    // other's turn has passed.
    this->executor().after(0.0, [&] { log.add("marker"); });
    EXPECT_TRUE(due.isPending());
    EXPECT_TRUE(due.cancel());
    EXPECT_FALSE(due.cancel());
    release();
    ASSERT_TRUE(this->driver.waitUntil([&] { return log.contains("marker"); }));
    EXPECT_EQ(log.events(), std::vector<std::string>{"marker"});
}

TYPED_TEST(TimerBehaviour, TimerCancelledFromInsideTheQueuePastItsDeadlineNeverRuns) {
    EventLog log;
    Executor& executor = this->executor();
    auto target = std::make_shared<TimerHandle>();
    // A plain double is enough: it is written and read only by jobs of the queue, which run one
    // after another.
    auto targetDeadline = std::make_shared<double>(0);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    this->onQueue([&, target, targetDeadline, cancelled] {
        // Set first, so it runs first; it keeps the queue busy until the
        // target is due, then cancels it.
        executor.after(0.05, [&, target, targetDeadline, cancelled] {
            while (executor.now() < *targetDeadline) {
            }
            // The target is due by now but has not begun, so cancelling must still succeed and
            // keep it from running.
            cancelled->store(target->cancel());
            log.add("canceller");
        });
        *target = executor.after(0.05, [&] { log.add("target ran"); });
        *targetDeadline = executor.now() + 0.05; // read after setting it: not before its real deadline
        // Due after both timers at 0.05, so the log is complete when it appears.
        executor.after(0.10, [&] { log.add("marker"); });
    });
    ASSERT_TRUE(this->driver.waitUntil([&] { return log.contains("marker"); }));
    EXPECT_TRUE(cancelled->load());
    EXPECT_EQ(log.events(), (std::vector<std::string>{"canceller", "marker"}));
}

TYPED_TEST(TimerBehaviour, OneShotTimerReportsWhetherItIsStillToCome) {
    std::atomic<bool> fired{false};
    TimerHandle handle = this->executor().after(0.01, [&] { fired = true; });
    EXPECT_TRUE(static_cast<bool>(handle));
    ASSERT_TRUE(this->driver.waitUntil([&] { return fired.load(); }));
    // The flag is set from inside the job, which may not have returned yet. The barrier waits for
    // its end, so the handle is asked about a finished timer.
    this->driver.barrier();
    EXPECT_FALSE(handle.isPending());
    EXPECT_FALSE(handle.cancel()); // too late: it ran
    EXPECT_FALSE(TimerHandle().cancel());
}

TYPED_TEST(TimerBehaviour, RepeatingTimerCanTickAtOnce) {
    std::atomic<int> ticks{0};
    // The last argument is the delay before the first tick. The interval of 3600 is longer than
    // either driver waits, so the one tick seen can only be that first one.
    TimerHandle handle = this->executor().every(3600, [&] { ++ticks; }, 0);
    ASSERT_TRUE(this->driver.waitUntil([&] { return ticks.load() == 1; }));
    // The job refers to the local counter, so it must not outlive this test.
    handle.cancel();
}

TYPED_TEST(TimerBehaviour, RefusesMeaninglessDelays) {
    // An interval has to be above zero, while a one-shot delay may be negative; NaN is refused
    // because it cannot be ordered among deadlines.
    EXPECT_THROW(this->executor().every(0, [] {}), std::invalid_argument);
    EXPECT_THROW(this->executor().every(-1, [] {}), std::invalid_argument);
    EXPECT_THROW(this->executor().after(std::nan(""), [] {}), std::invalid_argument);
    std::atomic<bool> ran{false};
    this->executor().after(-5, [&] { ran = true; }); // a past deadline is due now
    ASSERT_TRUE(this->driver.waitUntil([&] { return ran.load(); }));
}

TYPED_TEST(TimerBehaviour, CancellingReleasesTheJobAtOnce) {
    auto destroyed = zelvor::testing::Sentinel::flag();
    auto sentinel = std::make_shared<zelvor::testing::Sentinel>(destroyed);
    TimerHandle handle = this->executor().after(3600, [sentinel] {});
    // Leaves the copy captured by the job as the only owner, so the sentinel now lives exactly as
    // long as the job.
    sentinel.reset();
    EXPECT_FALSE(destroyed->load());
    handle.cancel();
    // Checked without waiting: the job must be gone when cancel returns, not when its deadline of
    // 3600 would have come.
    EXPECT_TRUE(destroyed->load());
}

} // namespace
