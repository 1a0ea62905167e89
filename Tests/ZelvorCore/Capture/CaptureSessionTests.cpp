/*
 * Drives a minimal CaptureSession from a coroutine, using only the factory and the base interface.
 * The task makes the engine, starts it, takes a snapshot, invalidates and stops it, all on a
 * manually pumped queue.
 */
#include "ZelvorCore/Engine/CaptureSession.hpp"

#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <gtest/gtest.h>

using namespace zelvor;

namespace {

// The smallest session: what a controller's fake engine looks like.
class ScriptedSession final : public CaptureSession {
public:
    Task<> start() override {
        ++starts;
        co_return;
    }
    Task<> stop() override { co_return; }
    void invalidate() override { invalidated = true; }
    void clear() override {}
    Task<CaptureSnapshot> snapshot(double seconds) override {
        // Echoes the requested length as the end, so the 30 that comes back shows the argument
        // passed through the interface.
        CaptureSnapshot s;
        s.end = seconds;
        co_return s;
    }
    int starts = 0;
    bool invalidated = false;
};

TEST(CaptureSession, IsDrivenFromATaskThroughItsFactory) {
    ManualQueue main;
    std::shared_ptr<ScriptedSession> made;
    CaptureSessionFactory factory = [&](const CaptureConfiguration&, std::optional<std::uint32_t>,
                                        CaptureStatusHandler, CaptureUserStopHandler) {
        // Keeps a second owner outside the task, so the counters can still be read once the task
        // has finished.
        made = std::make_shared<ScriptedSession>();
        return made;
    };
    auto task = spawn(main, [&]() -> Task<double> {
        auto engine = factory(CaptureConfiguration::applicationDefault(), std::nullopt, {}, {});
        co_await engine->start();
        const auto snapshot = co_await engine->snapshot(30);
        engine->invalidate();
        co_await engine->stop();
        co_return snapshot.end;
    });
    // The queue has to be pumped before the result is read.
    main.runUntilIdle();
    EXPECT_EQ(task.result(), 30);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->starts, 1);
    EXPECT_TRUE(made->invalidated);
}

} // namespace
