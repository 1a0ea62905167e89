#pragma once
#include "ZelvorApp/Reliability/ReliabilityHost.hpp"
#include "ZelvorApp/Updates/MacUpdateEvent.hpp"
#include "ZelvorCore/Capture/CaptureTypes.hpp"
#include "ZelvorHosted/Telemetry/NativeReliabilityEvent.hpp"
#include "ZelvorHosted/Telemetry/NativeTelemetry.hpp"
#include "ZelvorPlatform/Async/MainExecutor.hpp"
#include "ZelvorPlatform/Async/Published.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace zelvor {

// Which step of a software update is under way, for attributing a failure.
enum class ReliabilityUpdateStage { check, download, install };

// The application state's reliability events: it keeps the telemetry
// recorder configured with the sharing choice, the sign-in and the hosted
// session, records one launch event per process and the installation of an
// update at the first launch of the new build, turns every change of the
// recording phase and every update event into events, and records the
// others' events with the time since a given instant, dropping those of an
// ended hosted session.
//
// Confined to the main executor. Instants are seconds on the main
// executor's clock (virtual time in tests). The recorder's sender and the
// phase observation reach the host only while this part lives.
class AppReliability {
public:
    // User default: the build that was running when an update was scheduled.
    static constexpr const char* kPendingUpdateFromBuildKey = "pendingUpdateFromBuild";

    struct Options {
        std::int64_t build = NativeTelemetryBatch::currentBuild();
        std::int64_t osMajor = NativeTelemetry::hostOperatingSystemMajor();
        double delaySeconds = 2;
        double minimumIntervalSeconds = 30;
    };

    // `recorderPhase` is the recording controller's published phase.
    AppReliability(MainExecutor& main, ReliabilityHost& host, const Published<CapturePhase>& recorderPhase);
    AppReliability(MainExecutor& main, ReliabilityHost& host, const Published<CapturePhase>& recorderPhase,
                   Options options);
    ~AppReliability();
    AppReliability(const AppReliability&) = delete;
    AppReliability& operator=(const AppReliability&) = delete;

    // Pushes the sharing choice, the sign-in and the session to the recorder;
    // while sharing and signed in, records the launch once per process and
    // the current recording phase (every time). Called whenever one of the
    // three may have changed.
    void configureReliability();
    // Starts observing the recording phase; called once by the application state.
    void observeRecordingReliability();
    void recordRecordingState(CapturePhase phase);
    // Records an event with the milliseconds since `since`; nothing when
    // `session` is given and no longer the hosted session.
    void recordReliability(NativeReliabilityEvent event, std::optional<double> since = std::nullopt,
                           std::optional<Uuid> session = std::nullopt);
    // Every event the updater reports.
    void recordUpdateEvent(MacUpdateEvent event);
    // Forgets a scheduled update's build: sharing turned off, or the hosted session reset.
    void forgetPendingUpdate();

    // The process's one recorder, made on first use.
    NativeTelemetry& reliability();
    bool pendingReliabilityRecovery() const { return pendingReliabilityRecovery_; }
    bool reliabilityLaunchRecorded() const { return reliabilityLaunchRecorded_; }
    ReliabilityUpdateStage updateStage() const { return updateStage_; }
    std::optional<double> updateCheckStarted() const { return updateCheckStarted_; }

private:
    bool sharingWhileSignedIn() const;
    void record(NativeReliabilityEvent event);
    void recordScheduledInstall();

    MainExecutor& main_;
    ReliabilityHost& host_;
    const Published<CapturePhase>& recorderPhase_;
    const Options options_;
    std::unique_ptr<NativeTelemetry> reliability_;
    Subscription recorderReliability_;
    bool pendingReliabilityRecovery_ = false;
    bool reliabilityLaunchRecorded_ = false;
    ReliabilityUpdateStage updateStage_ = ReliabilityUpdateStage::check;
    std::optional<double> updateCheckStarted_;
    std::shared_ptr<AppReliability*> lifetime_;
};

} // namespace zelvor
