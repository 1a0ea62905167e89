// What becomes of tasks whose executor goes away: their frames are destroyed
// at the suspension point, they settle with AbandonedTaskError, and nothing
// leaks (the sanitizer build checks that).
#include "ZelvorPlatform/AsyncTestSupport.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zelvor;
using zelvor::testing::Sentinel;

namespace {

using Log = std::vector<std::string>;

TEST(TaskLifetime, ATaskWaitingToStartIsAbandonedWithItsExecutor) {
    auto captureGone = Sentinel::flag();
    bool ran = false;
    // Declared outside the scope so that the handle outlives the queue and can still be asked for
    // its result.
    Task<int> task;
    {
        ManualQueue queue;
        task = spawn(queue, [&ran, s = std::make_shared<Sentinel>(captureGone)]() -> Task<int> {
            ran = true;
            co_return 1;
        });
    }
    EXPECT_FALSE(ran);
    // The start job was never run. Dropping it with the queue also destroys the callable and what
    // it captured.
    EXPECT_TRUE(captureGone->load());
    ASSERT_TRUE(task.isSettled());
    EXPECT_THROW(task.result(), AbandonedTaskError);
}

TEST(TaskLifetime, ASleepingTaskIsDestroyedWhereItWaitsAndItsAwaiterHearsOfIt) {
    ManualQueue home;
    Log log;
    auto localGone = Sentinel::flag();
    Task<> sleeper;
    Task<> watcher;
    {
        ManualQueue queue;
        sleeper = spawn(queue, [&, localGone]() -> Task<> {
            Sentinel local(localGone);
            co_await sleepFor(10);
            log.push_back("woke");
        });
        // Brings the sleeper to its suspension point with the local already built, so there is
        // something in the frame to destroy.
        queue.runUntilIdle();
        watcher = spawn(home, [&, sleeper]() -> Task<> {
            try {
                co_await sleeper;
            } catch (const AbandonedTaskError&) {
                log.push_back("watcher heard of the abandonment on home: " + std::to_string(home.isCurrent()));
            }
        });
        // The watcher has to be waiting before the queue goes, or it would merely find a task that
        // has already settled.
        home.runUntilIdle();
        EXPECT_FALSE(localGone->load());
    }
    EXPECT_TRUE(localGone->load());
    EXPECT_THROW(sleeper.result(), AbandonedTaskError);
    // Abandonment only posts the watcher's resumption to home. It does not run the watcher inside
    // the queue's destructor.
    EXPECT_FALSE(watcher.isSettled());
    home.runUntilIdle();
    EXPECT_EQ(log, Log{"watcher heard of the abandonment on home: 1"});
}

TEST(TaskLifetime, AChainOfTasksOnADyingQueueIsFreedWhole) {
    auto gone = Sentinel::flag();
    std::vector<Task<int>> tasks;
    {
        ManualQueue queue;
        Promise<int> never;
        tasks.push_back(spawn(queue, [gate = never.task(), s = std::make_shared<Sentinel>(gone)]() -> Task<int> {
            co_return co_await gate;
        }));
        // Each task holds the handle of the one before it, so together with the first they form a
        // chain of six.
        for (int i = 0; i < 5; ++i)
            tasks.push_back(spawn(queue, [previous = tasks.back()]() -> Task<int> {
                co_await sleepFor(1);
                co_return co_await previous + 1;
            }));
        queue.runUntilIdle();
        // Ends the five sleeps, which leaves each of these tasks awaiting its predecessor and the
        // first one awaiting the promise.
        queue.advance(1);
        never.resolve(0); // the first task's resumption is queued when the queue goes
    }
    EXPECT_TRUE(gone->load());
    // None of them gets a value, although the promise was resolved: the first never resumes, so
    // nothing moves along the chain but the abandonment.
    for (const auto& task : tasks) EXPECT_THROW(task.result(), AbandonedTaskError);
}

TEST(TaskLifetime, ATaskAwaitingAPromiseOutlivesItsQueueUntilThePromiseSettles) {
    auto captureGone = Sentinel::flag();
    Promise<int> promise;
    Task<int> task;
    {
        ManualQueue queue;
        task = spawn(queue, [gate = promise.task(), s = std::make_shared<Sentinel>(captureGone)]() -> Task<int> {
            co_return co_await gate;
        });
        // Runs the task up to its await. From here on no job or timer of the queue refers to the
        // frame.
        queue.runUntilIdle();
    }
    // Owned by the promise's waiter list, not by the queue: still there.
    EXPECT_FALSE(captureGone->load());
    EXPECT_FALSE(task.isSettled());
    promise.resolve(1); // its resumption cannot be posted: the frame goes now
    EXPECT_TRUE(captureGone->load());
    EXPECT_THROW(task.result(), AbandonedTaskError);
}

TEST(TaskLifetime, HoppingToAnExecutorThatIsGoneAbandonsTheTask) {
    ManualQueue home;
    ExecutorRef gone;
    {
        ManualQueue queue;
        // The ref may be kept longer than its executor; it then refers to something that is no
        // longer alive.
        gone = queue.ref();
    }
    Log log;
    auto task = spawn(home, [&, gone]() -> Task<> {
        log.push_back("before");
        co_await gone.hop();
        log.push_back("after");
    });
    home.runUntilIdle();
    // The part before the hop ran on home as usual. The task ends at the hop itself and does not
    // fall back to the executor it came from.
    EXPECT_EQ(log, Log{"before"});
    EXPECT_THROW(task.result(), AbandonedTaskError);
    // Spawning on a dead ref does not throw at the call. It gives back a handle that has already
    // settled, so result can be asked for at once.
    EXPECT_THROW(spawn(gone, []() -> Task<> { co_return; }).result(), AbandonedTaskError);
}

} // namespace
