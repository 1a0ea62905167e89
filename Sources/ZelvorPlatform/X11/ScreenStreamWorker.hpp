#pragma once
#include "ZelvorPlatform/X11/CursorImage.hpp"
#include "ZelvorPlatform/X11/DamageTracker.hpp"
#include "ZelvorPlatform/X11/Nv12Converter.hpp"
#include "ZelvorPlatform/X11/ScreenGrabber.hpp"
#include "ZelvorPlatform/X11/ScreenPower.hpp"
#include "ZelvorPlatform/X11/StreamWatchdog.hpp"
#include "ZelvorPlatform/X11/X11ScreenStream.hpp"
#include "ZelvorPlatform/X11/XcbConnection.hpp"

#include <atomic>
#include <memory>
#include <optional>

namespace zelvor {

// The stream's thread side: owns the X connection and everything made on it.
// Every member is touched only on the stream's thread.
class ScreenStreamWorker {
public:
    ScreenStreamWorker(X11ScreenStream::Options options, ScreenStreamConfiguration configuration,
                       ScreenStreamHandlers handlers, const WakeSignal& wake, const std::atomic<bool>& stopRequested);
    ~ScreenStreamWorker();

    // Connects and prepares; throws PlatformError.
    void setUp();
    // Ticks until stopped or failed; a failure goes to onStop.
    void run();
    bool usesSharedMemory() const { return usesSharedMemory_; }

private:
    void validateConfiguration() const;
    void findDisplay();
    void waitUntil(double deadline);
    void drainEvents();
    void tick();
    void refreshDisplay();
    std::optional<ScreenFrameStatus> unavailableStatus();
    bool cursorChanged(const std::optional<CursorImage>& cursor) const;
    void deliverPicture(std::optional<CursorImage> cursor);
    void deliver(ScreenSample sample);
    void reportStop(const ErrorInfo& error);
    void checkWatchdog();

    X11ScreenStream::Options options_;
    ScreenStreamConfiguration configuration_;
    ScreenStreamHandlers handlers_;
    const WakeSignal& wake_;
    const std::atomic<bool>& stopRequested_;
    ReplyWait wait_;
    StreamWatchdog watchdog_;

    std::optional<XcbConnection> connection_;
    std::unique_ptr<ScreenPowerReader> power_;
    std::unique_ptr<DamageTracker> damage_;
    std::unique_ptr<CursorReader> cursorReader_;
    std::unique_ptr<ScreenGrabber> grabber_;
    std::unique_ptr<Nv12Converter> converter_;
    int randrFirstEvent_ = -1;
    std::atomic<bool> usesSharedMemory_{false};

    DisplayBounds bounds_;
    bool displayActive_ = false;
    bool displaysChanged_ = false;
    // The next picture is sent whole even when nothing was drawn: the first
    // one, and the first after any tick without a picture.
    bool needsPicture_ = true;
    std::optional<CursorImage> lastCursor_;
};

} // namespace zelvor
