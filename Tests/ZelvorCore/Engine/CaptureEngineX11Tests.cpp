// The engine with its production parts (the X11 screen stream or the x11grab
// session, the H.264 encoder, the display probe, its own capture queue)
// against the test's own Xvfb, while xdotool and xsetroot change the screen.
// Bounds are generous: these run beside other builds.
#include "ZelvorCore/CorePrinters.hpp"

#include "ZelvorCore/Engine/CaptureEngine.hpp"
#include "ZelvorPlatform/Async/HostClock.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"

#include "Support/XvfbFixture.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace zelvor;
using zelvor::testing::XvfbFixture;

namespace {

// In seconds. It caps both the task waits and the status waits, which return as soon as their
// condition holds, so a generous value only costs time when something fails.
constexpr double kPatience = 30;

DiagnosticsProbes quietProbes() {
    DiagnosticsProbes probes;
    probes.watchNetworkPath = [](DiagnosticsProbes::PathHandler) { return std::unique_ptr<DiagnosticsObservation>(); };
    probes.watchPowerSaving = [](DiagnosticsProbes::PowerHandler) {
        return std::unique_ptr<PowerSavingObservation>();
    };
    probes.readThermal = [] { return ThermalLevel::unknown; };
    probes.environment = [] { return DiagnosticEnvironment{}; };
    return probes;
}

class EngineOnX11 : public ::testing::TestWithParam<CaptureBackend> {
public:
    // Runs a coroutine on the main queue while the test thread blocks. A timeout is only a
    // non-fatal expectation and the task is returned anyway, so the caller has to look at result()
    // to see an exception.
    template <class F>
    auto run(F body) {
        auto task = spawn(main, std::move(body));
        EXPECT_TRUE(task.waitFor(kPatience));
        return task;
    }

    void SetUp() override {
        auto probes = std::make_shared<CaptureProbes>();
        DisplayProbe::Options displayOptions;
        // The probe and the platform below get the same display name, so availability is judged on
        // the very server that is captured.
        displayOptions.displayName = xvfb.displayName();
        probes->display = std::make_shared<DisplayProbe>(displayOptions);

        CaptureEngine::Options options;
        options.probes = probes;
        options.platform = makeX11ScreenCapturePlatform({xvfb.displayName(), {}});
        options.diagnosticsProbes = quietProbes();
        options.teardownLogger = Logger(logSink, "recorder-teardown");
        auto configuration = CaptureConfiguration::applicationDefault();
        configuration.backend = GetParam();
        engine = CaptureEngine::create(
            configuration, std::nullopt,
            [this](const CaptureEngineStatus& status) {
                // The lock covers statuses, which the test thread reads through waitForStatus()
                // and latestStatus(). Failures passed to the next callback are dropped; the tests
                // see them through status.failure instead.
                std::lock_guard lock(mutex);
                statuses.push_back(status);
                changed.notify_all();
            },
            [](const CaptureFailure&) {}, std::move(options));
    }

    void TearDown() override {
        // The changer thread has to be joined first: destroying a joinable std::thread ends the
        // process, and the thread still uses xvfb. The engine is null here when the test stopped
        // and reset it, and still set when an ASSERT left the test early.
        stopChanging();
        if (engine) {
            engine->invalidate();
            run([e = engine]() -> Task<> { co_await e->stop(); });
        }
    }

    // Tests only the newest status on each wakeup, so wait for conditions that stay true; a
    // short-lived state can be missed. The condition runs with the mutex held and must not call
    // latestStatus(), which would lock it again.
    bool waitForStatus(const std::function<bool(const CaptureEngineStatus&)>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(kPatience),
                                [&] { return !statuses.empty() && condition(statuses.back()); });
    }

    // Needs at least one published status, since back() on an empty vector is undefined.
    CaptureEngineStatus latestStatus() {
        std::lock_guard lock(mutex);
        return statuses.back();
    }

    // Moves the pointer and repaints the root window until stopChanging().
    void startChanging() {
        // Set before the thread starts, or its loop could see false and end at once.
        changing = true;
        changer = std::thread([this] {
            for (int i = 0; changing; ++i) {
                // The steps keep the pointer moving inside the 1920 by 1080 screen: x stays in 100
                // to 1699 and y in 100 to 899. For i = 50, 1850 % 1600 gives x = 350 and 2650 %
                // 800 gives y = 350.
                xvfb.run({"xdotool", "mousemove", std::to_string(100 + (i * 37) % 1600),
                          std::to_string(100 + (i * 53) % 800)});
                xvfb.run({"xsetroot", "-solid", i % 2 ? "#204080" : "#c08020"});
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }
    // Also works when nothing was started or when called a second time, because joinable() is
    // false then; TearDown() relies on this.
    void stopChanging() {
        changing = false;
        if (changer.joinable()) changer.join();
    }

    // Members are destroyed in reverse order, so the engine goes before the queue, the mutex and
    // the statuses its callback uses, and the X server goes last.
    XvfbFixture xvfb;
    std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CaptureEngineStatus> statuses;
    SerialQueue main{"main"};
    std::shared_ptr<CaptureEngine> engine;
    std::atomic<bool> changing{false};
    std::thread changer;
};

TEST_P(EngineOnX11, RecordsAChangingThenStillScreenAndStopsCleanly) {
    const bool screenStream = GetParam() == CaptureBackend::screenCaptureKit;
    auto started = run([e = engine]() -> Task<> { co_await e->start(); });
    ASSERT_NO_THROW(started.result());
    {
        const auto status = latestStatus();
        EXPECT_TRUE(status.running);
        ASSERT_TRUE(status.source);
        EXPECT_EQ(status.source->width, 1920);
        EXPECT_EQ(status.source->height, 1080);
    }

    startChanging();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    stopChanging();
    // Engine times are host-clock seconds; the last change may still be in flight.
    const double stillStart = hostClockSeconds() + 0.5;
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));

    ASSERT_TRUE(waitForStatus([](const CaptureEngineStatus& s) { return s.seconds > 3.0; }));
    const auto status = latestStatus();
    EXPECT_TRUE(status.running);
    EXPECT_FALSE(status.failure) << status.failure->message;
    EXPECT_TRUE(status.sourceAvailable);
    EXPECT_GT(status.bytes, 10'000);
    EXPECT_GT(status.healthySourceSeconds, 2.0);

    // Asks for far more than the roughly 5.5 seconds recorded, so the clip should reach back to
    // the start and cover both the changing and the still part.
    auto snapshotTask = run([e = engine]() -> Task<CaptureSnapshot> { co_return co_await e->snapshot(60); });
    ASSERT_NO_THROW(snapshotTask.result());
    const auto clip = snapshotTask.result();
    ASSERT_GE(clip.frames.size(), 15u);
    EXPECT_TRUE(clip.frames.front().isKeyframe);
    EXPECT_EQ(clip.source.width, 1920);
    EXPECT_GT(clip.end - clip.frames.front().timestamp, 4.0);
    EXPECT_LT(clip.endedBeforeTrigger, 0.5);
    for (const auto& frame : clip.frames) {
        ASSERT_TRUE(frame.payload.buffer);
        EXPECT_EQ(frame.byteCount, frame.payload.totalSampleSize());
        EXPECT_TRUE(frame.payload.buffer->formatDescription);
    }

    // A keyframe at least every second: the encoder's own on a changing
    // screen, checkpoints on a still one (plus a tick and a frame, and some
    // slack for a loaded machine).
    double lastKeyframe = clip.frames.front().timestamp;
    for (const auto& frame : clip.frames) {
        if (!frame.isKeyframe) continue;
        // The limit comes to about 1.82 seconds: keyframes at 10.0 and 11.5 pass, 10.0 and 12.0 do
        // not. The first gap is zero because lastKeyframe starts at the first frame.
        EXPECT_LE(frame.timestamp - lastKeyframe, 1.0 + 0.25 + 1.0 / 15 + 0.5);
        lastKeyframe = frame.timestamp;
    }
    // The loop only measures gaps between keyframes, so the tail after the last one is checked
    // here.
    EXPECT_LE(clip.end - lastKeyframe, 1.0 + 0.25 + 1.0 / 15 + 0.5);

    // The still part: checkpoints only with the stream (keyframes a second
    // apart), every frame with x11grab.
    std::vector<const ReplayFrame<EncodedSample>*> still;
    for (const auto& frame : clip.frames)
        if (frame.timestamp > stillStart) still.push_back(&frame);
    if (screenStream) {
        ASSERT_GE(still.size(), 1u);
        // The still window is about 2.5 seconds, the 3 second sleep less the 0.5 second margin.
        // Checkpoints a second apart give two or three frames, and four leaves room for delay.
        EXPECT_LE(still.size(), 4u);
        for (std::size_t i = 0; i < still.size(); ++i) {
            EXPECT_TRUE(still[i]->isKeyframe) << "a still screen is covered by keyframe checkpoints";
            if (i > 0) {
                EXPECT_GE(still[i]->timestamp - still[i - 1]->timestamp, 0.9);
            }
        }
    } else {
        EXPECT_GE(still.size(), 10u);
    }

    auto stopped = run([e = engine]() -> Task<> { co_await e->stop(); });
    EXPECT_NO_THROW(stopped.result());
    engine.reset();
    std::vector<std::string> stages;
    // Skips a six-character prefix and takes the word up to the first space. For
    // "mediaInvalidated" the space is at index 22, so 22 - 6 gives its 16 characters.
    for (const auto& line : logSink->messages("recorder-teardown")) stages.push_back(line.substr(6, line.find(' ') - 6));
    std::vector<std::string> expected{"mediaInvalidationStarted", "mediaInvalidated", "encoderInvalidated",
                                      "sourceStopStarted", "sourceStopFinished"};
    if (screenStream) expected.push_back("outputDetached");
    expected.push_back("engineStopFinished");
    EXPECT_EQ(stages, expected);
}

INSTANTIATE_TEST_SUITE_P(Backends, EngineOnX11,
                         ::testing::Values(CaptureBackend::screenCaptureKit, CaptureBackend::avFoundation),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

} // namespace
