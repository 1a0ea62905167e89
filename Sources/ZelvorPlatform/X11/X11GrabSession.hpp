#pragma once
#include "ZelvorPlatform/X11/ScreenInputSession.hpp"
#include "ZelvorPlatform/X11/DisplayInfo.hpp"
#include "ZelvorPlatform/Media/VideoFramePool.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelvor {

class X11GrabReader;
class X11GrabConverter;

// The screen capture session on X11: libavdevice's x11grab read on a thread of
// its own, every picture fitted and converted to NV12 at the output size, in
// a small pool of buffers reused from picture to picture.
//
// Times: x11grab stamps a picture with the wall clock when it grabs it. Each
// frame is stamped with the host clock read as the picture arrives, less its
// wall-clock age (at most one frame interval), so times follow the grab but
// never jump with the wall clock; they strictly increase.
//
// Failures: a display that cannot be opened or grabbed at start is posted as a
// runtime error with deviceNotConnected; a lost X connection or a failed grab
// while running as a runtime error with deviceWasDisconnected, followed by
// did-stop-running. Both mean the source is unavailable for now, not that the
// user stopped it. x11grab has nothing that interrupts a session, so
// was-interrupted is never posted.
//
// Drops: a frame that is ready while the previous one still waits in its
// executor is dropped, so is one for which every buffer of the converter's
// pool is still held downstream (memory stays bounded however far the
// consumer falls behind), and a grab that comes more than one and a half
// frame intervals after the previous one reports one drop.
//
// A server that stops answering (stopped, not closed) holds x11grab, and then
// stopRunning(), until it answers or closes.
class X11GrabSession final : public ScreenInputSession {
public:
    struct Options {
        std::string displayName; // empty: $DISPLAY
        // Frames the delegate may hold at once.
        std::size_t framePoolCapacity = VideoFramePool::kCaptureCapacity;
    };

    X11GrabSession();
    explicit X11GrabSession(Options options);
    ~X11GrabSession() override;
    X11GrabSession(const X11GrabSession&) = delete;
    X11GrabSession& operator=(const X11GrabSession&) = delete;

    ObserverToken addObserver(Observer observer) override;
    void removeObserver(ObserverToken token) override;

    bool addScreenInput(const ScreenInputSettings& settings) override;
    bool addVideoOutput(const VideoOutputSettings& settings) override;
    void setSampleDelegate(std::optional<SampleDelegate> delegate, Executor executor) override;

    void startRunning() override;
    void stopRunning() override;
    bool isRunning() const override { return running_.load(); }

    std::size_t inputCount() const override { return input_ ? 1 : 0; }
    std::size_t outputCount() const override { return output_ ? 1 : 0; }
    // Inputs and outputs removed while running take effect at the next start.
    void removeAllInputs() override;
    void removeAllOutputs() override;

    // The part of the X screen the input grabs, once an input is added.
    std::optional<DisplayBounds> inputRegion() const { return region_; }

private:
    struct Delivery;

    void post(Notification notification, const std::optional<ErrorInfo>& error);
    void readFrames(std::unique_ptr<X11GrabReader> reader, std::unique_ptr<X11GrabConverter> converter,
                    double frameInterval, bool discardsLateFrames);
    // Converts the picture only when it is to be delivered.
    void deliverFrame(const std::function<std::shared_ptr<const VideoFrame>()>& convert, bool discardsLateFrames);
    void deliverDrop();
    void endAfterFailure(const ErrorInfo& error);

    Options options_;
    std::optional<ScreenInputSettings> input_;
    std::optional<DisplayBounds> region_;
    std::optional<VideoOutputSettings> output_;

    std::shared_ptr<Delivery> delivery_;
    std::recursive_mutex observersMutex_;
    std::map<ObserverToken, Observer> observers_;
    ObserverToken nextToken_ = 1;

    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::thread reader_;
};

} // namespace zelvor
