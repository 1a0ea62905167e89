#pragma once
// The application state's recorder on real parts: the capture engine
// recording an X display (the test's own Xvfb), its lines in the fixture's
// log sink. For the tests that save real clips through the state.

#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorCore/Engine/CaptureEngine.hpp"
#include "ZelvorCore/Engine/CaptureProbes.hpp"
#include "ZelvorCore/Engine/ScreenCapturePlatform.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/X11/DisplayProbe.hpp"

#include <memory>
#include <string>

namespace zelvor::testing {

inline AppState::MakeRecorder x11Recorder(std::shared_ptr<MemoryLogSink> logs, std::string displayName) {
    return [logs = std::move(logs), displayName = std::move(displayName)](MainExecutor& main,
                                                                          CaptureConfiguration configuration) {
        CaptureController::Dependencies recorder;
        recorder.lifecycleLogger = Logger(logs, std::string(kRecorderLifecycleCategory));
        recorder.teardownLogger = Logger(logs, std::string(kRecorderTeardownCategory));
        CaptureEngine::Options options;
        options.probes = std::make_shared<CaptureProbes>();
        DisplayProbe::Options display;
        display.displayName = displayName;
        options.probes->display = std::make_shared<DisplayProbe>(display);
        options.platform = makeX11ScreenCapturePlatform({displayName, {}});
        options.teardownLogger = Logger(logs, std::string(kRecorderTeardownCategory));
        recorder.factory = makeCaptureEngineFactory(std::move(options));
        return std::make_unique<CaptureController>(main, std::move(configuration), std::move(recorder));
    };
}

// Pauses the state's recorder and waits, up to `patience` seconds of the
// queue, until it has stopped and its teardown has settled.
inline void stopX11Recorder(AppState& state, ManualQueue& queue, double patience) {
    state.pause();
    queue.runUntil([&] { return !state.recorder().isRecording().value() && !state.recorder().isStarting(); },
                   patience);
    auto teardown = state.recorder().lastTeardown();
    queue.runUntil([&] { return teardown.isSettled() || !teardown; }, patience);
}

} // namespace zelvor::testing
