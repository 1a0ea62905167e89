#pragma once
// A scripted engine, a fake lifecycle monitor and a controller on a manual
// main executor with virtual time, for the recording controller's tests.

#include "Support/TestFiles.hpp"
#include "ZelvorCore/Recording/CaptureController.hpp"
#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorCore/Logging/RecorderLoggers.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvor::testing {

// The names directly inside a directory, sorted; none when it does not exist.
inline std::vector<std::string> entryNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What happened, in order, across every engine of one test.
using Journal = std::vector<std::string>;

// How the next engine behaves.
struct EngineScript {
    std::exception_ptr startError; // start() fails with it
    bool holdStart = false;        // start() waits for releaseStart() or invalidate()
    bool holdStop = false;         // stop() waits for releaseStop()
};

class FakeEngine final : public CaptureSession {
public:
    FakeEngine(int number, Journal& journal, EngineScript script, const ManualQueue& main)
        : number(number), journal_(journal), script_(std::move(script)), main_(main) {}

    Task<> start() override {
        note("start");
        startedAt = main_.now();
        if (script_.holdStart) co_await startGate_.task();
        if (script_.startError) std::rethrow_exception(script_.startError);
        note("started");
    }
    Task<> stop() override {
        note("stop");
        if (script_.holdStop) co_await stopGate_.task();
        stopped = true;
        note("stopped");
    }
    void invalidate() override {
        invalidated = true;
        note("invalidate");
        // A real engine's start ends once it has been invalidated.
        startGate_.reject(CaptureError::unavailable("Rewind is not recording."));
    }
    void clear() override {
        ++clears;
        note("clear");
    }
    Task<CaptureSnapshot> snapshot(double seconds) override {
        note("snapshot");
        requestedSnapshots.push_back(seconds);
        if (snapshotGate) co_await snapshotGate->task();
        if (snapshotError) std::rethrow_exception(snapshotError);
        co_return snapshotResult;
    }

    void releaseStart() { startGate_.resolve(); }
    void releaseStop() { stopGate_.resolve(); }
    // As the engine's queue would call them.
    void report(const CaptureEngineStatus& status) const { onStatus(status); }
    void userStop(const CaptureFailure& failure) const { onUserStopped(failure); }

    const int number;
    std::optional<std::uint32_t> preferredDisplayID;
    CaptureStatusHandler onStatus;
    CaptureUserStopHandler onUserStopped;
    double startedAt = -1;
    bool invalidated = false;
    bool stopped = false;
    int clears = 0;
    CaptureSnapshot snapshotResult;
    std::exception_ptr snapshotError;
    std::optional<Promise<>> snapshotGate;
    std::vector<double> requestedSnapshots;

private:
    void note(const std::string& what) { journal_.push_back(what + " " + std::to_string(number)); }

    Journal& journal_;
    EngineScript script_;
    const ManualQueue& main_;
    Promise<> startGate_;
    Promise<> stopGate_;
};

// The factory's engines: scripts for the next ones, every engine made.
class FakeEngines {
public:
    FakeEngines(Journal& journal, const ManualQueue& main) : journal_(journal), main_(main) {}

    CaptureSessionFactory factory() {
        return [this](const CaptureConfiguration&, std::optional<std::uint32_t> display, CaptureStatusHandler status,
                      CaptureUserStopHandler userStop) {
            EngineScript script = scripts.empty() ? defaultScript : scripts.front();
            if (!scripts.empty()) scripts.pop_front();
            auto engine = std::make_shared<FakeEngine>(static_cast<int>(made.size()) + 1, journal_, script, main_);
            engine->preferredDisplayID = display;
            engine->onStatus = std::move(status);
            engine->onUserStopped = std::move(userStop);
            journal_.push_back("make " + std::to_string(engine->number));
            made.push_back(engine);
            return engine;
        };
    }

    FakeEngine& last() { return *made.back(); }
    FakeEngine& at(int number) { return *made.at(static_cast<std::size_t>(number - 1)); }
    std::size_t count() const { return made.size(); }

    std::deque<EngineScript> scripts;
    EngineScript defaultScript;
    std::vector<std::shared_ptr<FakeEngine>> made;

private:
    Journal& journal_;
    const ManualQueue& main_;
};

// What the lifecycle monitor's fake platform shows, and its event line.
struct PlatformState {
    using Event = CaptureLifecycleMonitor::Event;
    using Snapshot = CaptureLifecycleMonitor::Snapshot;

    std::optional<bool> onConsole = true;
    std::uint32_t mainDisplay = 1;
    std::set<std::uint32_t> inactiveDisplays;
    bool asleep = false;
    CaptureLifecycleMonitor::PixelSize pixelSize{1920, 1080};
    double rotation = 0;

    std::function<void(Event)> handler;
    std::vector<std::optional<std::uint32_t>> reads;
    int removals = 0;
    bool destroyed = false;

    Snapshot read(std::optional<std::uint32_t> displayID) {
        reads.push_back(displayID);
        Snapshot snapshot;
        snapshot.onConsole = onConsole;
        snapshot.displayID = displayID.value_or(mainDisplay);
        snapshot.active = snapshot.displayID != 0 && !inactiveDisplays.count(snapshot.displayID);
        snapshot.asleep = snapshot.active && asleep;
        snapshot.pixelSize = pixelSize;
        snapshot.logicalSize = {static_cast<double>(pixelSize.width), static_cast<double>(pixelSize.height)};
        snapshot.rotation = rotation;
        return snapshot;
    }
};

// The lifecycle monitor's platform, scripted by the test: events are posted
// to the main executor, each in a job of its own, as the real one does.
class FakeLifecyclePlatform final : public CaptureLifecycleMonitor::Platform {
public:
    FakeLifecyclePlatform(std::shared_ptr<PlatformState> state, const Executor& main)
        : state_(std::move(state)), main_(main.ref()) {}
    ~FakeLifecyclePlatform() override { state_->destroyed = true; }

    void addObservers(std::function<void(CaptureLifecycleMonitor::Event)> handler) override {
        state_->handler = std::move(handler);
    }
    void removeObservers() override {
        state_->handler = {};
        ++state_->removals;
    }
    CaptureLifecycleMonitor::Snapshot readSnapshot(std::optional<std::uint32_t> displayID) override {
        return state_->read(displayID);
    }

    // Delivers an event to the observer, if any, from a job of the main executor.
    static void send(const std::shared_ptr<PlatformState>& state, const Executor& main,
                     CaptureLifecycleMonitor::Event event) {
        main.ref().post([state, event] {
            if (state->handler) state->handler(event);
        });
    }

private:
    std::shared_ptr<PlatformState> state_;
    ExecutorRef main_;
};

inline CaptureFailure failureOf(CaptureFailure::Kind kind, std::string message = "The screen stream stopped.") {
    return CaptureFailure("Test.Domain", 7, kind, std::move(message));
}

inline std::exception_ptr errorOf(CaptureFailure::Kind kind) { return std::make_exception_ptr(failureOf(kind)); }

inline CaptureEngineStatus runningStatus(double seconds, double healthySeconds = 0, std::uint32_t display = 1) {
    CaptureEngineStatus status;
    status.seconds = seconds;
    status.bytes = static_cast<std::int64_t>(seconds * 1000);
    status.running = true;
    status.sourceAvailable = true;
    status.source = CaptureSource{"display", display, 1920, 1080};
    status.healthySourceSeconds = healthySeconds;
    return status;
}

inline CaptureEngineStatus stoppedStatus(CaptureFailure failure) {
    CaptureEngineStatus status;
    status.failure = std::move(failure);
    return status;
}

// One key=value field of a log line; empty when absent.
inline std::string lineField(const std::string& line, const std::string& key) {
    std::size_t begin = 0;
    while (begin < line.size()) {
        const std::size_t end = std::min(line.find(' ', begin), line.size());
        const std::string token = line.substr(begin, end - begin);
        if (token.compare(0, key.size() + 1, key + "=") == 0) return token.substr(key.size() + 1);
        begin = end + 1;
    }
    return {};
}

// A controller on a manual main executor, with fake engines and logs in memory.
class ControllerHarness {
public:
    struct Options {
        bool platformMonitoring = false;
        CaptureConfiguration configuration = CaptureConfiguration::applicationDefault();
        CaptureController::MovieWriter writeMovie;
        FileCalls fileCalls;
        // What the platform shows when the monitor begins.
        std::function<void(PlatformState&)> preparePlatform;
    };

    ControllerHarness() : ControllerHarness(Options{}) {}
    explicit ControllerHarness(Options options)
        : engines(journal, main), platform(std::make_shared<PlatformState>()) {
        if (options.preparePlatform) options.preparePlatform(*platform);
        CaptureController::Dependencies dependencies;
        dependencies.factory = engines.factory();
        dependencies.lifecycleLogger = Logger(sink, std::string(kRecorderLifecycleCategory));
        dependencies.teardownLogger = Logger(sink, std::string(kRecorderTeardownCategory));
        dependencies.writeMovie = options.writeMovie ? std::move(options.writeMovie) : writeNothing();
        dependencies.fileCalls = std::move(options.fileCalls);
        if (options.platformMonitoring) {
            dependencies.platformMonitoring = [state = platform](const Executor& main) {
                return std::make_unique<FakeLifecyclePlatform>(state, main);
            };
        }
        controller = std::make_unique<CaptureController>(main, options.configuration, std::move(dependencies));
        controller->setOnRecordingIntentChanged([this](bool desired) { intentChanges.push_back(desired); });
    }

    // Runs an operation of the controller as a task, then everything due now.
    template <class F>
    auto run(F&& operation) {
        auto task = spawn(main, std::forward<F>(operation));
        main.runUntilIdle();
        return task;
    }
    Task<> start() {
        return run([this] { return controller->start(); });
    }
    Task<> pause() {
        return run([this] { return controller->pause(); });
    }
    Task<> selectDisplay(std::uint32_t id) {
        return run([this, id] { return controller->selectDisplay(id); });
    }
    // Starts and lets the engine report that frames flow.
    void startRecording(double seconds = 10) {
        start();
        engines.last().report(runningStatus(seconds));
        main.runUntilIdle();
    }

    // A platform event, handled by the monitor in a job of its own.
    void send(CaptureLifecycleMonitor::Event event) {
        FakeLifecyclePlatform::send(platform, main, event);
        main.runUntilIdle();
    }

    std::vector<std::string> lifecycleLines() const { return sink->messages(kRecorderLifecycleCategory); }
    std::vector<std::string> teardownLines() const { return sink->messages(kRecorderTeardownCategory); }
    // "event/reason" of every lifecycle line.
    std::vector<std::string> lifecycleEvents() const {
        std::vector<std::string> events;
        for (const auto& line : lifecycleLines())
            events.push_back(lineField(line, "event") + "/" + lineField(line, "reason"));
        return events;
    }

    static CaptureController::MovieWriter writeNothing() {
        return [](std::vector<ReplayFrame<EncodedSample>>, double, std::filesystem::path) -> Task<> { co_return; };
    }

    ManualQueue main;
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    Journal journal;
    FakeEngines engines;
    // What the monitor's fake platform shows: set it up through
    // Options.preparePlatform, or change it later.
    std::shared_ptr<PlatformState> platform;
    std::vector<bool> intentChanges;
    std::unique_ptr<CaptureController> controller;
};

} // namespace zelvor::testing
