/*
 * Runs jobs and timers on a queue that moves only when it is driven, then checks what ran, in what
 * order and at what clock reading. Closures write into locals captured by reference, and the test
 * body compares those locals after runUntilIdle, advance, advanceTo or runUntil returns. Time is
 * simulated: a test that advances ten seconds does not wait for them. The later cases turn to the
 * queue's limits: nested driving, posts from another thread, and closures or handles that meet a
 * destroyed queue.
 */
#include "ZelvorPlatform/AsyncTestSupport.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace zelvor;
using zelvor::testing::EventLog;
using zelvor::testing::Sentinel;

namespace {

TEST(ManualQueue, RunsNothingUntilDrivenThenRunsWhatJobsQueueToo) {
    ManualQueue queue;
    EventLog log;
    // Job a posts c while the queue is already draining. c lands behind b, which was waiting, and
    // the same runUntilIdle call still picks it up, hence the count of 3.
    queue.post([&] {
        log.add("a");
        queue.post([&] { log.add("c"); });
    });
    queue.post([&] { log.add("b"); });
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(queue.pendingCount(), 2u);
    EXPECT_EQ(queue.runUntilIdle(), 3u);
    EXPECT_EQ(log.events(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queue.runUntilIdle(), 0u);
    EXPECT_DOUBLE_EQ(queue.now(), 0.0);
}

TEST(ManualQueue, AdvanceFiresTimersInDeadlineOrderWithTheClockAtEachDeadline) {
    struct Timer {
        const char* name;
        double delay;
    };
    // Set in this order; equal deadlines keep it.
    const Timer timers[] = {{"c", 3.0}, {"a", 1.0}, {"b1", 2.0}, {"b2", 2.0}, {"late", 10.0}, {"zero", 0.0}};
    // The clock starts at 100, so the delay of 3.0 falls due at 103.0. advance(3.0) includes
    // deadlines equal to its target: c fires, while late, due at 110.0, stays pending.
    ManualQueue queue(100);
    std::vector<std::pair<std::string, double>> fired;
    for (const auto& timer : timers)
        queue.after(timer.delay, [&, name = std::string(timer.name)] { fired.emplace_back(name, queue.now()); });
    queue.advance(3.0);
    const std::vector<std::pair<std::string, double>> expected{
        {"zero", 100.0}, {"a", 101.0}, {"b1", 102.0}, {"b2", 102.0}, {"c", 103.0}};
    EXPECT_EQ(fired, expected);
    EXPECT_DOUBLE_EQ(queue.now(), 103.0);
    ASSERT_TRUE(queue.nextDeadline().has_value());
    EXPECT_DOUBLE_EQ(*queue.nextDeadline(), 110.0);
    queue.advanceTo(110.0);
    EXPECT_EQ(fired.back(), (std::pair<std::string, double>{"late", 110.0}));
    EXPECT_FALSE(queue.nextDeadline().has_value());
}

TEST(ManualQueue, WorkQueuedByATimerRunsAtThatTimersTimeBeforeLaterTimers) {
    ManualQueue queue;
    std::vector<std::pair<std::string, double>> ran;
    queue.after(1.0, [&] {
        ran.emplace_back("timer", queue.now());
        queue.post([&] { ran.emplace_back("posted by timer", queue.now()); });
        queue.after(0.0, [&] { ran.emplace_back("zero timer by timer", queue.now()); });
    });
    queue.after(1.5, [&] { ran.emplace_back("later", queue.now()); });
    // One large step still stops at each deadline. At 1.0 the timer adds a posted job and a zero
    // timer, both due at once, and they run before the clock moves on to 1.5.
    queue.advance(5);
    const std::vector<std::pair<std::string, double>> expected{
        {"timer", 1.0}, {"posted by timer", 1.0}, {"zero timer by timer", 1.0}, {"later", 1.5}};
    EXPECT_EQ(ran, expected);
}

TEST(ManualQueue, RepeatingTimerTicksExactlyOnItsGrid) {
    ManualQueue queue;
    std::vector<double> ticks;
    TimerHandle handle = queue.every(0.1, [&] { ticks.push_back(queue.now()); });
    queue.advance(0.3); // 0.1 * 3 is not 0.3 in binary; the clock counts nanoseconds
    ASSERT_EQ(ticks.size(), 3u);
    // The two steps add up to 1.0, so the tenth tick falls exactly on the target and must be
    // included.
    queue.advance(0.7);
    ASSERT_EQ(ticks.size(), 10u);
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], 0.1 * static_cast<double>(i + 1), 1e-9);
    EXPECT_TRUE(handle.cancel());
    queue.advance(10);
    EXPECT_EQ(ticks.size(), 10u);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(ManualQueue, CancelledTimersAreNotCountedOrWaitedFor) {
    ManualQueue queue;
    TimerHandle early = queue.after(1, [] { FAIL() << "cancelled timer ran"; });
    queue.after(5, [] {});
    EXPECT_EQ(queue.pendingCount(), 2u);
    // Cancelling takes effect on the counts at once: pendingCount drops from 2 to 1, nextDeadline
    // moves from 1.0 to 5.0, and advance returns 1 because a single timer ran.
    early.cancel();
    EXPECT_EQ(queue.pendingCount(), 1u);
    EXPECT_DOUBLE_EQ(*queue.nextDeadline(), 5.0);
    EXPECT_EQ(queue.advance(10), 1u);
}

TEST(ManualQueue, IsCurrentOnlyWhileRunningItsOwnJob) {
    ManualQueue queue;
    ManualQueue other;
    bool insideOwn = false;
    // Starts out true so that the false expected below can only come from the job having run.
    bool otherInside = true;
    bool nestedSeesOther = false;
    bool restored = false;
    queue.post([&] {
        insideOwn = queue.isCurrent();
        otherInside = other.isCurrent();
        // While the inner queue runs its job the outer one must not count as current, even though
        // its own job is still on the stack. Afterwards the outer queue has to be current again,
        // so the marker must be restored, not merely cleared.
        other.post([&] { nestedSeesOther = other.isCurrent() && !queue.isCurrent(); });
        other.runUntilIdle(); // another queue may be driven from inside a job
        restored = queue.isCurrent();
    });
    EXPECT_FALSE(queue.isCurrent());
    queue.runUntilIdle();
    EXPECT_TRUE(insideOwn);
    EXPECT_FALSE(otherInside);
    EXPECT_TRUE(nestedSeesOther);
    EXPECT_TRUE(restored);
}

TEST(ManualQueue, RefusesToBeDrivenFromItsOwnJob) {
    ManualQueue queue;
    int refusals = 0;
    // Each of the three driving calls is made from a job of the same queue and must throw instead
    // of nesting. Catching inside the job lets it go on to the next call, giving 3 refusals.
    queue.post([&] {
        try {
            queue.runUntilIdle();
        } catch (const std::logic_error&) {
            ++refusals;
        }
        try {
            queue.advance(1);
        } catch (const std::logic_error&) {
            ++refusals;
        }
        try {
            queue.runUntil([] { return true; });
        } catch (const std::logic_error&) {
            ++refusals;
        }
    });
    queue.runUntilIdle();
    EXPECT_EQ(refusals, 3);
    // The clock starts at 0, so a target of -1 would move it backwards.
    EXPECT_THROW(queue.advanceTo(-1), std::invalid_argument);
}

TEST(ManualQueue, RunUntilWaitsForJobsPostedByOtherThreads) {
    ManualQueue queue;
    std::atomic<int> count{0};
    std::thread producer([&] {
        for (int i = 0; i < 50; ++i) queue.post([&] { ++count; });
    });
    // The jobs run on this thread while the other one only posts, so the call has to keep waiting
    // when the queue is briefly empty and count is still below 50.
    EXPECT_TRUE(queue.runUntil([&] { return count.load() == 50; }));
    producer.join();
    // The condition never holds, so the 0.01 limit ends the wait and the result is false.
    EXPECT_FALSE(queue.runUntil([] { return false; }, 0.01));
}

TEST(ManualQueue, DestructionDropsQueuedWorkWithoutRunningIt) {
    auto jobGone = Sentinel::flag();
    auto timerGone = Sentinel::flag();
    bool ran = false;
    // Declared outside the block so that the handle outlives the queue and can still be asked
    // about its timer.
    TimerHandle timer;
    {
        ManualQueue queue;
        queue.post([&ran, s = std::make_shared<Sentinel>(jobGone)] { ran = true; });
        timer = queue.after(1, [&ran, s = std::make_shared<Sentinel>(timerGone)] { ran = true; });
        // A job dropped at destruction that posts again is dropped too.
        queue.post([&queue, s = std::shared_ptr<int>(new int(0), [&queue](int* p) {
                        // The deleter runs when the queue destroys this closure, which places the
                        // post in the middle of the queue's own destruction. The queue must still
                        // accept the call at that point.
                        delete p;
                        queue.post([] { FAIL() << "ran during destruction"; });
                    })] {});
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(jobGone->load());
    EXPECT_TRUE(timerGone->load());
    EXPECT_FALSE(timer.isPending());
}

TEST(ManualQueue, PostingThroughARefAfterDestructionDropsTheJob) {
    ExecutorRef ref;
    {
        ManualQueue queue;
        ref = queue.ref();
        EXPECT_TRUE(ref.isAlive());
    }
    auto gone = Sentinel::flag();
    EXPECT_FALSE(ref.isAlive());
    EXPECT_FALSE(ref.isCurrent());
    // The refused closure is destroyed by the time post returns, so whatever it captured is
    // released and the caller has nothing to clean up. The flag checked next shows this.
    EXPECT_FALSE(ref.post([s = std::make_shared<Sentinel>(gone)] {}));
    EXPECT_TRUE(gone->load());
    EXPECT_FALSE(static_cast<bool>(ref.after(1, [] {})));
    EXPECT_FALSE(ExecutorRef().post([] {}));
}

} // namespace
