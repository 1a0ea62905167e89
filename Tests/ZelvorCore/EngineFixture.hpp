#pragma once
// An engine on a manual queue with virtual time, a scripted stream or
// screen input session and a scripted encoder.
#include "ZelvorCore/EngineTestSupport.hpp"
#include "ZelvorCore/ShiftedQueue.hpp"

#include "ZelvorCore/Engine/CaptureEngine.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvor::testing {

template <class T>
std::exception_ptr outcomeOf(const Task<T>& task) {
    try {
        task.result();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

class EngineTest : public ::testing::Test {
public:
    static constexpr double kStartTime = 1000;
    static constexpr std::uint32_t kDisplay = 7;
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;

    EngineTest() {
        platform->content.displays = {testDisplay(kDisplay, kWidth, kHeight, true)};
        platform->content.mainDisplayID = kDisplay;
        platform->session->frameWidth = kWidth;
        platform->session->frameHeight = kHeight;
    }

    ~EngineTest() override {
        if (engine) engine->invalidate();
        queue.runUntilIdle();
    }

    CaptureEngine::Options options() {
        CaptureEngine::Options o;
        o.screenAccess = [this] {
            ++accessChecks;
            return screenAccess;
        };
        o.sourceIsAvailable = [this](const CaptureSource&) { return sourceAvailable; };
        o.mediaQueue = mediaQueue;
        o.platform = platform;
        o.encoderFactory = fakeEncoderFactory(encoder);
        o.diagnosticsProbes = quietDiagnosticsProbes();
        o.teardownLogger = Logger(logSink, "recorder-teardown");
        o.onEncoderSubmission = [this](MediaTime time) { submitted.push_back(time); };
        if (outputFailure) o.encoderOutputFailure = outputFailure;
        return o;
    }

    std::shared_ptr<CaptureEngine> makeEngine() {
        engine = CaptureEngine::create(
            configuration, preferredDisplay, [this](const CaptureEngineStatus& status) { statuses.push_back(status); },
            [this](const CaptureFailure& failure) { userStops.push_back(failure); }, options());
        return engine;
    }

    // Starts a new engine and runs the queue until the start has settled; its outcome.
    std::exception_ptr startEngine() {
        if (!engine) makeEngine();
        startTask = spawn(queue, [e = engine]() -> Task<> { co_await e->start(); });
        settle(startTask);
        return startTask.isSettled() ? outcomeOf(startTask) : nullptr;
    }

    void startRecording() {
        const auto error = startEngine();
        ASSERT_TRUE(startTask.isSettled());
        ASSERT_FALSE(error);
    }

    Task<> stopEngine() {
        auto task = spawn(queue, [e = engine]() -> Task<> { co_await e->stop(); });
        settle(task);
        return task;
    }

    // Runs the queue until the task has settled. The screen input source
    // configures its session on a thread of its own, so with that backend the
    // queue waits (in real time) for what that thread posts.
    template <class T>
    void settle(const Task<T>& task) {
        queue.runUntilIdle();
        if (configuration.backend == CaptureBackend::avFoundation)
            queue.runUntil([&] { return task.isSettled(); }, 10);
    }

    // The snapshot's outcome once the queue has run.
    Task<CaptureSnapshot> takeSnapshot(double seconds) {
        auto task = spawn(queue, [e = engine, seconds]() -> Task<CaptureSnapshot> { co_return co_await e->snapshot(seconds); });
        queue.runUntilIdle();
        return task;
    }

    std::shared_ptr<const VideoFrame> picture() {
        if (!frame) frame = VideoFrame::allocate(kWidth, kHeight);
        return frame;
    }

    void deliver(ScreenFrameStatus status, std::optional<double> time = std::nullopt) {
        platform->stream->deliver(ScreenSample{status, time.value_or(queue.now()),
                                               status == ScreenFrameStatus::complete ? picture() : nullptr});
        queue.runUntilIdle();
    }
    void completeFrame() { deliver(ScreenFrameStatus::complete); }
    void idleFrame() { deliver(ScreenFrameStatus::idle); }

    // A changing screen: one complete frame every frame interval.
    void playFrames(double seconds, double interval = 1.0 / 15) {
        for (double t = 0; t + 1e-9 < seconds; t += interval) {
            queue.advance(interval);
            completeFrame();
        }
    }
    // A still screen: one idle sample every frame interval.
    void stayStill(double seconds, double interval = 1.0 / 15) {
        for (double t = 0; t + 1e-9 < seconds; t += interval) {
            queue.advance(interval);
            idleFrame();
        }
    }

    std::vector<CaptureFailure> reportedFailures() const {
        std::vector<CaptureFailure> out;
        for (const auto& s : statuses)
            if (s.failure) out.push_back(*s.failure);
        return out;
    }
    std::vector<std::int64_t> reportedCodes() const {
        std::vector<std::int64_t> out;
        for (const auto& f : reportedFailures()) out.push_back(f.code);
        return out;
    }
    const CaptureEngineStatus& lastStatus() const { return statuses.back(); }
    std::vector<std::string> teardownLines() const { return logSink->messages("recorder-teardown"); }
    // The event names of the teardown lines, in order.
    std::vector<std::string> teardownStages() const {
        std::vector<std::string> out;
        for (const auto& line : teardownLines()) out.push_back(line.substr(6, line.find(' ') - 6));
        return out;
    }

    ManualQueue queue{kStartTime};
    // The same queue on a clock the test can move on its own (skip, offset).
    ShiftedQueue shifted{queue, 0};
    // The engine's queue: `queue` unless a test chooses `shifted`.
    Executor* mediaQueue = &queue;
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<FakeEncoderState> encoder = std::make_shared<FakeEncoderState>();
    std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
    std::function<std::optional<ErrorInfo>(const VideoSampleBuffer&)> outputFailure;
    bool screenAccess = true;
    int accessChecks = 0;
    bool sourceAvailable = true;
    CaptureConfiguration configuration = CaptureConfiguration::applicationDefault();
    std::optional<std::uint32_t> preferredDisplay;
    std::vector<CaptureEngineStatus> statuses;
    std::vector<CaptureFailure> userStops;
    std::vector<MediaTime> submitted;
    std::shared_ptr<CaptureEngine> engine;
    Task<> startTask;
    std::shared_ptr<VideoFrame> frame;
};

} // namespace zelvor::testing
