#pragma once
#include "ZelvorCore/Capture/CaptureFailure.hpp"
#include "ZelvorCore/Logging/CaptureLifecycleLog.hpp"
#include "ZelvorCore/Recording/CaptureLifecycleMonitor.hpp"
#include "ZelvorCore/Recording/CaptureRecoveryPolicy.hpp"
#include "ZelvorCore/Engine/CaptureSession.hpp"
#include "ZelvorCore/Capture/CaptureTypes.hpp"
#include "ZelvorCore/Replay/EncodedSample.hpp"
#include "ZelvorCore/Logging/RecorderLoggers.hpp"
#include "ZelvorCore/Replay/ReplayFrame.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Async/MainExecutor.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

// Turns the user's wish to record into a running capture engine and keeps it
// running: one engine at a time, automatic recovery after passing failures,
// suspension around sleep, session and display events, and the saving of
// clips. Publishes its phase, a status line, the buffered amount and the last
// error for the menu, the windows and telemetry.
//
// Confined to the main executor: create it, call it, read it and destroy it
// there. Engine reports arrive on the engine's queue and are posted to the
// main executor tagged with the engine generation (status) or the intent
// epoch (user stops); stale ones are dropped by comparing tags, never by
// locks. The asynchronous operations are tasks: await them from a task, or
// spawn them on the main executor.
class CaptureController {
public:
    // Makes the platform the lifecycle monitor watches.
    using PlatformMonitoring =
        std::function<std::unique_ptr<CaptureLifecycleMonitor::Platform>(const Executor& main)>;

    // Waits before a retry; fails with CancellationError when its task is cancelled.
    using Sleep = std::function<Task<>(double seconds)>;
    // Writes a clip's frames to a new movie file, the last frame lasting until `end`.
    using MovieWriter =
        std::function<Task<>(std::vector<ReplayFrame<EncodedSample>> frames, double end, std::filesystem::path path)>;

    struct Dependencies {
        CaptureRecoveryPolicy recovery = CaptureRecoveryPolicy::standard();
        // Empty: no platform monitoring (and no process activity).
        PlatformMonitoring platformMonitoring;
        // Empty: a cancellable sleep on the main executor's clock.
        Sleep sleep;
        // Empty: the capture engine.
        CaptureSessionFactory factory;
        // Empty: the MPEG-4 exporter.
        MovieWriter writeMovie;
        Logger lifecycleLogger = recorderLifecycleLogger();
        Logger teardownLogger = recorderTeardownLogger();
        // The system calls that put a saved clip in place.
        FileCalls fileCalls;
    };

    // The status lines of the phases.
    struct StatusText {
        static constexpr std::string_view paused = "Rewind paused";
        static constexpr std::string_view stopped = "Rewind stopped";
        static constexpr std::string_view stoppedByUser = "Rewind stopped by you";
        static constexpr std::string_view stoppedUnclassified = "Rewind stopped \u00b7 resume when ready";
        static constexpr std::string_view starting = "Preparing rewind\u2026";
        static constexpr std::string_view bufferCleared = "Rewind running \u00b7 buffer cleared";
        static constexpr std::string_view recovering = "Rewind interrupted \u00b7 retrying automatically";
        static constexpr std::string_view waitingForScreenOrSession = "Rewind waiting for the screen or session";
        static constexpr std::string_view waitingForScreen = "Rewind waiting for the screen";
        static constexpr std::string_view permissionRequired = "The display is not answering";
        static constexpr std::string_view unavailable = "Rewind unavailable";
        // "Rewind running · 42s available".
        static std::string running(double bufferedSeconds);
    };

    // The application's controller: the standard recovery policy, platform
    // monitoring on, the engine and the exporter.
    CaptureController(MainExecutor& main, CaptureConfiguration configuration);
    CaptureController(MainExecutor& main, CaptureConfiguration configuration, Dependencies dependencies);
    // Tears the engine down without waiting; tasks still under way find the
    // controller gone and end.
    ~CaptureController();
    CaptureController(const CaptureController&) = delete;
    CaptureController& operator=(const CaptureController&) = delete;

    // Published state (read-only outside the controller).
    const Published<bool>& isRecording() const { return isRecording_; }
    const Published<bool>& desiredRecording() const { return desiredRecording_; }
    const Published<CapturePhase>& phase() const { return phase_; }
    const Published<double>& bufferedSeconds() const { return bufferedSeconds_; }
    const Published<std::int64_t>& bufferedBytes() const { return bufferedBytes_; }
    const Published<std::string>& status() const { return status_; }
    const Published<std::optional<std::string>>& lastError() const { return lastError_; }
    const Published<std::optional<CaptureFailure>>& lastFailure() const { return lastFailure_; }
    const Published<std::optional<std::uint32_t>>& selectedDisplayID() const { return selectedDisplayID_; }

    bool isStarting() const { return phase_.value() == CapturePhase::starting; }
    // The user must grant screen access before recording can go on.
    bool needsScreenAccess() const;
    const CaptureConfiguration& configuration() const { return configuration_; }
    // A clip is being saved.
    bool isExporting() const { return isExporting_; }
    // Platform reasons that currently forbid recording.
    const std::set<std::string, std::less<>>& suspensions() const { return suspensions_; }
    // Whether the recording activity is held (exactly while recording, when
    // platform monitoring is on).
    bool holdsActivity() const { return activityHeld_; }
    // The most recent engine teardown; settles when every earlier engine has stopped.
    Task<> lastTeardown() const { return cleanupTask_; }

    // Called with the new intent whenever the controller itself changes it.
    void setOnRecordingIntentChanged(std::function<void(bool)> handler) { onRecordingIntentChanged_ = std::move(handler); }

    // Explicit start: sets the intent and launches an engine unless a
    // platform reason forbids recording. Settles when that attempt has
    // finished; fails with its error once the failure has been handled.
    Task<> start();
    // Explicit pause: clears the intent; settles once the engine has stopped.
    Task<> pause();
    // Stops for good when the application quits; the intent is kept.
    void shutdown();
    // Drops the running engine's buffered video.
    void clear();
    // Records another display; restarts recording on it when the intent is on.
    Task<> selectDisplay(std::uint32_t displayID);
    // A platform reason begins (active) or ends; called by the monitor.
    void setSuspension(std::string_view reason, bool active);
    // The monitor saw the recorded display change: restart recording on it.
    void resetEpoch(std::string_view reason);

    // Saves the last `seconds` as a capture directory under `outputRoot`
    // (created when missing): clip.mp4 and manifest.json assembled in a
    // hidden staging directory and moved into place. `onSnapshotReady` runs
    // once the snapshot is taken, before anything is written.
    Task<CaptureBundle> capture(double seconds, std::filesystem::path outputRoot,
                                std::function<void()> onSnapshotReady = {});

    // $XDG_DATA_HOME/Zelvornic/Captures, or ~/.local/share/Zelvornic/Captures.
    static std::filesystem::path defaultCapturesRoot();

    // The builders the application's controller uses.
    static CaptureSessionFactory productionFactory();
    static MovieWriter productionMovieWriter();
    static PlatformMonitoring productionPlatformMonitoring();

private:
    using Lifetime = std::weak_ptr<CaptureController*>;
    static CaptureController* alive(const Lifetime& lifetime);
    Lifetime lifetime() const { return lifetime_; }

    // Tasks of the operations; each holds the controller weakly.
    static Task<> runStart(Lifetime lifetime);
    static Task<> runPause(Lifetime lifetime);
    static Task<> runSelectDisplay(Lifetime lifetime, std::uint32_t displayID);
    static Task<CaptureBundle> runCapture(Lifetime lifetime, double seconds, std::filesystem::path outputRoot,
                                          std::function<void()> onSnapshotReady);
    static Task<> runAttempt(Lifetime lifetime, Uuid generation, Uuid epoch, Task<> cleanup);
    static Task<> runRetry(Lifetime lifetime, Uuid generation, double delay, Sleep sleep);

    bool isCurrent(const Uuid& generation) const;
    void invalidateCurrent();
    // Cancels the attempt and the retry and tears the engine down after them.
    void startTeardown();
    Task<> launchAttempt();
    void receive(const CaptureEngineStatus& status, const Uuid& generation);
    void handleFailure(const CaptureFailure& failure);
    void scheduleRetry();
    void setPhase(CapturePhase phase, std::string_view status);
    void enterBlockedPhase();
    void setIntent(bool desired);
    void refreshPlatformState(const std::function<void(CaptureLifecycleMonitor&)>& refresh);
    void log(std::string_view event, std::string_view reason, const std::optional<CaptureFailure>& failure = {},
             double delaySeconds = 0) const;
    void checkCaptureAllowed(double seconds) const;
    CaptureStatusHandler statusHandler(const Uuid& generation) const;
    CaptureUserStopHandler userStopHandler(const Uuid& epoch) const;

    ExecutorRef main_;
    // Published fields.
    Published<bool> isRecording_{false};
    Published<bool> desiredRecording_{false};
    Published<CapturePhase> phase_{CapturePhase::paused};
    Published<double> bufferedSeconds_{0};
    Published<std::int64_t> bufferedBytes_{0};
    Published<std::string> status_{std::string(StatusText::paused)};
    Published<std::optional<std::string>> lastError_;
    Published<std::optional<CaptureFailure>> lastFailure_;
    Published<std::optional<std::uint32_t>> selectedDisplayID_;
    std::function<void(bool)> onRecordingIntentChanged_;

    const CaptureConfiguration configuration_;
    CaptureSessionFactory factory_;
    Sleep sleep_;
    MovieWriter writeMovie_;
    FileCalls fileCalls_;
    const CaptureRecoveryPolicy recovery_;
    const bool usesActivity_;
    CaptureLifecycleLog lifecycleLog_;
    Logger teardownLogger_;

    std::shared_ptr<CaptureSession> engine_;
    Task<> attemptTask_;
    // Once set, only ever replaced: every teardown waits for the one before.
    Task<> cleanupTask_;
    Task<> retryTask_;
    Uuid generation_ = Uuid::random();
    Uuid intentEpoch_ = Uuid::random();
    int failures_ = 0;
    std::set<std::string, std::less<>> suspensions_;
    std::unique_ptr<CaptureLifecycleMonitor> platformMonitor_;
    bool activityHeld_ = false;
    bool isShuttingDown_ = false;
    bool automaticRecoveryBlocked_ = false;
    bool isRefreshingPlatformState_ = false;
    bool isExporting_ = false;

    // Last: tasks and handlers hold it weakly, so it goes first.
    std::shared_ptr<CaptureController*> lifetime_;
};

} // namespace zelvor
