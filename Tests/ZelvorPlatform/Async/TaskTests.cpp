// Tasks on virtual time: every interleaving below is exact.
#include "ZelvorPlatform/AsyncTestSupport.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace zelvor;
using zelvor::testing::Sentinel;

namespace {

struct Failure : std::runtime_error {
    explicit Failure(int code_) : std::runtime_error("failure " + std::to_string(code_)), code(code_) {}
    int code;
};

using Log = std::vector<std::string>;

// Can be called only from inside a task. The tests use it both for that refusal and as a child.
Task<int> answer() { co_return 42; }

Task<int> failing(int code) {
    throw Failure(code);
    // Never reached, but its co_return makes this a coroutine. Without it the exception would
    // leave the call itself and not be kept in the task.
    co_return 0;
}

// The log is taken by reference and must outlive the sleep, while the name is a copy that lives in
// the frame.
Task<> sleepThenLog(Log& log, std::string name, double seconds) {
    co_await sleepFor(seconds);
    log.push_back(name);
}

TEST(Task, StartsInAPostedJobNeverInline) {
    ManualQueue queue;
    Log log;
    Task<int> task = spawn(queue, [&]() -> Task<int> {
        log.push_back("body on queue: " + std::to_string(queue.isCurrent()));
        co_return 7;
    });
    log.push_back("after spawn");
    // Nothing has run the queue yet, so the body cannot have started.
    EXPECT_FALSE(task.isSettled());
    queue.runUntilIdle();
    EXPECT_EQ(log, (Log{"after spawn", "body on queue: 1"}));
    ASSERT_TRUE(task.isSettled());
    EXPECT_EQ(task.result(), 7);
}

TEST(Task, SpawnedFromItsOwnExecutorStillStartsAfterTheCallerGoesOn) {
    ManualQueue queue;
    Log log;
    queue.post([&] {
        // The handle is dropped at once and the task still runs. Its start is a new job, so the
        // current one finishes first.
        spawn(queue, [&]() -> Task<> {
            log.push_back("task");
            co_return;
        });
        log.push_back("spawner continues");
    });
    queue.runUntilIdle();
    EXPECT_EQ(log, (Log{"spawner continues", "task"}));
}

TEST(Task, ACoroutineCalledOutsideAnyTaskIsRefused) {
    // The call itself throws. No task comes back that could carry the error.
    EXPECT_THROW(answer(), std::logic_error);
    ManualQueue queue;
    bool refused = false;
    queue.post([&] { // a plain job is not a task either
        try {
            answer();
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    queue.runUntilIdle();
    EXPECT_TRUE(refused);
}

TEST(Task, TasksStartInTheOrderTheyWereSpawnedAndInterleaveAtEveryAwait) {
    ManualQueue queue;
    Log log;
    auto a = spawn(queue, [&]() -> Task<> {
        log.push_back("a1");
        co_await sleepFor(1);
        log.push_back("a2@" + std::to_string(queue.now()));
    });
    auto b = spawn(queue, [&]() -> Task<> {
        log.push_back("b1");
        co_await sleepFor(0.5);
        log.push_back("b2@" + std::to_string(queue.now()));
        co_await sleepFor(1);
        log.push_back("b3@" + std::to_string(queue.now()));
    });
    auto c = spawn(queue, [&]() -> Task<> {
        log.push_back("c1");
        co_await a; // resumes after a, in a job of its own
        log.push_back("c2");
    });
    queue.runUntilIdle();
    EXPECT_EQ(log, (Log{"a1", "b1", "c1"}));
    // The clock goes to 0.5, where only b is due. Its second sleep counts from there and ends at
    // 1.5.
    queue.advance(0.5);
    EXPECT_EQ(log.back(), "b2@0.500000");
    // At 1.0 a wakes and finishes, which posts c's resumption. The same advance runs that job too,
    // so c2 follows without another step.
    queue.advance(0.5);
    EXPECT_EQ(log, (Log{"a1", "b1", "c1", "b2@0.500000", "a2@1.000000", "c2"}));
    queue.advance(1);
    EXPECT_EQ(log.back(), "b3@1.500000");
    EXPECT_TRUE(a.isSettled() && b.isSettled() && c.isSettled());
}

TEST(Task, ASleepWaitsExactlyItsTimeOnTheExecutorsClock) {
    const double delays[] = {1, 15, 30, 60, 60};
    ManualQueue queue;
    std::vector<double> wokeAt;
    auto task = spawn(queue, [&]() -> Task<> {
        for (double delay : delays) {
            co_await sleepFor(delay);
            wokeAt.push_back(queue.now());
        }
    });
    queue.runUntilIdle();
    // Just short of the first deadline, to catch a sleep that ends early.
    queue.advance(0.999);
    EXPECT_TRUE(wokeAt.empty());
    queue.advance(0.001);
    EXPECT_EQ(wokeAt, std::vector<double>{1});
    // One advance crosses the four remaining deadlines. The clock stands at each of them as the
    // task wakes, which gives 1+15=16, then 46, 106 and 166, and not the final time.
    queue.advance(500);
    EXPECT_EQ(wokeAt, (std::vector<double>{1, 16, 46, 106, 166}));
    EXPECT_TRUE(task.isSettled());
}

TEST(Task, CancellationWakesASleepAtOnceAndEveryLaterSleepThrows) {
    ManualQueue queue;
    Log log;
    auto task = spawn(queue, [&]() -> Task<> {
        try {
            co_await sleepFor(60);
            log.push_back("slept");
        } catch (const CancellationError&) {
            log.push_back("woken at " + std::to_string(queue.now()));
        }
        // Catching the exception does not clear the flag; the task stays cancelled for the rest of
        // its life.
        EXPECT_TRUE(isCancelled());
        try {
            co_await sleepFor(0);
        } catch (const CancellationError&) {
            log.push_back("second sleep refused");
        }
        // Throws here with no handler around it, so CancellationError becomes the result of the
        // task.
        checkCancellation();
        log.push_back("not reached");
    });
    queue.runUntilIdle();
    queue.advance(5);
    // Posts the resumption but does not run the task inline, so the log changes only once the
    // queue runs.
    task.cancel();
    EXPECT_TRUE(task.isCancelled());
    EXPECT_EQ(queue.pendingCount(), 1u); // the resumption only: the sleep's timer is gone
    queue.runUntilIdle();
    EXPECT_EQ(log, (Log{"woken at 5.000000", "second sleep refused"}));
    EXPECT_THROW(task.result(), CancellationError);
    // The wake-up came through a posted job, so the clock never moved towards the deadline at 60.
    EXPECT_DOUBLE_EQ(queue.now(), 5.0);
}

TEST(Task, CancelledBeforeItStartsTheBodyStillRunsAndSeesTheFlag) {
    ManualQueue queue;
    Log log;
    auto task = spawn(queue, [&]() -> Task<int> {
        log.push_back(isCancelled() ? "saw cancellation" : "missed it");
        // Throws at once because the flag is already set, so the value after it is never returned.
        co_await sleepFor(1);
        co_return 1;
    });
    // The start job stays in the queue. A body therefore gets its chance to see the flag and clean
    // up.
    task.cancel();
    queue.runUntilIdle();
    EXPECT_EQ(log, Log{"saw cancellation"});
    EXPECT_THROW(task.result(), CancellationError);
    EXPECT_FALSE(queue.nextDeadline().has_value()); // no timer was ever set
}

TEST(Task, CancellingAFinishedTaskChangesNothing) {
    ManualQueue queue;
    // The lambda is no coroutine itself. It is called once the task has started, which is why
    // answer may be called in it.
    auto task = spawn(queue, [] { return answer(); });
    queue.runUntilIdle();
    task.cancel();
    EXPECT_EQ(task.result(), 42);
    // The flag records the request even though it came too late to touch the result.
    EXPECT_TRUE(task.isCancelled());
}

TEST(Task, OutsideATaskThereIsNothingToCancel) {
    EXPECT_FALSE(isCancelled());
    EXPECT_NO_THROW(checkCancellation());
    EXPECT_FALSE(currentExecutor().isAlive());
    // A null pointer here means that code which may run outside a task has to check before using
    // it.
    EXPECT_EQ(currentCancellation(), nullptr);
}

TEST(Task, OutsideWorkHearsOfTheCancellationOfTheTaskThatWaitsForIt) {
    ManualQueue queue;
    Promise<int> outside;
    bool heard = false;
    auto task = spawn(queue, [&]() -> Task<int> {
        // Held in a local so that it stays in the frame for as long as the task waits.
        const auto registration = currentCancellation()->onCancel([&] { heard = true; });
        // Awaiting a promise is not cut short by a cancel, unlike a sleep. It is up to the outside
        // work to react and to settle the promise.
        co_return co_await outside.task();
    });
    queue.runUntilIdle();
    EXPECT_FALSE(heard);
    task.cancel();
    // True before the queue has run again, so the callback is called from within cancel.
    EXPECT_TRUE(heard);
    outside.resolve(1);
    queue.runUntilIdle();
    // The task was cancelled but still returns 1, because nothing in it threw after the cancel.
    EXPECT_EQ(task.result(), 1);
}

TEST(Task, EveryAwaiterOfAFinishedTaskGetsItsValueOrItsException) {
    ManualQueue queue;
    auto good = spawn(queue, []() -> Task<std::string> { co_return std::string("shared value"); });
    auto bad = spawn(queue, [] { return failing(9); });
    queue.runUntilIdle();
    ASSERT_TRUE(good.isSettled() && bad.isSettled());
    Log log;
    std::vector<Task<>> awaiters;
    for (int i = 0; i < 4; ++i)
        awaiters.push_back(spawn(queue, [&, good, bad, i]() -> Task<> {
            // Both tasks have settled before this starts. The value is awaited four times and read
            // once more below, so no awaiter may take it away from the others.
            const std::string value = co_await good;
            try {
                co_await bad;
            } catch (const Failure& failure) {
                log.push_back(std::to_string(i) + ":" + value + ":" + std::to_string(failure.code));
            }
        }));
    queue.runUntilIdle();
    EXPECT_EQ(log, (Log{"0:shared value:9", "1:shared value:9", "2:shared value:9", "3:shared value:9"}));
    EXPECT_EQ(good.result(), "shared value");
    EXPECT_THROW(bad.result(), Failure);
    EXPECT_THROW(bad.result(), Failure); // as often as asked
}

TEST(Task, ManyAwaitersOfAPendingTaskAllResumeInTheOrderTheyBeganWaiting) {
    ManualQueue queue;
    Promise<int> gate;
    auto source = spawn(queue, [gate]() -> Task<int> { co_return co_await gate.task() * 2; });
    Log log;
    std::vector<Task<>> awaiters;
    for (int i = 0; i < 5; ++i)
        awaiters.push_back(spawn(queue, [&, source, i]() -> Task<> {
            const int value = co_await source;
            log.push_back(std::to_string(i) + "=" + std::to_string(value));
        }));
    // Brings the source to the gate and lets the awaiters line up behind it as 0 to 4, the order
    // checked below.
    queue.runUntilIdle();
    EXPECT_TRUE(log.empty());
    gate.resolve(21);
    // Runs two rounds: first the source resumes and turns 21 into 42, then its settling sends the
    // five awaiters on.
    queue.runUntilIdle();
    EXPECT_EQ(log, (Log{"0=42", "1=42", "2=42", "3=42", "4=42"}));
}

TEST(Task, SettledWaitsAndIgnoresAFailure) {
    ManualQueue queue;
    auto bad = spawn(queue, []() -> Task<int> {
        co_await sleepFor(1);
        throw Failure(3);
    });
    Log log;
    auto waiter = spawn(queue, [&, bad]() -> Task<> {
        // Waits as an ordinary await does but does not rethrow, so the Failure stays in the handle
        // for whoever asks for the result.
        co_await bad.settled();
        log.push_back("settled at " + std::to_string(queue.now()));
        // Awaiting an empty handle directly is an error, whereas settled on one completes.
        co_await Task<>().settled(); // nothing to wait for
        log.push_back("empty handle");
    });
    queue.runUntilIdle();
    EXPECT_TRUE(log.empty());
    queue.advance(1);
    EXPECT_EQ(log, (Log{"settled at 1.000000", "empty handle"}));
    EXPECT_NO_THROW(waiter.result());
}

TEST(Task, AwaitingAnEmptyHandleOrItselfIsRefused) {
    ManualQueue queue;
    // The body needs the handle that spawn has yet to return, so it reaches it through shared
    // storage. This works because a task never starts inline: the assignment is done before the
    // body looks.
    auto self = std::make_shared<Task<>>();
    Log log;
    *self = spawn(queue, [&, self]() -> Task<> {
        try {
            co_await Task<int>();
        } catch (const std::logic_error&) {
            log.push_back("empty refused");
        }
        try {
            // A task waiting for its own end could never go on, so the await throws instead of
            // suspending.
            co_await *self;
        } catch (const std::logic_error&) {
            log.push_back("self refused");
        }
    });
    queue.runUntilIdle();
    EXPECT_EQ(log, (Log{"empty refused", "self refused"}));
    // Rethrows whatever left the body, so an unexpected exception fails the test here.
    self->result();
    *self = Task<>(); // breaks the handle's cycle through the capture
}

TEST(Task, ErrorsOfAnyTypeReachTheAwaiter) {
    ManualQueue queue;
    auto task = spawn(queue, []() -> Task<> {
        // An int, to show that an error need not derive from std::exception to be kept and
        // rethrown with its type and value.
        throw 17;
        co_return;
    });
    queue.runUntilIdle();
    try {
        task.result();
        FAIL();
    } catch (int value) {
        EXPECT_EQ(value, 17);
    }
}

TEST(Task, DroppingEveryHandleLetsTheTaskRunToItsEndAndFreeItself) {
    ManualQueue queue;
    Log log;
    auto captureGone = Sentinel::flag();
    auto localGone = Sentinel::flag();
    // The returned handle is discarded, so from here only the queue's start job, and later the
    // sleep, keeps the task going.
    spawn(queue, [&, s = std::make_shared<Sentinel>(captureGone), localGone]() -> Task<> {
        Sentinel local(localGone);
        co_await sleepFor(10);
        log.push_back("finished");
    });
    queue.runUntilIdle();
    // One second before the deadline the frame must still be there, capture included.
    queue.advance(9);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(captureGone->load());
    queue.advance(1);
    EXPECT_EQ(log, Log{"finished"});
    // Two things are checked apart: the callable with its capture, and the local inside the
    // coroutine's frame.
    EXPECT_TRUE(captureGone->load());
    EXPECT_TRUE(localGone->load());
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(Task, AwaitersResumeOnlyAfterTheCoroutineAndItsCapturesAreGone) {
    ManualQueue queue;
    auto gone = Sentinel::flag();
    auto worker = spawn(queue, [s = std::make_shared<Sentinel>(gone)]() -> Task<int> { co_return 1; });
    bool capturesGoneWhenResumed = false;
    auto waiter = spawn(queue, [&, worker]() -> Task<> {
        co_await worker;
        // Read at the moment of resumption, since by the end of the test the flag would be set in
        // either case. An awaiter can thus count on whatever the task held having been released.
        capturesGoneWhenResumed = gone->load();
    });
    queue.runUntilIdle();
    EXPECT_TRUE(capturesGoneWhenResumed);
}

TEST(Task, AwaitingATaskOnAnotherQueueResumesOnTheAwaitersQueue) {
    ManualQueue home;
    ManualQueue away;
    Log log;
    auto remote = spawn(away, [&]() -> Task<int> {
        log.push_back("remote on away: " + std::to_string(away.isCurrent()));
        co_await sleepFor(2);
        co_return 5;
    });
    auto local = spawn(home, [&, remote]() -> Task<int> {
        const int value = co_await remote;
        log.push_back("resumed on home: " + std::to_string(home.isCurrent() && !away.isCurrent()));
        co_return value + 1;
    });
    // Home runs first, so the local task is already waiting when the remote one starts.
    home.runUntilIdle();
    away.runUntilIdle();
    // Finishing on away posts one job to home and runs nothing there, which the checks below pin
    // down.
    away.advance(2);
    EXPECT_TRUE(remote.isSettled());
    EXPECT_FALSE(local.isSettled()); // waits for its own queue to run it
    EXPECT_EQ(log, Log{"remote on away: 1"});
    EXPECT_EQ(home.pendingCount(), 1u);
    home.runUntilIdle();
    EXPECT_EQ(local.result(), 6);
    EXPECT_EQ(log.back(), "resumed on home: 1");
}

TEST(Task, HopMovesTheTaskAndItsSleepsToAnotherExecutor) {
    ManualQueue main;
    // Starting at 1000 keeps the two clocks apart: a sleep wrongly timed by main could not end at
    // 1001.
    ManualQueue engine(1000); // a different clock
    Log log;
    auto task = spawn(main, [&]() -> Task<> {
        co_await engine.hop();
        log.push_back("on engine: " + std::to_string(engine.isCurrent() && currentExecutor() == engine.ref()));
        co_await sleepFor(1); // on the engine's clock
        log.push_back("engine slept until " + std::to_string(engine.now()));
        co_await main.hop();
        log.push_back("back on main: " + std::to_string(main.isCurrent() && currentExecutor() == main.ref()));
    });
    // Main runs the task only as far as the hop; the rest now waits in the engine's queue.
    main.runUntilIdle();
    EXPECT_TRUE(log.empty());
    engine.runUntilIdle();
    engine.advance(1);
    EXPECT_EQ(log, (Log{"on engine: 1", "engine slept until 1001.000000"}));
    main.runUntilIdle();
    EXPECT_EQ(log.back(), "back on main: 1");
    EXPECT_TRUE(task.isSettled());
}

TEST(Task, HopToTheSameExecutorLetsQueuedWorkRunFirst) {
    ManualQueue queue;
    Log log;
    auto task = spawn(queue, [&]() -> Task<> {
        queue.post([&] { log.push_back("queued meanwhile"); });
        // A hop suspends and posts even when the target is the current executor, so the job posted
        // above comes first.
        co_await queue.hop();
        log.push_back("after hop");
    });
    queue.runUntilIdle();
    EXPECT_EQ(log, (Log{"queued meanwhile", "after hop"}));
}

// Children: a coroutine called from inside a task.

Task<int> childSleeps(Log& log, double seconds) {
    // Logs the flag before the sleep, as the sleep would throw in a child that is already
    // cancelled.
    log.push_back(std::string("child starts, cancelled: ") + (isCancelled() ? "yes" : "no"));
    co_await sleepFor(seconds);
    log.push_back("child woke");
    co_return 3;
}

TEST(Task, AChildRunsOnItsParentsExecutorAndHearsItsCancellation) {
    ManualQueue queue;
    Log log;
    auto parent = spawn(queue, [&]() -> Task<int> {
        // The call creates the child and posts its start. The parent keeps the handle and runs on
        // until it awaits.
        Task<int> child = childSleeps(log, 100);
        log.push_back("parent goes on before the child starts");
        try {
            co_return co_await child;
        } catch (const CancellationError&) {
            log.push_back("child cancelled with the parent");
            // Passed on so that the parent itself ends as cancelled; swallowing it here would
            // leave the parent without that result.
            throw;
        }
    });
    queue.runUntilIdle();
    EXPECT_EQ(log, (Log{"parent goes on before the child starts", "child starts, cancelled: no"}));
    // Reaches the child through the parent: its sleep of 100 is woken, and the parent's await then
    // rethrows the child's error.
    parent.cancel();
    queue.runUntilIdle();
    EXPECT_EQ(log.back(), "child cancelled with the parent");
    EXPECT_THROW(parent.result(), CancellationError);
}

TEST(Task, CancellingAChildLeavesItsParentAlone) {
    ManualQueue queue;
    Log log;
    auto parent = spawn(queue, [&]() -> Task<> {
        Task<int> child = childSleeps(log, 100);
        // Comes before the child has started. The child still runs far enough to log its flag,
        // then its sleep throws.
        child.cancel();
        // A plain await would rethrow the child's CancellationError here and end the parent as
        // well.
        co_await child.settled();
        log.push_back(std::string("parent cancelled: ") + (isCancelled() ? "yes" : "no"));
        // Proves that the parent is not cancelled, since otherwise this sleep would throw.
        co_await sleepFor(1);
        log.push_back("parent slept");
    });
    queue.runUntilIdle();
    queue.advance(1);
    EXPECT_EQ(log, (Log{"child starts, cancelled: yes", "parent cancelled: no", "parent slept"}));
}

TEST(Task, AChildOfACancelledTaskStartsCancelledButASpawnedTaskDoesNot) {
    ManualQueue queue;
    Log log;
    // Both handles live outside the parent so that their results can be checked after it has
    // finished.
    Task<int> child;
    Task<> independent;
    auto parent = spawn(queue, [&]() -> Task<> {
        try {
            co_await sleepFor(100);
        } catch (const CancellationError&) {
        }
        // The parent has swallowed its exception but is still cancelled, and a coroutine called
        // now inherits that state.
        child = childSleeps(log, 1);
        // Spawning starts a task with a cancellation state of its own, even when it is done from
        // within a cancelled one.
        independent = spawn(queue, [&]() -> Task<> {
            co_await sleepFor(1);
            log.push_back(std::string("independent cancelled: ") + (isCancelled() ? "yes" : "no"));
        });
        co_await child.settled();
    });
    queue.runUntilIdle();
    parent.cancel();
    queue.runUntilIdle();
    // Needed for the independent task alone: its sleep really waits, while the child's sleep had
    // already thrown.
    queue.advance(1);
    EXPECT_EQ(log, (Log{"child starts, cancelled: yes", "independent cancelled: no"}));
    EXPECT_THROW(child.result(), CancellationError);
    // Neither catching the cancellation nor awaiting settled throws, so a cancelled parent can
    // still end normally.
    EXPECT_NO_THROW(parent.result());
    EXPECT_NO_THROW(independent.result());
}

TEST(Task, ChildErrorsReachTheParentsAwait) {
    ManualQueue queue;
    auto parent = spawn(queue, []() -> Task<int> {
        try {
            co_await failing(4);
        } catch (const Failure& failure) {
            // The child's code 4 arrives intact through the await and leaves as 40.
            co_return failure.code * 10;
        }
        co_return 0;
    });
    queue.runUntilIdle();
    EXPECT_EQ(parent.result(), 40);
}

TEST(Task, AwaitingAFreeCoroutineWithReferencesWorksInsideATask) {
    ManualQueue queue;
    Log log;
    auto parent = spawn(queue, [&]() -> Task<> {
        // The second child is not created until the first has finished, so the two sleeps add up
        // to 2 seconds and do not overlap.
        co_await sleepThenLog(log, "first", 1);
        co_await sleepThenLog(log, "second", 1);
    });
    queue.runUntilIdle();
    queue.advance(1);
    EXPECT_EQ(log, Log{"first"});
    queue.advance(1);
    EXPECT_EQ(log, (Log{"first", "second"}));
    EXPECT_TRUE(parent.isSettled());
}

TEST(Task, ASleepOfNoNumberFailsAtTheAwait) {
    ManualQueue queue;
    // The exception is raised inside the task, so it ends up in the result and does not escape
    // from runUntilIdle.
    auto task = spawn(queue, []() -> Task<> { co_await sleepFor(std::nan("")); });
    queue.runUntilIdle();
    EXPECT_THROW(task.result(), std::invalid_argument);
}

TEST(Task, AZeroSleepLetsWorkAlreadyQueuedRunFirst) {
    ManualQueue queue;
    Log log;
    auto task = spawn(queue, [&]() -> Task<> {
        queue.post([&] { log.push_back("queued before the sleep"); });
        // Even a zero sleep suspends and comes back in a later job, behind what was already
        // queued. No advance of the clock is needed.
        co_await sleepFor(0);
        log.push_back("after the sleep");
    });
    queue.runUntilIdle();
    EXPECT_EQ(log, (Log{"queued before the sleep", "after the sleep"}));
}

} // namespace
