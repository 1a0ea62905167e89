/*
 * Builds and takes down the engine, and holds the gate that decides whether its media may flow. A
 * factory keeps one set of default options, adds a missing X11 platform and any probes needed, and
 * hands copies to create; the constructor supplies what is still absent. createEncoder installs an
 * encoder session, and activateMedia records the source and sets running_. checkStartGate and
 * mediaMayFlow read the same startGate_, the first by throwing, the second by returning a bool.
 */
#include "ZelvorCore/Engine/CaptureEngine.hpp"

#include "ZelvorCore/Capture/ErrorBridge.hpp"
#include "ZelvorCore/Logging/RecorderLoggers.hpp"
#include "ZelvorPlatform/Async/Cancellation.hpp"
#include "ZelvorPlatform/Base/ProcessMemory.hpp"

#include <mutex>
#include <utility>

namespace zelvor {

namespace {

constexpr const char* kCaptureQueueLabel = "com.zelvornic.capture";
constexpr const char* kEncoderUnavailableMessage =
    "Your computer's video encoder is busy or unavailable. Rewind will retry.";

QueuePriority queuePriority(CaptureMediaScheduling scheduling) {
    return scheduling == CaptureMediaScheduling::utility ? QueuePriority::utility : QueuePriority::userInitiated;
}

std::unique_ptr<SerialQueue> ownQueueUnless(Executor* given, CaptureMediaScheduling scheduling) {
    if (given) return nullptr;
    return std::make_unique<SerialQueue>(kCaptureQueueLabel, queuePriority(scheduling));
}

} // namespace

// Uses plain new because the constructor is private and make_shared could not reach it. The engine
// must live in a shared_ptr, as onQueue calls shared_from_this to keep it alive during a job.
std::shared_ptr<CaptureEngine> CaptureEngine::create(const CaptureConfiguration& configuration,
                                                     std::optional<std::uint32_t> preferredDisplayID,
                                                     CaptureStatusHandler onStatus,
                                                     CaptureUserStopHandler onUserStopped, Options options) {
    return std::shared_ptr<CaptureEngine>(new CaptureEngine(configuration, preferredDisplayID, std::move(onStatus),
                                                            std::move(onUserStopped), std::move(options)));
}

// Members initialize in the order the class declares them, so ownQueue_ must stay declared before
// queue_, which binds to *ownQueue_ when no mediaQueue was given.
CaptureEngine::CaptureEngine(const CaptureConfiguration& configuration, std::optional<std::uint32_t> preferredDisplayID,
                             CaptureStatusHandler onStatus, CaptureUserStopHandler onUserStopped, Options options)
    : configuration_(configuration), onStatus_(std::move(onStatus)), onUserStopped_(std::move(onUserStopped)),
      preferredDisplayID_(preferredDisplayID), screenAccess_(std::move(options.screenAccess)),
      sourceIsAvailable_(std::move(options.sourceIsAvailable)), probes_(std::move(options.probes)),
      platform_(std::move(options.platform)), encoderFactory_(std::move(options.encoderFactory)),
      teardownLogger_(options.teardownLogger ? std::move(*options.teardownLogger) : recorderTeardownLogger()),
      onEncoderSubmission_(std::move(options.onEncoderSubmission)),
      encoderOutputFailure_(std::move(options.encoderOutputFailure)),
      ownQueue_(ownQueueUnless(options.mediaQueue, configuration.mediaScheduling)),
      queue_(options.mediaQueue ? *options.mediaQueue : *ownQueue_),
      ring_(configuration.maximumBytes, configuration.maximumDuration),
      absoluteGaps_(configuration.maximumDuration) {
    // With both checks supplied and no probes, probes_ stays null and the platform made below gets
    // no session check.
    if ((!screenAccess_ || !sourceIsAvailable_) && !probes_) probes_ = CaptureProbes::make();
    if (!screenAccess_) screenAccess_ = [probes = probes_] { return probes->screenAccess(); };
    if (!sourceIsAvailable_)
        sourceIsAvailable_ = [probes = probes_](const CaptureSource& source) {
            return probes->sourceIsAvailable(source);
        };
    if (!platform_) {
        X11ScreenCaptureOptions platformOptions;
        if (probes_) platformOptions.sessionIsActive = [probes = probes_] { return probes->sessionIsActive(); };
        platform_ = makeX11ScreenCapturePlatform(std::move(platformOptions));
    }
    if (!encoderFactory_) encoderFactory_ = makeH264EncoderSession;
    diagnostics_ = std::make_unique<DiagnosticsCollector>(
        queue_, configuration.maximumDuration,
        options.diagnosticsProbes ? std::move(*options.diagnosticsProbes) : DiagnosticsProbes::system());
}

// An own queue goes first, so no job of it runs while the rest is released
// (from one of its own jobs, that job is this one). The collector belongs to
// the queue: on a queue given from outside it is released by a job there.
CaptureEngine::~CaptureEngine() {
    const bool ownsQueue = ownQueue_ != nullptr;
    ownQueue_.reset();
    timer_.cancel();
    if (encoder_) encoder_->invalidate();
    // The ownsQueue test must come first: an own queue is already destroyed here, so queue_ would
    // refer to nothing. When already on the given queue, no job is needed and the member is
    // released right here.
    if (!ownsQueue && !queue_.isCurrent()) queue_.ref().post([collector = std::move(diagnostics_)] {});
}

void CaptureEngine::checkStartGate() const {
    // A recorded failure wins over invalidation, so a start that failed and was then invalidated
    // reports the failure, not a cancellation.
    if (startGate_.failure) throw *startGate_.failure;
    if (startGate_.invalidated) throw CancellationError();
}

bool CaptureEngine::mediaMayFlow() const { return running_ && !startGate_.invalidated && !startGate_.failure; }

// In seconds: 30 frames per second give about 0.033.
double CaptureEngine::frameInterval() const { return 1.0 / configuration_.framesPerSecond; }

// encoder_ is replaced only once a new session exists, so a throw leaves the current encoder and
// its counters as they were.
void CaptureEngine::createEncoder(int width, int height) {
    VideoEncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = configuration_.framesPerSecond;
    std::unique_ptr<VideoEncoderSession> session;
    try {
        session = encoderFactory_(settings);
    } catch (const std::exception& error) {
        // The factory's error text is dropped and only its bridged code kept; a null session below
        // gives the same failure with code 0.
        throw CaptureFailure(std::string(kCaptureEngineErrorDomain), bridgeError(error).code,
                             CaptureFailure::Kind::sourceUnavailable, kEncoderUnavailableMessage);
    }
    if (!session)
        throw CaptureFailure(std::string(kCaptureEngineErrorDomain), 0, CaptureFailure::Kind::sourceUnavailable,
                             kEncoderUnavailableMessage);
    encoder_ = std::move(session);
    // The presentation high-water mark and the failure count describe one session, so a new one
    // starts without them.
    encoderPresentationHighWater_.reset();
    consecutiveEncoderFailures_ = 0;
}

void CaptureEngine::activateMedia(const CaptureSource& source) {
    // Checked before anything changes: on a throw, source_ and running_ keep their values.
    checkStartGate();
    source_ = source;
    running_ = true;
}

CaptureSessionFactory makeCaptureEngineFactory() {
    configureProcessMemory();
    return makeCaptureEngineFactory(CaptureEngine::Options{});
}

CaptureSessionFactory makeCaptureEngineFactory(CaptureEngine::Options defaults) {
    struct Shared {
        std::mutex mutex;
        CaptureEngine::Options defaults;
    };
    // Held by shared_ptr because std::function may copy the closure; every copy then uses the same
    // lock and defaults.
    auto shared = std::make_shared<Shared>();
    shared->defaults = std::move(defaults);
    return [shared](const CaptureConfiguration& configuration, std::optional<std::uint32_t> preferredDisplayID,
                    CaptureStatusHandler onStatus,
                    CaptureUserStopHandler onUserStopped) -> std::shared_ptr<CaptureSession> {
        CaptureEngine::Options options;
        {
            // The lock covers both the lazy creation and the copy, so concurrent first calls
            // cannot make two platforms. The engine itself is built after the lock is released.
            std::lock_guard lock(shared->mutex);
            auto& d = shared->defaults;
            if ((!d.screenAccess || !d.sourceIsAvailable) && !d.probes) d.probes = CaptureProbes::make();
            if (!d.platform) {
                X11ScreenCaptureOptions platformOptions;
                if (d.probes) platformOptions.sessionIsActive = [probes = d.probes] { return probes->sessionIsActive(); };
                d.platform = makeX11ScreenCapturePlatform(std::move(platformOptions));
            }
            // Copied, not moved, since the next call needs the defaults again. The copies share
            // the probes and the platform by pointer.
            options = d;
        }
        return CaptureEngine::create(configuration, preferredDisplayID, std::move(onStatus), std::move(onUserStopped),
                                     std::move(options));
    };
}

} // namespace zelvor
