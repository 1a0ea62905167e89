/*
 * Settles promises by value, by exception and by dropping them, and checks what the awaiting tasks
 * see. The usual path is to spawn a coroutine on a ManualQueue, drain the queue so that it reaches
 * its co_await, settle the promise, and drain again so that it continues. That second drain
 * matters because settling does not resume the coroutine inline. Other cases use no coroutine and
 * read or block on the task directly, and the last one passes work between two queues.
 */
#include "ZelvorPlatform/AsyncTestSupport.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace zelvor;

namespace {

using Log = std::vector<std::string>;

struct Failure : std::runtime_error {
    Failure() : std::runtime_error("encoder failed") {}
};

TEST(Promise, FulfilledOnceFromAnotherThreadResumesTheTaskOnItsOwnExecutor) {
    ManualQueue queue;
    Promise<std::string> promise;
    Log log;
    auto task = spawn(queue, [&, done = promise.task()]() -> Task<> {
        const std::string value = co_await done;
        log.push_back(value + " on queue: " + std::to_string(queue.isCurrent()));
    });
    // Brings the coroutine to its co_await first, so the producer settles a task that is already
    // being waited on.
    queue.runUntilIdle();
    std::thread producer([&] {
        // The first settlement wins. Later attempts return false and leave the value at "frame".
        EXPECT_TRUE(promise.resolve("frame"));
        EXPECT_FALSE(promise.resolve("again"));
        EXPECT_FALSE(promise.reject(Failure()));
    });
    producer.join();
    EXPECT_TRUE(log.empty()); // not resumed inline on the producer's thread
    EXPECT_TRUE(promise.isSettled());
    queue.runUntilIdle();
    EXPECT_EQ(log, Log{"frame on queue: 1"});
    EXPECT_EQ(promise.task().result(), "frame");
}

TEST(Promise, ARejectionReachesEveryAwaiter) {
    ManualQueue queue;
    Promise<> promise;
    int failures = 0;
    std::vector<Task<>> awaiters;
    for (int i = 0; i < 3; ++i)
        awaiters.push_back(spawn(queue, [&, done = promise.task()]() -> Task<> {
            try {
                co_await done;
            } catch (const Failure&) {
                ++failures;
            }
        }));
    // All three tasks have to be waiting before the rejection. Each then gets the exception from
    // its own co_await, so failures reaches 3.
    queue.runUntilIdle();
    promise.reject(std::make_exception_ptr(Failure()));
    EXPECT_FALSE(promise.resolve());
    queue.runUntilIdle();
    EXPECT_EQ(failures, 3);
}

TEST(Promise, DroppedUnfulfilledItAbandonsItsTask) {
    ManualQueue queue;
    // The optional lets the test destroy this handle at a chosen moment while the copy lives on.
    std::optional<Promise<int>> promise(std::in_place);
    Promise<int> copy = *promise;
    Log log;
    auto task = spawn(queue, [&, done = promise->task()]() -> Task<> {
        try {
            co_await done;
        } catch (const AbandonedTaskError&) {
            log.push_back("abandoned");
        }
    });
    queue.runUntilIdle();
    promise.reset();
    queue.runUntilIdle();
    EXPECT_TRUE(log.empty()); // a copy still holds it
    // Overwriting the copy releases the last handle that could settle the task. The coroutine's
    // done is a task, not a promise, so it does not keep the promise alive.
    copy = Promise<int>();
    queue.runUntilIdle();
    EXPECT_EQ(log, Log{"abandoned"});
}

TEST(Promise, WithContinuationBridgesACallbackThatAnswersAtOnceOrThrows) {
    ManualQueue queue;
    Log log;
    auto task = spawn(queue, [&]() -> Task<int> {
        const int immediate = co_await withContinuation<int>([](Promise<int> done) { done.resolve(5); });
        log.push_back("immediate " + std::to_string(immediate));
        try {
            // The callback throws with its promise still unsettled. The awaiting task must see
            // Failure itself, not the AbandonedTaskError that a dropped promise would otherwise
            // cause.
            co_await withContinuation<int>([](Promise<int>) { throw Failure(); });
        } catch (const Failure&) {
            log.push_back("start threw");
        }
        co_return immediate;
    });
    queue.runUntilIdle();
    EXPECT_EQ(log, (Log{"immediate 5", "start threw"}));
    EXPECT_EQ(task.result(), 5);
}

TEST(Promise, TheProducerSeesTheConsumerCancel) {
    Promise<int> promise;
    Task<int> task = promise.task();
    EXPECT_FALSE(promise.isCancelled());
    task.cancel();
    EXPECT_TRUE(promise.isCancelled());
    promise.reject(CancellationError());
    EXPECT_THROW(task.result(), CancellationError);
}

TEST(Promise, PlainCodeCanBlockOnItsTask) {
    Promise<int> promise;
    Task<int> task = promise.task();
    EXPECT_THROW(task.result(), std::logic_error); // not settled yet
    EXPECT_FALSE(task.waitFor(0.001));
    // The thread holds its own copy of the promise, so it does not depend on the local one.
    std::thread producer([promise] { promise.resolve(11); });
    task.wait();
    producer.join();
    EXPECT_EQ(task.result(), 11);
    EXPECT_TRUE(task.waitFor(0));
    // A default-constructed task has nothing that could settle it, so wait throws instead of
    // blocking forever.
    EXPECT_THROW(Task<int>().wait(), std::logic_error);
}

} // namespace

namespace {

TEST(RunOn, RunsTheJobOnTheOtherExecutorAndSettlesWithItsOutcome) {
    ManualQueue main;
    ManualQueue worker;
    std::vector<std::string> where;
    auto task = spawn(main, [&]() -> Task<int> {
        const Task<int> value = runOn(worker, [&] {
            where.push_back(worker.isCurrent() ? "worker" : "elsewhere");
            return 42;
        });
        const int answer = co_await value;
        const Task<> failing = runOn(worker, [] { throw std::runtime_error("no"); });
        try {
            co_await failing;
        } catch (const std::runtime_error& e) {
            where.push_back(e.what());
        }
        co_return answer;
    });
    // Each queue only progresses when driven, so they take turns: the worker produces 42, main
    // resumes and sends the failing job, the worker throws, main catches it and returns. The limit
    // of 10 rounds turns a lost wake-up into a failed assertion instead of an endless loop.
    for (int i = 0; i < 10 && !task.isSettled(); ++i) {
        main.runUntilIdle();
        worker.runUntilIdle();
    }
    ASSERT_TRUE(task.isSettled());
    EXPECT_EQ(task.result(), 42);
    EXPECT_EQ(where, (std::vector<std::string>{"worker", "no"}));
}

} // namespace
