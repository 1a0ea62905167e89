/*
 * Runs SerialQueue on real threads and checks how it orders jobs, how sync hands back values,
 * exceptions and refusals, and what destruction does to running, queued and timed jobs. State
 * shared between a job and the test thread is either confined to the queue and read after a sync,
 * or atomic. Where an interleaving matters, a job holds itself with eventually until a flag, a
 * pending count or a dead ref shows that the other side has got there, so the outcome does not
 * hang on a fixed pause.
 */
#include "ZelvorPlatform/AsyncTestSupport.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zelvor;
using zelvor::testing::eventually;
using zelvor::testing::EventLog;
using zelvor::testing::Sentinel;

namespace {

struct Failure : std::runtime_error {
    explicit Failure(int code_) : std::runtime_error("failure"), code(code_) {}
    int code;
};

std::string threadName() {
    // Zeroed, so a failed lookup gives an empty name instead of reading unset bytes.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(SerialQueue, RunsOnItsOwnThreadNamedAfterItsLabel) {
    SerialQueue queue("com.zelvornic.capture");
    EXPECT_EQ(queue.label(), "com.zelvornic.capture");
    EXPECT_FALSE(queue.isCurrent());
    // All three values are taken on the queue's thread and travel back through sync, so the checks
    // run on the test thread.
    const auto [name, current, thread] =
        queue.sync([&] { return std::tuple(threadName(), queue.isCurrent(), std::this_thread::get_id()); });
    EXPECT_EQ(name, "com.zelvornic.c"); // the kernel keeps 15 characters
    EXPECT_TRUE(current);
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(SerialQueue, UtilityQueuesYieldToInteractiveWork) {
    SerialQueue utility("test.utility", QueuePriority::utility);
    SerialQueue normal("test.normal");
    errno = 0;
    // Linux keeps a nice value per thread, so asking by gettid gives the calling thread's own
    // value and not that of the whole process.
    const int mine = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    const int normalNice = normal.sync([] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); });
    const int utilityNice = utility.sync([] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); });
    EXPECT_EQ(normalNice, mine);
    // Nice values stop at 19: from 0 the utility queue gets 5, while from 17 the sum 22 is cut to
    // 19.
    EXPECT_EQ(utilityNice, std::min(mine + 5, 19));
}

TEST(SerialQueue, SyncReturnsAfterEarlierJobsAndHandsBackItsResult) {
    SerialQueue queue("test.sync");
    std::vector<int> seen; // confined to the queue
    for (int i = 0; i < 100; ++i) queue.async([&seen, i] { seen.push_back(i); });
    // This job stands behind the hundred posted above, so it sees a full vector, and reading the
    // size on the queue needs no lock.
    const std::size_t count = queue.sync([&] { return seen.size(); });
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(queue.sync([] { return std::string("value"); }), "value");
    auto moved = queue.sync([] { return std::make_unique<int>(7); });
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, 7);
    int target = 0;
    // The explicit int& return type matters: without it the lambda would return a copy and there
    // would be no address to compare.
    int& ref = queue.sync([&]() -> int& { return target; });
    EXPECT_EQ(&ref, &target);
    bool ran = false;
    queue.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(SerialQueue, SyncRethrowsTheJobsExceptionAndTheQueueGoesOn) {
    SerialQueue queue("test.rethrow");
    try {
        queue.sync([]() -> int { throw Failure(42); });
        FAIL() << "no exception";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code, 42);
    }
    // An int has no std::exception base, so this passes only if the exception is carried over
    // whatever its type.
    EXPECT_THROW(queue.sync([] { throw 5; }), int);
    EXPECT_EQ(queue.sync([] { return 1; }), 1);
}

TEST(SerialQueue, SyncFromTheQueueItselfIsRefusedInsteadOfDeadlocking) {
    SerialQueue queue("test.self");
    std::atomic<bool> refused{false};
    queue.sync([&] {
        try {
            // This job would stand behind the one now running, which in turn would wait for it.
            // The refusal is caught inside the outer job, so the outer sync returns normally.
            queue.sync([] {});
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused.load());
    EXPECT_EQ(queue.sync([] { return 2; }), 2);
}

TEST(SerialQueue, SyncThatWouldCloseACycleOfWaitingQueuesIsRefused) {
    for (const std::size_t length : {2u, 3u, 4u}) {
        SCOPED_TRACE(length);
        std::vector<std::unique_ptr<SerialQueue>> queues;
        for (std::size_t i = 0; i < length; ++i)
            queues.push_back(std::make_unique<SerialQueue>("test.cycle" + std::to_string(i)));
        // Queue 0 waits on 1, 1 on 2, ... and the last one tries to wait on 0.
        std::function<void(std::size_t)> hop = [&](std::size_t i) {
            // With length 3, hop(0) syncs on queue 1, hop(1) on queue 2, and hop(2) wraps round to
            // queue 0, which is still blocked in the first sync. That last sync throws, and each
            // sync on the way back rethrows it to the test.
            const std::size_t next = (i + 1) % length;
            queues[next]->sync([&, next] {
                // Ends the recursion should the closing sync be accepted, so that a failure shows
                // as a missing exception and not as endless hopping.
                if (next == 0) return;
                hop(next);
            });
        };
        EXPECT_THROW(queues[0]->sync([&] { hop(0); }), std::logic_error);
        for (auto& queue : queues) EXPECT_EQ(queue->sync([] { return 3; }), 3); // none is stuck
    }
}

TEST(SerialQueue, NestedSyncWithoutACycleIsAllowed) {
    SerialQueue outer("test.outer");
    SerialQueue inner("test.inner");
    // The inner queue waits on nobody, so this wait closes no cycle: it returns 4 and the outer
    // job adds 1.
    const int value = outer.sync([&] { return inner.sync([] { return 4; }) + 1; });
    EXPECT_EQ(value, 5);
    // Right after, the inner queue may wait on the outer one: the earlier wait has ended.
    EXPECT_EQ(inner.sync([&] { return outer.sync([] { return 6; }); }), 6);
}

TEST(SerialQueue, KeepsEachProducersOrderUnderConcurrentPosting) {
    SerialQueue queue("test.producers");
    constexpr int kProducers = 8;
    constexpr int kJobs = 500;
    std::vector<std::vector<int>> seen(kProducers);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            // Each producer fills its own list, but the push itself runs on the queue, so the
            // vectors need no lock.
            for (int i = 0; i < kJobs; ++i)
                queue.post([&seen, p, i] { seen[static_cast<std::size_t>(p)].push_back(i); });
        });
    for (auto& producer : producers) producer.join();
    // After the joins all 4000 jobs are posted. This empty job runs behind them, which makes the
    // lists complete and readable here.
    queue.sync([] {});
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kJobs));
        for (int i = 0; i < kJobs; ++i) EXPECT_EQ(list[static_cast<std::size_t>(i)], i);
    }
}

TEST(SerialQueue, DestroyedFromItsOwnJobDropsWhatIsQueuedAndWakesAWaitingSync) {
    auto queue = std::make_unique<SerialQueue>("test.selfdestroy");
    ExecutorRef ref = queue->ref();
    EventLog log;
    auto jobGone = Sentinel::flag();
    auto timerGone = Sentinel::flag();
    std::atomic<bool> release{false};
    queue->post([&] {
        ASSERT_TRUE(eventually([&] { return release.load(); }));
        // The three are the queued job, the timer and the sync's job; the job that is running does
        // not count.
        ASSERT_TRUE(eventually([&] { return queue->pendingCount() == 3; })); // the sync's job is queued
        queue.reset(); // from its own thread: the job ends, then the thread winds down
        log.add("destroyer finished");
    });
    queue->post([&, s = std::make_shared<Sentinel>(jobGone)] { log.add("queued job ran"); });
    queue->after(3600, [&, s = std::make_shared<Sentinel>(timerGone)] { log.add("timer ran"); });
    std::atomic<bool> stopped{false};
    // The waiter goes through a raw pointer because the unique_ptr itself is reset on the queue's
    // thread.
    SerialQueue* raw = queue.get();
    std::thread waiter([&] {
        try {
            raw->sync([&] { log.add("sync job ran"); });
        } catch (const ExecutorStoppedError&) {
            stopped = true;
        }
    });
    // Set after the last use of the unique_ptr on this thread, since the job is now free to reset
    // it.
    release = true;
    waiter.join();
    EXPECT_TRUE(stopped.load());
    // Polled because the captures are dropped on the queue's side, which may still be winding down
    // when the waiter returns.
    ASSERT_TRUE(eventually([&] { return jobGone->load() && timerGone->load(); }));
    EXPECT_EQ(log.events(), std::vector<std::string>{"destroyer finished"});
    EXPECT_FALSE(ref.isAlive());
}

TEST(SerialQueue, DestructionWaitsForTheRunningJobAndDropsTimers) {
    auto timerGone = Sentinel::flag();
    std::atomic<bool> finished{false};
    std::atomic<bool> timerRan{false};
    {
        SerialQueue queue("test.destroy");
        ExecutorRef ref = queue.ref();
        std::atomic<bool> started{false};
        queue.post([&, ref] {
            started = true;
            // Holds on until the destructor has begun (it first detaches every ref).
            eventually([&] { return !ref.isAlive(); });
            finished = true;
        });
        queue.after(3600, [&, s = std::make_shared<Sentinel>(timerGone)] { timerRan = true; });
        // The job must be running before the scope ends, or the destructor could drop it as merely
        // queued.
        ASSERT_TRUE(eventually([&] { return started.load(); }));
    }
    // Checked without waiting: the destructor has returned, so the job must have ended already.
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(timerGone->load());
    EXPECT_FALSE(timerRan.load());
}

} // namespace
