/*
 * Runs X11 screen capture behind the platform interface, keeping the content query and each
 * stream's start and stop on one control queue. The platform hands every stream it makes a share
 * of that queue. A stream's callbacks go through an OutputSlot held by both the stream object and
 * the callback closures, so the engine's handlers can be attached or cut off independently of the
 * running stream. makeInputSession does not use the queue and returns a grab session directly.
 */
#include "ZelvorCore/Engine/ScreenCapturePlatform.hpp"

#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/X11/X11GrabSession.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace zelvor {

namespace {

constexpr const char* kControlQueueLabel = "com.zelvornic.screen-control";

// The engine's handlers, detachable while the stream runs: the stream's
// thread calls them under the slot's lock, so none begins once detached.
struct OutputSlot {
    std::mutex mutex;
    std::optional<ScreenStreamHandlers> handlers;

    // The lock is held while the handler runs, so a handler must not call addOutput or
    // removeOutput on its own stream: the mutex is not recursive. A handler left empty is skipped.
    template <class Member, class... Args>
    void call(Member member, const Args&... args) {
        std::lock_guard lock(mutex);
        if (handlers && (*handlers).*member) ((*handlers).*member)(args...);
    }
};

// The closures own the slot, not the X11CaptureStream, so a callback arriving after that object is
// gone finds an empty slot and does nothing.
ScreenStreamHandlers forwardingHandlers(const std::shared_ptr<OutputSlot>& slot) {
    return ScreenStreamHandlers{
        [slot](const ScreenSample& sample) { slot->call(&ScreenStreamHandlers::onSample, sample); },
        [slot](const ErrorInfo& error) { slot->call(&ScreenStreamHandlers::onStop, error); },
        [slot](double seconds) { slot->call(&ScreenStreamHandlers::onStall, seconds); },
    };
}

class X11CaptureStream final : public CaptureStream {
public:
    X11CaptureStream(std::shared_ptr<SerialQueue> control, X11ScreenStream::Options options,
                     const ScreenStreamConfiguration& configuration)
        : control_(std::move(control)), stream_(std::make_shared<X11ScreenStream>(std::move(options))),
          configuration_(configuration), slot_(std::make_shared<OutputSlot>()) {}

    // The stream itself ends with its last holder: here, or in a control job still queued.
    ~X11CaptureStream() override { removeOutput(); }

    // A second output is refused until removeOutput has emptied the slot.
    void addOutput(ScreenStreamHandlers handlers) override {
        std::lock_guard lock(slot_->mutex);
        if (slot_->handlers) throw std::logic_error("The screen stream already has an output.");
        slot_->handlers = std::move(handlers);
    }

    Task<> startCapture() override {
        // The job copies what it needs and does not capture this, so it can finish after the
        // X11CaptureStream is destroyed.
        return runOn(*control_, [stream = stream_, configuration = configuration_, slot = slot_] {
            stream->start(configuration, forwardingHandlers(slot));
        });
    }

    Task<> stopCapture() override {
        return runOn(*control_, [stream = stream_] { stream->stop(); });
    }

    // Waits for a handler already running, since call holds the same lock until the handler
    // returns.
    void removeOutput() override {
        std::lock_guard lock(slot_->mutex);
        slot_->handlers.reset();
    }

private:
    std::shared_ptr<SerialQueue> control_;
    std::shared_ptr<X11ScreenStream> stream_;
    ScreenStreamConfiguration configuration_;
    std::shared_ptr<OutputSlot> slot_;
};

class X11ScreenCapturePlatform final : public ScreenCapturePlatform {
public:
    explicit X11ScreenCapturePlatform(X11ScreenCaptureOptions options)
        : options_(std::move(options)), control_(std::make_shared<SerialQueue>(kControlQueueLabel)) {}

    Task<ShareableContent> shareableContent() override {
        return runOn(*control_, [name = options_.displayName] { return X11ScreenStream::shareableContent(name); });
    }

    std::unique_ptr<CaptureStream> makeStream(const ScreenStreamConfiguration& configuration) override {
        X11ScreenStream::Options streamOptions;
        streamOptions.displayName = options_.displayName;
        streamOptions.sessionIsActive = options_.sessionIsActive;
        return std::make_unique<X11CaptureStream>(control_, std::move(streamOptions), configuration);
    }

    std::unique_ptr<ScreenInputSession> makeInputSession() override {
        return std::make_unique<X11GrabSession>(X11GrabSession::Options{options_.displayName});
    }

private:
    X11ScreenCaptureOptions options_;
    // Shared with the streams, so the queue outlives the platform while one of them remains.
    std::shared_ptr<SerialQueue> control_;
};

} // namespace

std::shared_ptr<ScreenCapturePlatform> makeX11ScreenCapturePlatform(X11ScreenCaptureOptions options) {
    return std::make_shared<X11ScreenCapturePlatform>(std::move(options));
}

} // namespace zelvor
