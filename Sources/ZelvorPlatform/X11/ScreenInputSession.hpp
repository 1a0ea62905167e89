#pragma once
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Media/VideoFrame.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelvor {

// What the screen input records: one display, at most this many frames a second.
struct ScreenInputSettings {
    std::uint32_t displayID = 0;
    int framesPerSecond = 15;
    bool capturesCursor = true;
    bool capturesMouseClicks = false;
};

// What the video output delivers: NV12 in video range at exactly this size,
// the picture fitted inside it with its aspect ratio kept.
struct VideoOutputSettings {
    int width = 0;
    int height = 0;
    // A frame that is ready while the previous one is still being handled is
    // dropped (and reported as dropped) instead of queued.
    bool alwaysDiscardsLateFrames = true;
};

// A capture session with one screen input and one video output. Configuration,
// start and stop are called from one thread at a time (the owner's session
// queue); the blocking calls never return before their work is done.
class ScreenInputSession {
public:
    enum class Notification { runtimeError, didStopRunning, wasInterrupted };

    // Runs on the thread that posts the notification; the error is given with
    // runtimeError only.
    using Observer = std::function<void(Notification, const std::optional<ErrorInfo>&)>;
    using ObserverToken = std::uint64_t;

    // Runs a delivery; the delegate's callbacks run inside it.
    using Executor = std::function<void(std::function<void()>)>;

    struct SampleDelegate {
        // The frame's presentation time is already host-clock seconds.
        std::function<void(std::shared_ptr<const VideoFrame>)> didOutput;
        std::function<void()> didDrop;
    };

    virtual ~ScreenInputSession() = default;

    virtual ObserverToken addObserver(Observer observer) = 0;
    // No call of the observer begins after this returns.
    virtual void removeObserver(ObserverToken token) = 0;

    // False when the display cannot be recorded or the session refuses a
    // second input.
    virtual bool addScreenInput(const ScreenInputSettings& settings) = 0;
    // False when the session refuses the output (a second one, or a size that
    // is not even and positive).
    virtual bool addVideoOutput(const VideoOutputSettings& settings) = 0;
    // An absent delegate detaches it: no callback begins after this returns.
    // An empty executor runs deliveries on the session's own reader thread.
    virtual void setSampleDelegate(std::optional<SampleDelegate> delegate, Executor executor) = 0;

    // Blocks until the session runs or has failed; a failure is posted as a
    // runtime error and leaves the session not running.
    virtual void startRunning() = 0;
    // Blocks until nothing runs any more; posts did-stop-running when the
    // session was running. Idempotent.
    virtual void stopRunning() = 0;
    // Safe from any thread.
    virtual bool isRunning() const = 0;

    virtual std::size_t inputCount() const = 0;
    virtual std::size_t outputCount() const = 0;
    virtual void removeAllInputs() = 0;
    virtual void removeAllOutputs() = 0;
};

} // namespace zelvor
