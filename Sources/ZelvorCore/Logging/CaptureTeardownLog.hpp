#pragma once
#include "ZelvorCore/Capture/CaptureTypes.hpp"
#include "ZelvorCore/Capture/RawValue.hpp"
#include "ZelvorCore/Logging/RecorderLoggers.hpp"
#include "ZelvorPlatform/Async/HostClock.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelvor {

// Who tears down: the controller's cleanup task or the engine with its source.
enum class CaptureTeardownScope { controller, engine };

// The stages of one teardown, as the log names them.
enum class CaptureTeardownStage {
    cleanupRequested,
    waitingForStart,
    startSettled,
    waitingForPreviousCleanup,
    sourceStopRequested,
    cleanupFinished,
    mediaInvalidationStarted,
    mediaInvalidated,
    encoderInvalidated,
    sourceStopStarted,
    sourceStopFinished,
    sourceStopFailed,
    outputDetached,
    outputDetachFailed,
    engineStopFinished,
};

template <>
struct RawValues<CaptureTeardownScope> {
    static constexpr std::array<std::string_view, 2> names{"controller", "engine"};
};

template <>
struct RawValues<CaptureTeardownStage> {
    static constexpr std::array<std::string_view, 15> names{
        "cleanupRequested",  "waitingForStart",    "startSettled",       "waitingForPreviousCleanup",
        "sourceStopRequested", "cleanupFinished",  "mediaInvalidationStarted", "mediaInvalidated",
        "encoderInvalidated", "sourceStopStarted", "sourceStopFinished", "sourceStopFailed",
        "outputDetached",    "outputDetachFailed", "engineStopFinished"};
};

// The teardown log's name for an error domain: the screen sources', the
// encoder's and file errors' domains as themselves, anything else "other".
std::string_view teardownLogDomain(std::string_view domain);

// An error as a teardown line shows it: an allow-listed domain and the code.
struct CaptureTeardownFailure {
    std::string domain;
    std::int64_t code = 0;

    explicit CaptureTeardownFailure(const ErrorInfo& error);
    explicit CaptureTeardownFailure(const std::exception& error);
    explicit CaptureTeardownFailure(std::exception_ptr error);

    friend bool operator==(const CaptureTeardownFailure&, const CaptureTeardownFailure&) = default;
};

// What one teardown line reports beside its stage; -1 and absent mean the
// caller cannot tell. Set fields directly or chain the with* setters.
struct CaptureTeardownDetails {
    std::int64_t pendingFrames = -1; // encoder submissions still pending
    std::optional<bool> sourceRunning;
    std::int64_t inputCount = -1;  // inputs still attached to the capture session
    std::int64_t outputCount = -1; // outputs still attached to the capture session
    std::optional<CaptureTeardownFailure> failure;
    std::optional<bool> hadEngine;

    CaptureTeardownDetails& withPendingFrames(std::int64_t count) {
        pendingFrames = count;
        return *this;
    }
    CaptureTeardownDetails& withSourceRunning(std::optional<bool> running) {
        sourceRunning = running;
        return *this;
    }
    CaptureTeardownDetails& withAttachments(std::int64_t inputs, std::int64_t outputs) {
        inputCount = inputs;
        outputCount = outputs;
        return *this;
    }
    CaptureTeardownDetails& withFailure(CaptureTeardownFailure error) {
        failure = std::move(error);
        return *this;
    }
    CaptureTeardownDetails& withHadEngine(bool had) {
        hadEngine = had;
        return *this;
    }
};

// The context every line of one teardown shares: one operation id and one
// clock start. A value, copied into whatever task writes with it.
struct CaptureTeardownLog {
    Uuid operation;
    double startedAt = 0; // uptime seconds when the teardown began
    CaptureBackend backend = CaptureBackend::screenCaptureKit;
    CaptureTeardownScope scope = CaptureTeardownScope::controller;
    Logger logger = recorderTeardownLogger();
    const Clock* clock = &HostClock::shared();

    // A new operation starting now.
    static CaptureTeardownLog begin(CaptureBackend backend, CaptureTeardownScope scope,
                                    Logger logger = recorderTeardownLogger(),
                                    const Clock& clock = HostClock::shared());

    // Writes the stage's line: at the error level when it carries a failure,
    // otherwise at the default level.
    void record(CaptureTeardownStage stage, const CaptureTeardownDetails& details = {}) const;

    // The line as written at uptime now.
    std::string line(CaptureTeardownStage stage, const CaptureTeardownDetails& details, double now) const;
};

} // namespace zelvor
