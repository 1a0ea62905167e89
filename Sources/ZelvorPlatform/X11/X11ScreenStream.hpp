#pragma once
#include "ZelvorPlatform/X11/DisplayInfo.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Media/VideoFrame.hpp"
#include "ZelvorPlatform/Media/VideoFramePool.hpp"
#include "ZelvorPlatform/Async/WakeSignal.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvor {

class ScreenStreamWorker;

// What one tick of the stream says about the screen.
enum class ScreenFrameStatus {
    complete,  // a new picture
    idle,      // nothing changed since the last picture
    blank,     // the screen saver runs or the display is asleep
    suspended, // the login session is not the active one
    stopped,   // the recorded display shows nothing (no CRTC)
};

struct ScreenSample {
    ScreenFrameStatus status = ScreenFrameStatus::idle;
    // Host-clock seconds of the tick; for a complete sample, of its picture.
    double presentationTime = 0;
    // The picture of a complete sample.
    std::shared_ptr<const VideoFrame> frame;
};

struct ScreenStreamConfiguration {
    std::uint32_t displayID = 0;
    // Output size of every picture; both even and at least 2.
    int width = 0;
    int height = 0;
    int framesPerSecond = 15;
    bool showsCursor = true;
};

// All called on the stream's thread; none after stop() returns.
struct ScreenStreamHandlers {
    std::function<void(const ScreenSample&)> onSample;
    // The stream ended by itself (the X connection broke, the display went
    // away); nothing follows.
    std::function<void(const ErrorInfo&)> onStop;
    // The stream has not ticked for the given seconds (a grabbed or hung X
    // server); reported once until it ticks again.
    std::function<void(double)> onStall;
};

// The displays a stream can record now: the active ones.
struct ShareableContent {
    std::vector<DisplayInfo> displays;
    std::uint32_t mainDisplayID = 0;
};

// Records one display of an X11 session: one tick per frame interval on a
// thread and an X connection of its own. Pictures are converted into a small
// pool of reused buffers; a tick that finds every buffer still held by the
// consumer sends nothing, and the next tick sends a picture whatever was
// drawn, so memory stays bounded however far the consumer falls behind.
class X11ScreenStream {
public:
    struct Options {
        // Empty: $DISPLAY.
        std::string displayName;
        // Whether the login session is the active one; read on every tick,
        // so it must answer from a cache. Empty: always active.
        std::function<bool()> sessionIsActive;
        // Missed frame intervals before a stall is reported.
        int stallIntervals = 8;
        // Off: every grab goes through GetImage replies.
        bool allowSharedMemory = true;
        // Pictures the consumer may hold at once.
        std::size_t framePoolCapacity = VideoFramePool::kCaptureCapacity;
    };

    // Throws PlatformError (Wayland refusal, no X connection).
    static ShareableContent shareableContent(const std::string& displayName = {});

    X11ScreenStream();
    explicit X11ScreenStream(Options options);
    // Stops the stream. Must not run on the stream's own thread.
    ~X11ScreenStream();
    X11ScreenStream(const X11ScreenStream&) = delete;
    X11ScreenStream& operator=(const X11ScreenStream&) = delete;

    // Connects, checks the display and starts ticking; returns once the
    // stream runs. Throws PlatformError of kScreenStreamErrorDomain. A stream
    // starts at most once.
    void start(const ScreenStreamConfiguration& configuration, ScreenStreamHandlers handlers);
    // Ends the stream; no handler runs after it returns. Idempotent. From a
    // handler it only asks the thread to end after the handler.
    void stop();

    bool running() const;
    // Whether grabs go through a MIT-SHM segment (known once started).
    bool usesSharedMemory() const;

private:
    Options options_;
    WakeSignal wake_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
    bool started_ = false;
    std::unique_ptr<ScreenStreamWorker> worker_;
    std::thread thread_;
};

} // namespace zelvor
