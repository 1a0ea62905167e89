/*
 * Puts an export operation through its phases on a hand-driven queue with virtual time, so a
 * sixty-second deadline takes no real waiting. The fixture's callbacks append to one shared list
 * of events, and the tests compare that list to check what happened and in which order. The
 * writer's finish callback is held back, which lets a test fire it before the deadline, after it,
 * or once the operation is gone. Calls to the operation go through posted jobs, because it throws
 * when used off its queue.
 */
#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorCore/Saving/ExportOperation.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zelvor;

namespace {

// Compared word for word with the answer, so a change to the operation's sentence has to be made
// here too.
constexpr const char* kTimedOut = "Movie export timed out. The draft was removed; try capturing again.";

// A null result means success. A failure has to be rethrown to reach its message, and one not
// derived from std::exception would escape from here.
std::string describe(const ExportOperation::Result& result) {
    if (!result) return "success";
    try {
        std::rethrow_exception(result);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// One operation on virtual time, recording what it did in order.
class ExportOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A test may call SetUp again for a fresh operation; the queue's clock then runs on from
        // where it was. The callbacks outlive this job, but they reach the events through the
        // fixture and use no local by reference.
        onQueue([&] {
            operation = ExportOperation::make(
                queue, 60, &ExportOperation::scheduleDeadline, [&] { events.push_back("cancel writing"); },
                [&](ExportOperation::Result result) { events.push_back("answer: " + describe(result)); });
        });
    }

    // Returns after the job has run, so a job may capture the caller's locals by reference.
    template <class F>
    void onQueue(F&& fn) {
        queue.post(std::forward<F>(fn));
        queue.runUntilIdle();
    }

    // Finalizes and keeps the writer's "finished" callback for the test to fire.
    void finalize(ExportOperation::Result result = nullptr) {
        // Captured by copy at both levels, since the read callback may run long after this
        // function has returned.
        onQueue([&, result] {
            operation->finalize(
                [&](ExportOperation::Action finished) {
                    events.push_back("finish writing");
                    writerFinished = std::move(finished);
                },
                [&, result] {
                    events.push_back("read result");
                    return result;
                });
        });
    }

    // Starts away from zero, so a delay mistaken for an absolute time would show: 60 s from here
    // is due at 1060. Declared first, the queue is destroyed last, after the operation that uses
    // it.
    ManualQueue queue{1000};
    std::shared_ptr<ExportOperation> operation;
    std::vector<std::string> events;
    ExportOperation::Action writerFinished;
};

} // namespace

TEST_F(ExportOperationTest, StartsFeedingAndTimesOutAfterSixtySeconds) {
    EXPECT_EQ(operation->phase(), ExportOperation::Phase::feeding);
    // One millisecond short of the deadline; the next step of 0.001 lands on it.
    queue.advance(59.999);
    EXPECT_TRUE(events.empty());
    queue.advance(0.001);
    EXPECT_EQ(operation->phase(), ExportOperation::Phase::finished);
    // The writer is stopped before the caller hears, so the caller's cleanup
    // never races a writer that is still at work.
    EXPECT_EQ(events, (std::vector<std::string>{"cancel writing", std::string("answer: ") + kTimedOut}));
    queue.advance(600);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(ExportOperationTest, TheFinishReportBeforeTheDeadlineAnswersOnce) {
    finalize();
    EXPECT_EQ(operation->phase(), ExportOperation::Phase::finalizing);
    queue.advance(30);
    ASSERT_TRUE(writerFinished);
    writerFinished();
    EXPECT_EQ(events, (std::vector<std::string>{"finish writing"})) << "the report waits for the queue";
    queue.runUntilIdle();
    // 30 s had passed already, so this reaches 90 s, beyond the deadline, and would expose a
    // second answer.
    queue.advance(60);
    EXPECT_EQ(events, (std::vector<std::string>{"finish writing", "read result", "answer: success"}));
    EXPECT_EQ(operation->phase(), ExportOperation::Phase::finished);
}

TEST_F(ExportOperationTest, TheDeadlineBeforeTheFinishReportAnswersOnce) {
    finalize();
    queue.advance(60);
    ASSERT_TRUE(writerFinished);
    writerFinished();
    queue.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"finish writing", "cancel writing",
                                                std::string("answer: ") + kTimedOut}))
        << "the late report is ignored, its result never read";
}

TEST_F(ExportOperationTest, AReportArrivingAfterTheOperationIsGoneIsDropped) {
    finalize();
    // Drops the fixture's reference. If the held report or the deadline timer kept the operation
    // alive, events would still appear below.
    onQueue([&] { operation.reset(); });
    writerFinished();
    queue.runUntilIdle();
    queue.advance(120);
    EXPECT_EQ(events, (std::vector<std::string>{"finish writing"}));
}

TEST_F(ExportOperationTest, ResolvesOnlyOnce) {
    struct Case {
        const char* name;
        bool cancelWriter;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"failure abandoning the writer", true, {"cancel writing", "answer: Cannot write a video frame."}},
        {"failure keeping the writer", false, {"answer: Cannot write a video frame."}},
    };
    // Each case makes three attempts in a single job, and the first one wins. The later two differ
    // in result and in the cancel flag, so either would leave a visible event.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        SetUp();
        onQueue([&] {
            operation->resolve(std::make_exception_ptr(CaptureError::unavailable("Cannot write a video frame.")),
                               c.cancelWriter);
            operation->resolve(nullptr, true);
            operation->resolve(std::make_exception_ptr(CaptureError::unavailable("Movie export failed.")), false);
        });
        queue.advance(120);
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(ExportOperationTest, FinalizesOnlyWhileFeeding) {
    finalize();
    finalize(); // a second finalize while finalizing starts nothing
    EXPECT_EQ(events, (std::vector<std::string>{"finish writing"}));

    events.clear();
    SetUp();
    // Ends the operation straight from feeding, without passing through finalizing.
    onQueue([&] { operation->resolve(nullptr, false); });
    finalize();
    EXPECT_EQ(events, (std::vector<std::string>{"answer: success"})) << "a finished operation starts nothing";
}

TEST_F(ExportOperationTest, TheWriterResultIsReadWhenTheReportArrives) {
    finalize(std::make_exception_ptr(CaptureError::unavailable("Movie export failed.")));
    writerFinished();
    queue.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"finish writing", "read result", "answer: Movie export failed."}))
        << "an unsuccessful finish report does not abandon the writer";
}

TEST(ExportOperationQueue, IsUsedOnlyOnItsQueue) {
    ManualQueue queue;
    EXPECT_THROW(ExportOperation::make(queue, 60, &ExportOperation::scheduleDeadline, [] {}, [](auto) {}),
                 std::logic_error);
    std::shared_ptr<ExportOperation> operation;
    queue.post([&] {
        operation = ExportOperation::make(queue, 60, &ExportOperation::scheduleDeadline, [] {}, [](auto) {});
    });
    queue.runUntilIdle();
    ASSERT_TRUE(operation);
    EXPECT_THROW(operation->resolve(nullptr, false), std::logic_error);
}

// Both deadlines are set at 5 for 2.5 s later, so they are due at 7.5. The second is disarmed at
// 6. The long advance then runs to 106, yet the first job must read 7.5 as its own time.
TEST(ExportOperationDeadline, FiresOnceAtItsTimeUnlessDisarmed) {
    ManualQueue queue{5};
    int fired = 0;
    double firedAt = 0;
    ExportOperation::Action disarm;
    ExportOperation::Action disarmSecond;
    int secondFired = 0;
    queue.post([&] {
        disarm = ExportOperation::scheduleDeadline(queue, 2.5, [&] {
            ++fired;
            firedAt = queue.now();
        });
        disarmSecond = ExportOperation::scheduleDeadline(queue, 2.5, [&] { ++secondFired; });
    });
    queue.runUntilIdle();
    queue.advance(1);
    disarmSecond();
    queue.advance(100);
    EXPECT_EQ(fired, 1);
    EXPECT_DOUBLE_EQ(firedAt, 7.5);
    EXPECT_EQ(secondFired, 0);
    disarm(); // after it fired: harmless
}
