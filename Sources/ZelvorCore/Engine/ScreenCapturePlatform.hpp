#pragma once
#include "ZelvorPlatform/X11/ScreenInputSession.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/X11/X11ScreenStream.hpp"

#include <functional>
#include <memory>
#include <string>

namespace zelvor {

// One screen stream as the capture engine drives it: configured when made,
// given its output, started, stopped and detached. The handlers run on the
// stream's own thread.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;

    // Attaches the engine's handlers; throws when the stream refuses them.
    virtual void addOutput(ScreenStreamHandlers handlers) = 0;
    // Finishes once the stream delivers; fails with the stream's error.
    virtual Task<> startCapture() = 0;
    // Finishes once the stream has ended; fails with the stream's error.
    virtual Task<> stopCapture() = 0;
    // Detaches the handlers: none begins after this returns. Throws when it cannot.
    virtual void removeOutput() = 0;
};

// Where the engine's screen sources come from: the X server in production,
// scripted fakes in tests.
class ScreenCapturePlatform {
public:
    virtual ~ScreenCapturePlatform() = default;

    // The displays that can be recorded now; fails with the platform's error.
    virtual Task<ShareableContent> shareableContent() = 0;
    virtual std::unique_ptr<CaptureStream> makeStream(const ScreenStreamConfiguration& configuration) = 0;
    // The capture session of the screen input backend.
    virtual std::unique_ptr<ScreenInputSession> makeInputSession() = 0;
};

struct X11ScreenCaptureOptions {
    // Empty: $DISPLAY.
    std::string displayName;
    // Whether the login session is the active one, from a cache; empty: always.
    std::function<bool()> sessionIsActive;
};

// The X11 screen stream and the x11grab session. The calls that wait on the
// X server run on one control thread of the platform's own, never on the
// caller's executor.
std::shared_ptr<ScreenCapturePlatform> makeX11ScreenCapturePlatform(X11ScreenCaptureOptions options = {});

} // namespace zelvor
