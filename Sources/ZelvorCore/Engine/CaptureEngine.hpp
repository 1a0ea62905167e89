#pragma once
#include "ZelvorCore/Engine/AVScreenSource.hpp"
#include "ZelvorCore/Engine/AVSourceStopGate.hpp"
#include "ZelvorCore/Replay/AVSourceTiming.hpp"
#include "ZelvorCore/Capture/CaptureFailure.hpp"
#include "ZelvorCore/Replay/CaptureGapList.hpp"
#include "ZelvorCore/Engine/CaptureProbes.hpp"
#include "ZelvorCore/Engine/CaptureSession.hpp"
#include "ZelvorCore/Logging/CaptureTeardownLog.hpp"
#include "ZelvorCore/Capture/CaptureTypes.hpp"
#include "ZelvorCore/Diagnostics/DiagnosticsCollector.hpp"
#include "ZelvorCore/Replay/EncodedSample.hpp"
#include "ZelvorCore/Replay/ReplayRing.hpp"
#include "ZelvorCore/Replay/SCKSourceTiming.hpp"
#include "ZelvorCore/Engine/ScreenCapturePlatform.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Media/MediaTime.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Media/VideoEncoderSession.hpp"
#include "ZelvorPlatform/Media/VideoFrame.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

namespace zelvor {

// Everything a production engine takes by default; tests replace parts.
struct CaptureEngineOptions {
    // Whether the process may capture the screen; default: the probes.
    std::function<bool()> screenAccess;
    // Whether the recorded display is usable now; default: the probes.
    std::function<bool(const CaptureSource&)> sourceIsAvailable;
    // The probes behind the two defaults; made for the engine when needed and absent.
    std::shared_ptr<CaptureProbes> probes;
    // The engine's queue; default: a "com.zelvornic.capture" queue of its own.
    Executor* mediaQueue = nullptr;
    // Default: the X11 screen stream and the x11grab session on $DISPLAY.
    std::shared_ptr<ScreenCapturePlatform> platform;
    // Default: makeH264EncoderSession.
    VideoEncoderFactory encoderFactory;
    // How the diagnostics collector reaches the machine; default: the live machine.
    std::optional<DiagnosticsProbes> diagnosticsProbes;
    // Where the teardown stages are written; default: the recorder's teardown log.
    std::optional<Logger> teardownLogger;
    // Called with each presentation time submitted to the encoder.
    std::function<void(MediaTime)> onEncoderSubmission;
    // May turn a good encoder output into a drop with the returned status.
    std::function<std::optional<ErrorInfo>(const VideoSampleBuffer&)> encoderOutputFailure;
};

// Records one screen source into the in-memory replay ring: screen samples
// judged current are encoded to H.264 with at most three frames in flight,
// a still screen is covered by keyframe checkpoints, and a 0.25 s health
// timer watches for stale sources and a stalled encoder.
//
// Every field but the stream and the screen input source is confined to the
// engine's queue. Those two belong to the executor that calls start() and
// stop() (the controller's main executor). Late callbacks are made harmless
// by the start gate and the media generation, not by locks.
class CaptureEngine final : public CaptureSession, public std::enable_shared_from_this<CaptureEngine> {
public:
    using Options = CaptureEngineOptions;


    static std::shared_ptr<CaptureEngine> create(const CaptureConfiguration& configuration,
                                                 std::optional<std::uint32_t> preferredDisplayID,
                                                 CaptureStatusHandler onStatus, CaptureUserStopHandler onUserStopped,
                                                 Options options = {});
    ~CaptureEngine() override;
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    // CaptureSession. start(), stop() and snapshot() are called from a task on
    // the controller's executor; invalidate() and clear() from that executor.
    Task<> start() override;
    Task<> stop() override;
    void invalidate() override;
    void clear() override;
    Task<CaptureSnapshot> snapshot(double seconds) override;

    const CaptureConfiguration& configuration() const { return configuration_; }
    Executor& queue() const { return queue_; }

    static constexpr std::size_t kMaximumPendingEncodes = 3;
    static constexpr double kHealthInterval = 0.25;
    static constexpr double kStatusInterval = 0.5;
    static constexpr double kEncoderStallSeconds = 5;
    // How long a save waits for the encoder to hand back the frames in flight.
    static constexpr double kSnapshotFlushSeconds = 5;
    static constexpr const char* kEncoderFlushTimedOutMessage =
        "The video encoder did not finish the latest frames in time. Try saving again.";

private:
    // The first terminal failure and whether the engine was invalidated; what
    // makes every late start step and callback harmless.
    struct StartGate {
        std::optional<CaptureFailure> failure;
        bool invalidated = false;
    };

    CaptureEngine(const CaptureConfiguration& configuration, std::optional<std::uint32_t> preferredDisplayID,
                  CaptureStatusHandler onStatus, CaptureUserStopHandler onUserStopped, Options options);

    // Runs fn on the queue, holding the engine; the task settles with its outcome.
    template <class F>
    Task<std::invoke_result_t<F&>> onQueue(F fn);

    // Construction and activation (CaptureEngine.cpp).
    void createEncoder(int width, int height);
    void activateMedia(const CaptureSource& source);
    // Throws the gate's failure, or CancellationError once invalidated.
    void checkStartGate() const;
    bool mediaMayFlow() const;
    double frameInterval() const;
    bool usesScreenStream() const { return configuration_.backend == CaptureBackend::screenCaptureKit; }

    // Start (CaptureEngine+Start.cpp).
    Task<> startScreenStream();
    Task<> startScreenInput();
    // The recorded source of a display at the configured output size.
    CaptureSource sourceFor(const DisplayInfo& display) const;
    // On the queue: the encoder for the source, then media may flow.
    void prepareMedia(const CaptureSource& source);
    void finishScreenStreamStart();
    void finishScreenInputStart();
    void startHealthTimer(void (CaptureEngine::*tick)());
    ScreenStreamHandlers streamHandlers();
    AVScreenSource::Handlers screenInputHandlers();

    // Encoding, media history and status (CaptureEngine+Encoding.cpp).
    void encode(const std::shared_ptr<const VideoFrame>& frame, MediaTime presentationTime);
    void receiveEncoderOutput(std::uint64_t id, std::uint64_t generation, std::optional<double> imageSourceTime,
                              const VideoEncoderOutput& output);
    bool completeEncoderSubmission(std::uint64_t id);
    void receiveEncodedFrame(const std::shared_ptr<const VideoSampleBuffer>& sample,
                             std::optional<double> imageSourceTime);
    void receiveEncoderDrop(const ErrorInfo& status);
    void countEncoderFailure(double gapStart, double gapEnd, const char* gapReason, const char* operation,
                             const ErrorInfo& status);
    void clearMediaHistory(double time);
    void advanceSCKCoverage();
    void discardUntriggeredMedia();
    void invalidateEncoder();
    void terminate(const CaptureFailure& failure);
    void publishStatus(const std::optional<CaptureFailure>& failure, std::optional<double> at);
    void publishThrottled(double now);
    void recordGap(double start, double end, const char* reason);
    void requireKeyframe();
    // The engine's own failures: domain "Zelvornic.Capture", kind sourceUnavailable.
    static CaptureFailure engineFailure(std::int64_t code, const char* message);
    static CaptureFailure encoderStoppedFailure();

    // Screen intake (CaptureEngine+Intake.cpp).
    void receiveScreenSample(const ScreenSample& sample);
    void receiveSCKSample(const ScreenSample& sample, std::optional<double> at);
    void receiveAVSample(const std::shared_ptr<const VideoFrame>& frame);
    void receiveStreamStop(const ErrorInfo& error);
    void receiveScreenInputFailure(const CaptureFailure& failure);
    void receiveScreenInputDrop();
    void endAfterSourceStop(const CaptureFailure& failure);
    bool hasSourceFormat(const VideoFrame& frame) const;

    // Source health (CaptureEngine+Health.cpp).
    void checkSCKSource() { checkSCKSource(std::nullopt); }
    void checkSCKSource(std::optional<double> at);
    void checkAVSource() { checkAVSource(std::nullopt); }
    void checkAVSource(std::optional<double> at);
    void submitIdleCheckpoint(double now);
    bool checkSCKAccess(double time, bool force);
    bool checkAVPermission(double time, bool force);
    void recordHealthySourceCallback(std::optional<double> at, bool continuesKnownIdle);
    void invalidateSCKHistory();
    void reportSCKSourceUnavailable(std::int64_t code);

    // Stop, invalidate and clear (CaptureEngine+Stop.cpp).
    Task<> stopSources();
    void markScreenInputStopping();
    CaptureTeardownLog invalidateMedia();
    void clearReplayBuffer(double cutOff);

    // Snapshot (CaptureEngine+Snapshot.cpp).
    void flushThenSnapshot(double seconds, double trigger, Promise<CaptureSnapshot> done);
    CaptureSnapshot takeSnapshot(double seconds, double trigger);
    void checkSnapshotSource();

    // Constant after construction.
    const CaptureConfiguration configuration_;
    const CaptureStatusHandler onStatus_;
    const CaptureUserStopHandler onUserStopped_;
    const std::optional<std::uint32_t> preferredDisplayID_;
    std::function<bool()> screenAccess_;
    std::function<bool(const CaptureSource&)> sourceIsAvailable_;
    std::shared_ptr<CaptureProbes> probes_;
    std::shared_ptr<ScreenCapturePlatform> platform_;
    VideoEncoderFactory encoderFactory_;
    Logger teardownLogger_;
    std::function<void(MediaTime)> onEncoderSubmission_;
    std::function<std::optional<ErrorInfo>(const VideoSampleBuffer&)> encoderOutputFailure_;
    std::unique_ptr<SerialQueue> ownQueue_;
    Executor& queue_;
    std::unique_ptr<DiagnosticsCollector> diagnostics_;
    const std::shared_ptr<AVSourceStopGate> avStopGate_ = std::make_shared<AVSourceStopGate>();

    // The controller's executor only.
    std::unique_ptr<CaptureStream> stream_;
    std::shared_ptr<AVScreenSource> avSource_;

    // The queue only.
    AVSourceTiming avTiming_;
    SCKSourceTiming sckTiming_;
    std::optional<double> sckStartedAt_;
    bool sckSourceUnavailable_ = false;
    bool lastSCKSourceAvailable_ = true;
    std::optional<double> avStartedAt_;
    std::set<std::uint64_t> pendingEncoderSubmissions_;
    std::uint64_t nextEncoderSubmissionID_ = 0;
    std::optional<MediaTime> encoderPresentationHighWater_;
    std::uint64_t mediaGeneration_ = 0;
    std::optional<double> lastEncodedImageSourceTime_;
    std::optional<double> lastEncoderProgressTime_;
    int consecutiveEncoderFailures_ = 0;
    std::optional<double> lastPermissionCheck_;
    std::unique_ptr<VideoEncoderSession> encoder_;
    TimerHandle timer_;
    std::shared_ptr<const VideoFrame> latestPixelBuffer_;
    std::optional<double> latestCompleteSourceTime_;
    std::optional<MediaTime> latestCompleteSourcePTS_;
    ReplayRing<EncodedSample> ring_;
    std::optional<CaptureSource> source_;
    bool running_ = false;
    StartGate startGate_;
    bool reportedUserStop_ = false;
    std::optional<double> firstHealthySourceTime_;
    std::optional<double> latestHealthySourceTime_;
    bool forceKeyframe_ = true;
    bool awaitingKeyframe_ = true;
    std::optional<double> previousEncodeTime_;
    double lastStatusTime_ = 0;
    CaptureGapList absoluteGaps_;
    double minimumAcceptedTime_ = -std::numeric_limits<double>::infinity();
    std::optional<CaptureTeardownLog> teardownLog_;
};

template <class F>
Task<std::invoke_result_t<F&>> CaptureEngine::onQueue(F fn) {
    return runOn(queue_, [self = shared_from_this(), fn = std::move(fn)]() mutable { return fn(); });
}

// The engine factory the recording controller uses: every engine records
// with the production defaults. The probes and the X11 platform are made on
// the first call and shared by the engines that follow. Making it configures
// the process's memory (configureProcessMemory()) if the entry has not.
CaptureSessionFactory makeCaptureEngineFactory();
// The same with other defaults, copied into every engine (tests, benchmarks).
CaptureSessionFactory makeCaptureEngineFactory(CaptureEngine::Options defaults);

} // namespace zelvor
