// Tasks across real threads: hops, awaits and cancellation between serial
// queues and a manual main executor. Assertions are on what happened, never
// on how long it took.
#include "ZelvorPlatform/AsyncTestSupport.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace zelvor;
using zelvor::testing::kPatienceSeconds;

namespace {

TEST(TaskOnSerialQueue, RunsOnTheQueueThreadAndCanBeWaitedFor) {
    SerialQueue queue("test.tasks");
    std::thread::id bodyThread;
    auto task = spawn(queue, [&]() -> Task<int> {
        bodyThread = std::this_thread::get_id();
        // Splits the body in two, so the check below is made in the resumption after a timer and
        // not in the job that started the task.
        co_await sleepFor(0.001);
        co_return queue.isCurrent() ? 1 : 0;
    });
    ASSERT_TRUE(task.waitFor(kPatienceSeconds));
    EXPECT_EQ(task.result(), 1);
    // Reading bodyThread without a lock is fine here because the task that wrote it has settled.
    EXPECT_NE(bodyThread, std::this_thread::get_id());
}

TEST(TaskOnSerialQueue, HopsFromTheMainExecutorToAQueueAndBack) {
    ManualQueue main;
    SerialQueue engine("test.engine");
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::string> log; // touched on one executor at a time
    auto task = spawn(main, [&]() -> Task<int> {
        co_await engine.hop();
        const bool onEngine = std::this_thread::get_id() != mainThread && engine.isCurrent();
        log.push_back("engine thread: " + std::to_string(onEngine));
        const int confined = 21; // work confined to the engine's queue
        // The value 21 lives in the coroutine's frame, so it crosses to the other thread with the
        // task and becomes 42 there.
        co_await main.hop();
        log.push_back("main thread: " + std::to_string(std::this_thread::get_id() == mainThread && main.isCurrent()));
        co_return confined * 2;
    });
    // A manual queue has no thread of its own. This thread has to keep running its jobs, or the
    // hop back to main would never be carried out.
    ASSERT_TRUE(main.runUntil([&] { return task.isSettled(); }));
    EXPECT_EQ(task.result(), 42);
    EXPECT_EQ(log, (std::vector<std::string>{"engine thread: 1", "main thread: 1"}));
}

TEST(TaskOnSerialQueue, AwaitingATaskOnAnotherQueueResumesOnTheAwaitersThread) {
    SerialQueue home("test.home");
    SerialQueue away("test.away");
    // Learned before any task exists, so the task below can compare against it without further
    // synchronisation.
    const auto homeThread = home.sync([] { return std::this_thread::get_id(); });
    auto remote = spawn(away, []() -> Task<std::string> {
        co_await sleepFor(0.001);
        co_return std::string("remote");
    });
    auto local = spawn(home, [&, remote]() -> Task<bool> {
        const std::string value = co_await remote;
        co_return value == "remote" && std::this_thread::get_id() == homeThread;
    });
    ASSERT_TRUE(local.waitFor(kPatienceSeconds));
    EXPECT_TRUE(local.result());
}

TEST(TaskOnSerialQueue, APromiseFulfilledOnAForeignThreadResumesOnTheQueue) {
    SerialQueue queue("test.bridge");
    const auto queueThread = queue.sync([] { return std::this_thread::get_id(); });
    // Kept outside the task so that the test can join the thread after the task has settled.
    std::thread producer;
    auto task = spawn(queue, [&]() -> Task<bool> {
        const int value = co_await withContinuation<int>([&](Promise<int> done) {
            // The thread takes its own copy of the promise, as the callback's parameter is gone
            // once the callback returns. It may resolve before or after the task has suspended,
            // and the result must be the same.
            producer = std::thread([done] { done.resolve(3); });
        });
        co_return value == 3 && std::this_thread::get_id() == queueThread;
    });
    ASSERT_TRUE(task.waitFor(kPatienceSeconds));
    // A std::thread that is still joinable when destroyed ends the process.
    producer.join();
    EXPECT_TRUE(task.result());
}

TEST(TaskOnSerialQueue, CancelFromAnotherThreadWakesARealSleepAtOnce) {
    SerialQueue queue("test.cancel");
    std::atomic<bool> sleeping{false};
    auto task = spawn(queue, [&]() -> Task<> {
        // Set before the sleep begins, so the cancel may also arrive just ahead of it. The outcome
        // is the same, since a sleep in a cancelled task throws as well.
        sleeping = true;
        co_await sleepFor(3600);
    });
    ASSERT_TRUE(zelvor::testing::eventually([&] { return sleeping.load(); }));
    task.cancel();
    ASSERT_TRUE(task.waitFor(kPatienceSeconds)); // far sooner than the hour
    EXPECT_THROW(task.result(), CancellationError);
    EXPECT_EQ(queue.pendingCount(), 0u); // the sleep's timer went with it
}

TEST(TaskOnSerialQueue, BlockingOnATaskInsideAnExecutorsJobIsRefused) {
    SerialQueue queue("test.noblock");
    // Never resolved, so a wait that was let through could not end by itself.
    Promise<> never;
    Task<> pending = never.task();
    const bool refused = queue.sync([&] {
        try {
            // The refusal has to come before blocking. Otherwise this job, and with it the sync
            // around it, would be stuck.
            pending.wait();
        } catch (const std::logic_error&) {
            return true;
        }
        return false;
    });
    EXPECT_TRUE(refused);
    ManualQueue manual;
    bool manualRefused = false;
    // The same rule holds for a manual queue, even though its jobs run on the test's own thread
    // and the wait has a limit.
    manual.post([&] {
        try {
            pending.waitFor(1);
        } catch (const std::logic_error&) {
            manualRefused = true;
        }
    });
    manual.runUntilIdle();
    EXPECT_TRUE(manualRefused);
}

TEST(TaskOnSerialQueue, AQueueDestroyedUnderASleepingTaskAbandonsIt) {
    ManualQueue main;
    std::atomic<bool> sleeping{false};
    Task<> sleeper;
    Task<std::string> watcher;
    {
        SerialQueue queue("test.dying");
        sleeper = spawn(queue, [&]() -> Task<> {
            sleeping = true;
            co_await sleepFor(3600);
        });
        ASSERT_TRUE(zelvor::testing::eventually([&] { return sleeping.load(); }));
        // Takes only the sleeper's handle, by value, so it does not depend on the queue that is
        // about to go.
        watcher = spawn(main, [sleeper]() -> Task<std::string> {
            try {
                co_await sleeper;
            } catch (const AbandonedTaskError&) {
                co_return "abandoned";
            }
            co_return "finished";
        });
        // Gets the watcher to its await while the sleeper is still pending.
        main.runUntilIdle();
    }
    ASSERT_TRUE(sleeper.isSettled());
    EXPECT_THROW(sleeper.result(), AbandonedTaskError);
    // The watcher's resumption was posted to main when the queue died, so main has to be run
    // before there is a result.
    ASSERT_TRUE(main.runUntil([&] { return watcher.isSettled(); }));
    EXPECT_EQ(watcher.result(), "abandoned");
}

TEST(TaskOnSerialQueue, ManyTasksHoppingBetweenQueuesAllFinish) {
    SerialQueue left("test.left");
    SerialQueue right("test.right");
    constexpr int kTasks = 16;
    constexpr int kHops = 200;
    int leftCount = 0; // each counter touched only on its own queue
    int rightCount = 0;
    std::vector<Task<int>> tasks;
    // Tasks start on both sides. An odd one starts on left and hops to left first, so a hop to the
    // current queue is covered too.
    for (int t = 0; t < kTasks; ++t)
        tasks.push_back(spawn(t % 2 ? left : right, [&]() -> Task<int> {
            // Counted in the frame and returned, so wrong placements come back as the task's
            // result and need no shared counter.
            int misplaced = 0;
            for (int hop = 0; hop < kHops; ++hop) {
                co_await left.hop();
                misplaced += left.isCurrent() ? 0 : 1;
                ++leftCount;
                co_await right.hop();
                misplaced += right.isCurrent() ? 0 : 1;
                ++rightCount;
            }
            co_return misplaced;
        }));
    for (auto& task : tasks) {
        ASSERT_TRUE(task.waitFor(kPatienceSeconds));
        EXPECT_EQ(task.result(), 0);
    }
    // Each sum is 16 tasks times 200 hops, 3200. The increments are unlocked, so two of them
    // running at once could lose a count. The read goes through the queue as well.
    EXPECT_EQ(left.sync([&] { return leftCount; }), kTasks * kHops);
    EXPECT_EQ(right.sync([&] { return rightCount; }), kTasks * kHops);
}

TEST(TaskOnSerialQueue, CancellationRacingATimerEitherWakesTheSleepOrLetsItEndNeverBoth) {
    SerialQueue queue("test.race");
    constexpr int kTasks = 300;
    std::atomic<int> slept{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> violations{0};
    std::vector<Task<>> tasks;
    for (int i = 0; i < kTasks; ++i)
        tasks.push_back(spawn(queue, [&]() -> Task<> {
            // A flag carries the outcome out of the handler, because C++ does not allow co_await
            // inside a catch block.
            bool wasCancelled = false;
            try {
                co_await sleepFor(0.0005);
                ++slept;
            } catch (const CancellationError&) {
                wasCancelled = true;
                ++cancelled;
            }
            if (!wasCancelled) co_return;
            try {
                co_await sleepFor(0); // after a cancellation every sleep throws
                ++violations;
            } catch (const CancellationError&) {
            }
        }));
    // The fixed seed repeats the same pattern of yields. The thread timing still varies, which is
    // what spreads the cancels around the timers.
    std::mt19937 random(7);
    for (auto& task : tasks) {
        if (random() % 2) std::this_thread::yield();
        // Some tasks will have finished by now; cancelling those must not add to either count.
        task.cancel();
    }
    for (auto& task : tasks) ASSERT_TRUE(task.waitFor(kPatienceSeconds));
    // Each task counts exactly once: a sleep that both ended and threw would push the sum above
    // 300, and one that did neither would leave its task unsettled.
    EXPECT_EQ(slept.load() + cancelled.load(), kTasks);
    EXPECT_EQ(violations.load(), 0);
}

} // namespace
