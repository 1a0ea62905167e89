/*
 * Brings the engine from idle to recording in one of two modes, a screen stream or a screen input
 * session. Both paths list the displays, choose one, derive an even picture size, and prepare the
 * encoder on the engine's queue before the source starts, so that early frames find it ready. A
 * last step on the queue then notes the start time and starts the health timer. Work between
 * suspensions is guarded by cancellation checks, and the queue steps consult the start gate,
 * because a stop can come in while start is waiting.
 */
#include "ZelvorCore/Engine/CaptureEngine.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorPlatform/Async/Cancellation.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace zelvor {

namespace {

struct OutputSize {
    int width = 0;
    int height = 0;
};

// Scaled down to the maximum width with the aspect ratio kept, never up;
// both sides truncated, then made even, at least 2.
int scaledSide(int side, double scale) {
    const double scaled = std::trunc(static_cast<double>(side) * scale);
    // Tested before the cast, because converting a double outside the range of int is undefined
    // behaviour.
    if (!std::isfinite(scaled) || scaled > static_cast<double>(std::numeric_limits<int>::max()))
        throw std::logic_error("The scaled picture size does not fit.");
    const int even = static_cast<int>(scaled) / 2 * 2;
    return std::max(even, 2);
}

OutputSize outputSize(int width, int height, int maximumWidth) {
    // The inner max avoids a division by zero for an empty width, and the outer min keeps small
    // displays at their own size.
    const double scale = std::min(static_cast<double>(maximumWidth) / std::max(width, 1), 1.0);
    return {scaledSide(width, scale), scaledSide(height, scale)};
}

// The result points into content, so the caller must keep that object alive while using it. Null
// means that no display has this id.
const DisplayInfo* findDisplay(const ShareableContent& content, std::uint32_t id) {
    const auto it = std::find_if(content.displays.begin(), content.displays.end(),
                                 [id](const DisplayInfo& display) { return display.id == id; });
    return it == content.displays.end() ? nullptr : &*it;
}

PlatformError screenInputError(ScreenInputError code, const char* message) {
    return PlatformError(std::string(kScreenInputErrorDomain), static_cast<long>(errorCode(code)), message);
}

} // namespace

Task<> CaptureEngine::start() {
    // Held in the coroutine's frame, so the engine outlives the suspensions below even if the
    // caller lets go of it.
    const auto self = shared_from_this();
    configuration_.validate();
    if (usesScreenStream())
        co_await startScreenStream();
    else
        co_await startScreenInput();
}

Task<> CaptureEngine::startScreenStream() {
    const Task<ShareableContent> listing = platform_->shareableContent();
    const ShareableContent content = co_await listing;
    checkCancellation();
    if (configuration_.windowID)
        // The X11 stream records displays only: it lists no windows to choose from.
        throw CaptureError::unavailable("The selected window is unavailable (window " +
                                        std::to_string(*configuration_.windowID) + ").");
    const DisplayInfo* display = findDisplay(content, preferredDisplayID_.value_or(content.mainDisplayID));
    // Falls back to the first listed display only when none was preferred. A preferred display
    // that is missing is an error, so another screen is not recorded in its place.
    if (!display && !preferredDisplayID_ && !content.displays.empty()) display = &content.displays.front();
    if (!display)
        throw engineFailure(1, "The selected display is unavailable. Rewind will resume when it returns.");

    const CaptureSource source = sourceFor(*display);
    // Named, so no temporary lives across the suspension.
    const Task<> activation = onQueue([this, source] { prepareMedia(source); });
    co_await activation;
    checkCancellation();

    auto stream = platform_->makeStream(
        ScreenStreamConfiguration{source.id, source.width, source.height, configuration_.framesPerSecond, true});
    stream->addOutput(streamHandlers());
    // Stored before startCapture() is awaited, so a stop during that wait finds the stream and can
    // stop it.
    stream_ = std::move(stream);
    const Task<> capture = stream_->startCapture();
    co_await capture;
    const Task<> finish = onQueue([this] { finishScreenStreamStart(); });
    co_await finish;
}

// The scaled size set here serves the encoder, the capture source and the format check on incoming
// frames, so these must keep using the same CaptureSource.
CaptureSource CaptureEngine::sourceFor(const DisplayInfo& display) const {
    const auto size = outputSize(display.bounds.width, display.bounds.height, configuration_.maximumWidth);
    return CaptureSource{"display", display.id, size.width, size.height};
}

// Runs on the engine's queue. The gate is consulted before the encoder is created, as the engine
// may have been invalidated since the display listing was requested.
void CaptureEngine::prepareMedia(const CaptureSource& source) {
    checkStartGate();
    createEncoder(source.width, source.height);
    activateMedia(source);
}

void CaptureEngine::finishScreenStreamStart() {
    checkStartGate();
    running_ = true;
    diagnostics_->start();
    // checkSCKSource measures its grace for the first image from this time, so it is set after
    // capture has started and before the timer runs.
    sckStartedAt_ = queue_.now();
    startHealthTimer(&CaptureEngine::checkSCKSource);
    publishStatus(std::nullopt, std::nullopt);
}

Task<> CaptureEngine::startScreenInput() {
    if (!screenAccess_())
        throw screenInputError(ScreenInputError::notAuthorized, "The screen cannot be captured: the X display is not reachable.");
    if (configuration_.windowID) throw CaptureError::unavailable("This capture mode supports a selected display only.");
    const Task<ShareableContent> listing = platform_->shareableContent();
    const ShareableContent content = co_await listing;
    const std::uint32_t id = preferredDisplayID_.value_or(content.mainDisplayID);
    // An id of 0 is treated as no display. Unlike the stream mode, this mode has no fallback to
    // another display.
    const DisplayInfo* display = id == 0 ? nullptr : findDisplay(content, id);
    if (!display) throw screenInputError(ScreenInputError::screenCaptureFailed, "The display to record is not active.");

    const CaptureSource source = sourceFor(*display);
    const Task<> activation = onQueue([this, source] {
        prepareMedia(source);
        diagnostics_->start();
    });
    co_await activation;
    checkCancellation();

    AVScreenSource::Parameters parameters;
    parameters.displayID = source.id;
    parameters.width = source.width;
    parameters.height = source.height;
    parameters.fps = configuration_.framesPerSecond;
    // Handing over the engine's queue is what lets screenInputHandlers() call the engine directly,
    // without posting.
    parameters.mediaQueue = queue_.ref();
    parameters.stopGate = avStopGate_;
    parameters.handlers = screenInputHandlers();
    auto avSource = AVScreenSource::create(std::move(parameters), {platform_->makeInputSession(), {}});
    // The member lets a stop reach the source while it is still starting. The local copy keeps the
    // source alive if stopSources() moves the member away meanwhile.
    avSource_ = avSource;
    const Task<> sourceStart = avSource->start();
    co_await sourceStart;
    const Task<> finish = onQueue([this] { finishScreenInputStart(); });
    co_await finish;
}

void CaptureEngine::finishScreenInputStart() {
    checkStartGate();
    // checkAVSource counts from here when it waits for a first frame.
    avStartedAt_ = queue_.now();
    startHealthTimer(&CaptureEngine::checkAVSource);
    publishStatus(std::nullopt, std::nullopt);
}

// The timer is a member of the engine, so its callback holds a weak pointer: a strong one would
// keep the engine alive through its own timer.
void CaptureEngine::startHealthTimer(void (CaptureEngine::*tick)()) {
    timer_ = queue_.every(
        kHealthInterval,
        [weak = weak_from_this(), tick] {
            if (auto self = weak.lock()) ((*self).*tick)();
        },
        0);
}

// The stream calls these on its own thread; they only hop onto the queue.
// A stall needs nothing of its own: the health tick finds the stale source.
ScreenStreamHandlers CaptureEngine::streamHandlers() {
    const ExecutorRef queue = queue_.ref();
    const std::weak_ptr<CaptureEngine> weak = weak_from_this();
    ScreenStreamHandlers handlers;
    handlers.onSample = [queue, weak](const ScreenSample& sample) {
        // The sample is captured by value, because the reference belongs to the stream's call and
        // the block runs later.
        queue.post([weak, sample] {
            if (auto self = weak.lock()) self->receiveScreenSample(sample);
        });
    };
    handlers.onStop = [queue, weak](const ErrorInfo& error) {
        queue.post([weak, error] {
            if (auto self = weak.lock()) self->receiveStreamStop(error);
        });
    };
    return handlers;
}

// The source calls these on the engine's queue already.
AVScreenSource::Handlers CaptureEngine::screenInputHandlers() {
    // The engine holds the source and the source holds these handlers, so strong pointers would
    // form a cycle.
    const std::weak_ptr<CaptureEngine> weak = weak_from_this();
    AVScreenSource::Handlers handlers;
    handlers.onSample = [weak](std::shared_ptr<const VideoFrame> frame) {
        if (auto self = weak.lock()) self->receiveAVSample(frame);
    };
    handlers.onFailure = [weak](const CaptureFailure& failure) {
        if (auto self = weak.lock()) self->receiveScreenInputFailure(failure);
    };
    handlers.onDrop = [weak] {
        if (auto self = weak.lock()) self->receiveScreenInputDrop();
    };
    return handlers;
}

} // namespace zelvor
