#pragma once
#include "ZelvorCore/Capture/CaptureFailure.hpp"
#include "ZelvorCore/Replay/CaptureSnapshot.hpp"
#include "ZelvorCore/Capture/CaptureTypes.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelvor {

// The engine as the recording controller drives it. The controller builds one
// per start attempt and never starts one twice. The asynchronous operations
// are Task coroutines: call them from inside a task, which awaits them.
class CaptureSession {
public:
    virtual ~CaptureSession() = default;

    // Starts the source and the encoder; returns once recording has begun.
    // Throws a CaptureFailure or a CaptureError otherwise.
    virtual Task<> start() = 0;
    // Stops the source and finishes the teardown; never throws.
    virtual Task<> stop() = 0;
    // Marks the engine as stopping and drops its media at once.
    virtual void invalidate() = 0;
    // Drops the buffered media of a running engine.
    virtual void clear() = 0;
    // The keyframe-aligned clip of the last `seconds`.
    virtual Task<CaptureSnapshot> snapshot(double seconds) = 0;
};

// Both handlers are called on the engine's own queue.
using CaptureStatusHandler = std::function<void(const CaptureEngineStatus&)>;
using CaptureUserStopHandler = std::function<void(const CaptureFailure&)>;

// Builds the engine of one start attempt.
using CaptureSessionFactory = std::function<std::shared_ptr<CaptureSession>(
    const CaptureConfiguration& configuration, std::optional<std::uint32_t> preferredDisplayID,
    CaptureStatusHandler onStatus, CaptureUserStopHandler onUserStopped)>;

} // namespace zelvor
