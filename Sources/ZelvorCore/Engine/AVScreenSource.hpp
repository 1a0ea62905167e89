#pragma once
#include "ZelvorCore/Engine/AVSourceStopGate.hpp"
#include "ZelvorCore/Capture/CaptureFailure.hpp"
#include "ZelvorCore/Logging/CaptureTeardownLog.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/X11/ScreenInputSession.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Media/VideoFrame.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelvor {

// The engine's screen source on the screen capture session (x11grab): owns
// the session, configures, starts and stops it on its session queue, hands
// every frame and drop to the engine's media queue, and turns the session's
// notifications into classified failures through the engine's stop gate.
// A source is started at most once and stopped once.
class AVScreenSource : public std::enable_shared_from_this<AVScreenSource> {
public:
    struct Handlers {
        // The frame's presentation time is host-clock seconds.
        std::function<void(std::shared_ptr<const VideoFrame>)> onSample;
        std::function<void(const CaptureFailure&)> onFailure;
        std::function<void()> onDrop;
    };

    struct Parameters {
        std::uint32_t displayID = 0;
        int width = 0; // the engine's scaled, even output size
        int height = 0;
        int fps = 15;
        ExecutorRef mediaQueue; // the engine's queue: samples, drops and failures arrive there
        std::shared_ptr<AVSourceStopGate> stopGate;
        Handlers handlers;
    };

    // What tests replace: the session (an x11grab session on $DISPLAY when
    // absent) and the session queue (a "com.zelvornic.av-session" thread of
    // the source's own when absent).
    struct Environment {
        std::unique_ptr<ScreenInputSession> session;
        ExecutorRef sessionQueue;
    };

    static std::shared_ptr<AVScreenSource> create(Parameters parameters, Environment environment = {});
    ~AVScreenSource();
    AVScreenSource(const AVScreenSource&) = delete;
    AVScreenSource& operator=(const AVScreenSource&) = delete;

    // Queues the configuration and start of the session on the session queue
    // at once; the task finishes once the session runs, or fails with the
    // error the session refused with, a CaptureError, the recorded
    // CaptureFailure, or a CancellationError when the source is stopping.
    // A failed start leaves what it installed for stop() to remove.
    Task<> start();

    // Marks the gate stopping at once and queues the teardown of the session
    // on the session queue, after any start queued before it, writing the two
    // teardown stages under the given log (a new engine-scope one when
    // absent); the task finishes when the teardown has run.
    Task<> stop(std::optional<CaptureTeardownLog> teardown);

    const std::shared_ptr<AVSourceStopGate>& stopGate() const { return parameters_.stopGate; }

private:
    AVScreenSource(Parameters parameters, Environment environment);

    void startOnSessionQueue();
    void installObservers();
    void handleNotification(ScreenInputSession::Notification notification, const std::optional<ErrorInfo>& error);
    void tearDown(const CaptureTeardownLog& log);
    CaptureTeardownDetails sessionDetails() const;

    Parameters parameters_;
    std::unique_ptr<ScreenInputSession> session_;
    std::unique_ptr<SerialQueue> ownQueue_;
    ExecutorRef sessionQueue_;
    // Session queue only.
    bool outputAttached_ = false;
    std::vector<ScreenInputSession::ObserverToken> observers_;
};

} // namespace zelvor
