#pragma once
// The application state on one manual queue with virtual time: the main
// executor, file work, media work and the review's player all run there, so
// each step happens when the test drives the queue. The recorder is the real
// CaptureController over scripted engines (FakeRecorderEngine): a test makes
// it record, hold a start, report buffered seconds, fail a snapshot or save a
// clip into a temporary captures root. The desktop is FakeDesktopServices, the
// user defaults a private file, the shortcut a FakeHotKeyGrabber. With
// scriptedServices the operations of the other parts are FakeStateServices.
//
//   class MyTests : public AppStateFixture {};
//   TEST_F(MyTests, ...) {
//       defaults.set("clipLength", 60.0); // before the state is made
//       AppState& state = makeState();
//       recordWithBuffered(12);
//       state.capture(true); ...
//   }

#include "ZelvorApp/FakeDesktopServices.hpp"
#include "ZelvorApp/FakeHotKeyGrabber.hpp"
#include "ZelvorApp/FakeStateServices.hpp"
#include "Support/ClipFixture.hpp"
#include "Support/TestFiles.hpp"
#include "ZelvorApp/Integration/LoginItemService.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorCore/Capture/CaptureFailure.hpp"
#include "ZelvorCore/Logging/RecorderLoggers.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvor::testing {

// One engine of the recorder, scripted by the test.
class FakeRecorderEngine final : public CaptureSession {
public:
    struct Script {
        std::exception_ptr startError; // start() fails with it
        bool holdStart = false;        // start() waits for releaseStart() or invalidate()
    };

    explicit FakeRecorderEngine(Script script) : script_(std::move(script)) {}

    Task<> start() override {
        ++starts;
        if (script_.holdStart) co_await startGate_.task();
        if (script_.startError) std::rethrow_exception(script_.startError);
    }
    Task<> stop() override {
        stopped = true;
        co_return;
    }
    void invalidate() override {
        invalidated = true;
        startGate_.reject(CaptureError::unavailable("Rewind is not recording."));
    }
    void clear() override { ++clears; }
    Task<CaptureSnapshot> snapshot(double seconds) override {
        requestedSnapshots.push_back(seconds);
        if (snapshotGate) co_await snapshotGate->task();
        if (snapshotError) std::rethrow_exception(snapshotError);
        co_return snapshotResult;
    }

    void releaseStart() { startGate_.resolve(); }
    // As the engine's queue reports: frames flow and this much is buffered.
    void reportRunning(double bufferedSeconds) const {
        CaptureEngineStatus status;
        status.seconds = bufferedSeconds;
        status.bytes = static_cast<std::int64_t>(bufferedSeconds * 1000);
        status.running = true;
        status.sourceAvailable = true;
        status.source = CaptureSource{"display", 1, 1920, 1080};
        onStatus(status);
    }

    CaptureStatusHandler onStatus;
    CaptureUserStopHandler onUserStopped;
    int starts = 0;
    int clears = 0;
    bool stopped = false;
    bool invalidated = false;
    CaptureSnapshot snapshotResult;
    std::exception_ptr snapshotError;
    // Set: snapshot() waits for it (a clip "still being saved").
    std::optional<Promise<>> snapshotGate;
    std::vector<double> requestedSnapshots;

private:
    Script script_;
    Promise<> startGate_;
};

// Two encoded frames, as a recorder's snapshot holds them.
inline CaptureSnapshot twoFrameSnapshot() {
    CaptureSnapshot snapshot;
    for (int i = 0; i < 2; ++i) {
        ReplayFrame<EncodedSample> frame;
        frame.timestamp = 100 + i * 0.5;
        frame.duration = 0.5;
        frame.byteCount = 1500;
        frame.isKeyframe = i == 0;
        snapshot.frames.push_back(frame);
    }
    snapshot.end = 101;
    snapshot.source = CaptureSource{"display", 1, 1920, 1080};
    return snapshot;
}

// The login item, without the desktop's autostart folder.
class FakeLoginItem final : public LoginItemService {
public:
    LoginItemStatus status() const override { return LoginItemStatus::notRegistered; }
    void registerItem() override {}
    void unregisterItem() override {}
};

class AppStateFixture : public ::testing::Test {
public:
    AppStateFixture() : defaults(home / "defaults.json") {}
    ~AppStateFixture() override {
        // The state goes first: its tasks and the recorder's engines refer to the queue.
        state.reset();
        queue.runUntilIdle();
    }

    // Makes the state from what the test has set up so far (defaults,
    // bundle values, engine scripts) and, unless told not to, runs what its
    // initialiser queued (the start-up task among it).
    AppState& makeState(bool settle = true) {
        const DesktopServices fakes = desktop.services();
        const DesktopServices given{fakes.alerts, fakes.sound, fakes.clipboard, fakes.savePanel, fakes.fileManager,
                                    trash ? *trash : fakes.trash, fakes.pages, fakes.windows, fakes.sharePicker};
        AppState::Dependencies dependencies{queue, wrapDesktop ? wrapDesktop(given) : given};
        dependencies.defaults = &defaults;
        dependencies.fileWork = queue.ref();
        dependencies.media = queue.ref();
        dependencies.captureRoot = captureRoot;
        dependencies.bundle = bundle;
        dependencies.makeRecorder = makeRecorder ? makeRecorder : [this](MainExecutor& main, CaptureConfiguration configuration) {
            CaptureController::Dependencies recorder;
            recorder.factory = engineFactory();
            recorder.writeMovie = movieWriter();
            recorder.lifecycleLogger = Logger(logs, std::string(kRecorderLifecycleCategory));
            recorder.teardownLogger = Logger(logs, std::string(kRecorderTeardownCategory));
            return std::make_unique<CaptureController>(main, std::move(configuration), std::move(recorder));
        };
        auto hotKeys = std::make_unique<zelvor::test::FakeHotKeyGrabber>(grabberStatus);
        grabber = hotKeys.get();
        if (prepareGrabber) prepareGrabber(*hotKeys);
        dependencies.hotKeyGrabber = std::move(hotKeys);
        dependencies.loginItem = makeLoginItem ? makeLoginItem() : std::make_unique<FakeLoginItem>();
        dependencies.useDesktopNotifications = notificationBus.has_value();
        dependencies.notificationBus = notificationBus;
        dependencies.makeReview = [this] { return CaptureReview::make(reviewOptions()); };
        dependencies.makeHostedClient = makeHostedClient;
        dependencies.shareRoot = shareRoot;
        dependencies.now = [this] { return wallClock; };
        dependencies.log = logs;
        dependencies.editing = editingOptions;
        if (!dependencies.editing.makePlayer) dependencies.editing.makePlayer = reviewOptions().makePlayer;
        dependencies.makeServices = makeServices;
        if (scriptedServices) {
            dependencies.makeServices = [this](AppState& made) {
                auto fake = std::make_unique<FakeStateServices>(made);
                services = fake.get();
                return fake;
            };
        }
        state = std::make_unique<AppState>(std::move(dependencies));
        if (settle) queue.runUntilIdle();
        return *state;
    }

    // The review options of the state's reviews: every executor is the queue.
    CaptureReview::Options reviewOptions() {
        CaptureReview::Options options;
        options.main = queue.ref();
        options.fileWork = queue.ref();
        options.media = queue.ref();
        options.now = [this] { return wallClock; };
        options.log = logs;
        options.makePlayer = [this](const std::filesystem::path& clip) {
            ClipPlayer::Options player;
            player.main = queue.ref();
            player.worker = &queue;
            player.sink = [](PixelBuffer) {};
            return std::make_shared<ClipPlayer>(clip, std::move(player));
        };
        return options;
    }

    // --- the recorder ---

    // Starts the recorder directly (not through the state's commands) and
    // lets its engine report `seconds` buffered.
    void recordWithBuffered(double seconds) {
        auto started = spawn(queue, [this] { return state->recorder().start(); });
        queue.runUntilIdle();
        reportBuffered(seconds);
    }
    void reportBuffered(double seconds) {
        engine().reportRunning(seconds);
        queue.runUntilIdle();
    }
    FakeRecorderEngine& engine() { return *engines.back(); }

    // --- a real captures root ---

    std::filesystem::path captureDirectory(const std::string& id) const { return captureRoot / id; }

    // --- the desktop layer's window callbacks, recorded ---

    void installWindowCallbacks() {
        state->openMainWindow = [this] { windowCalls.push_back("openMainWindow"); };
        state->openPreferences = [this] { windowCalls.push_back("openPreferences"); };
        state->openCaptureReview = [this] { windowCalls.push_back("openCaptureReview"); };
        state->closeCaptureReview = [this] { windowCalls.push_back("closeCaptureReview"); };
        state->openRewindPractice = [this] { windowCalls.push_back("openRewindPractice"); };
        state->closeRewindPractice = [this] { windowCalls.push_back("closeRewindPractice"); };
    }

    TemporaryDirectory home;
    std::filesystem::path captureRoot = home / "Captures";
    UserDefaults defaults;
    ManualQueue queue;
    FakeDesktopServices desktop;
    std::shared_ptr<MemoryLogSink> logs = std::make_shared<MemoryLogSink>();
    // No hosted service and no report engine unless a test gives them.
    BundleValues bundle = [] {
        BundleValues values;
        values.buildNumber = "7";
        values.shortVersion = "1.0";
        return values;
    }();
    HostedWorkflow::MakeClient makeHostedClient;
    // Share packages stay in the test's own folder.
    std::filesystem::path shareRoot = home / "cache" / "Zelvornic";
    // Null: the fake desktop's Trash.
    Trash* trash = nullptr;
    // Set: the services the state is given instead of the fakes (which it may wrap).
    std::function<DesktopServices(const DesktopServices& fakes)> wrapDesktop;
    // The editor's options (its player is the review's kind, on the queue, unless set).
    ReportEditingOptions editingOptions;
    // Empty: the parts wired to each other.
    std::function<std::unique_ptr<StateServices>(AppState&)> makeServices;
    SavedCapture::Date wallClock = SavedCapture::Date(std::chrono::seconds(1'800'000'000));

    // The next engines' scripts; the default one records at once.
    std::deque<FakeRecorderEngine::Script> engineScripts;
    std::vector<std::shared_ptr<FakeRecorderEngine>> engines;
    // What the movie writer puts in clip.mp4; a test that loads the clip
    // into a review replaces writeMovie with one that writes a real movie.
    std::string movieBytes = "not really a movie";
    CaptureController::MovieWriter writeMovie;
    // Every clip written is a real three-second movie, so reviews load it.
    void writeRealMovies() {
        writeMovie = [](std::vector<ReplayFrame<EncodedSample>>, double, std::filesystem::path path) -> Task<> {
            FixtureClip clip;
            clip.times = steadyTimes(3.0, 10);
            clip.end = 3.0;
            writeFixtureClip(path, clip);
            co_return;
        };
    }

    // Set: the state's recorder is made by it instead of over scripted engines.
    AppState::MakeRecorder makeRecorder;

    // Set: the state's login item (a real autostart entry in the test's folder, say).
    std::function<std::unique_ptr<LoginItemService>()> makeLoginItem;

    std::int32_t grabberStatus = 0;
    std::function<void(zelvor::test::FakeHotKeyGrabber&)> prepareGrabber;
    zelvor::test::FakeHotKeyGrabber* grabber = nullptr;

    // True: the other parts' operations are FakeStateServices (in `services`)
    // instead of the application's wiring.
    bool scriptedServices = false;
    // Set: report-ready notifications go to the notification server on this bus.
    std::optional<std::string> notificationBus;
    FakeStateServices* services = nullptr;

    std::vector<std::string> windowCalls;
    std::unique_ptr<AppState> state;

private:
    CaptureSessionFactory engineFactory() {
        return [this](const CaptureConfiguration&, std::optional<std::uint32_t>, CaptureStatusHandler status,
                      CaptureUserStopHandler userStop) {
            FakeRecorderEngine::Script script;
            if (!engineScripts.empty()) {
                script = engineScripts.front();
                engineScripts.pop_front();
            }
            auto engine = std::make_shared<FakeRecorderEngine>(std::move(script));
            engine->onStatus = std::move(status);
            engine->onUserStopped = std::move(userStop);
            engines.push_back(engine);
            return engine;
        };
    }
    CaptureController::MovieWriter movieWriter() {
        return [this](std::vector<ReplayFrame<EncodedSample>> frames, double end,
                      std::filesystem::path path) -> Task<> {
            if (writeMovie) {
                auto written = writeMovie(std::move(frames), end, path);
                co_await written;
                co_return;
            }
            writeFile(path, movieBytes);
        };
    }
};

} // namespace zelvor::testing
