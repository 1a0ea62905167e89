#include "ZelvorCore/Engine/AVSourceStopGate.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

namespace zelvor {

namespace {

using Kind = CaptureFailure::Kind;

// The code of a stop or interruption the session gives no error for.
constexpr std::int64_t kSessionStoppedCode = 1;

bool isPermissionOrUnavailable(Kind kind) { return kind == Kind::permission || kind == Kind::sourceUnavailable; }

} // namespace

void AVSourceStopGate::markStopping() {
    std::lock_guard lock(lock_);
    stopping_ = true;
}

bool AVSourceStopGate::isStopping() const {
    std::lock_guard lock(lock_);
    return stopping_;
}

std::optional<CaptureFailure> AVSourceStopGate::terminalFailure() const {
    std::lock_guard lock(lock_);
    return terminalFailure_;
}

void AVSourceStopGate::recordPermissionDenied(const CaptureFailure& failure) {
    std::lock_guard lock(lock_);
    if (stopping_ || terminalFailure_ || failure.domain != kScreenInputErrorDomain || failure.kind != Kind::permission)
        return;
    terminalFailure_ = failure;
}

CaptureFailure AVSourceStopGate::candidate(Notification notification, const std::optional<ErrorInfo>& error) {
    if (notification != Notification::runtimeError)
        return CaptureFailure(std::string(kAVScreenSourceErrorDomain), kSessionStoppedCode, Kind::unclassifiedStop,
                              kScreenInputStoppedMessage);
    CaptureFailure result =
        error ? CaptureFailure::classify(*error)
              : CaptureFailure::classify(CaptureError::unavailable("Screen capture reported an unknown error."));
    // Only the screen input's own permission and availability failures keep
    // their kind; the controller asks for access or retries on them.
    if (result.domain == kScreenInputErrorDomain && isPermissionOrUnavailable(result.kind)) return result;
    return CaptureFailure(result.domain, result.code, Kind::unclassifiedStop, kScreenInputStoppedMessage);
}

std::optional<CaptureFailure> AVSourceStopGate::failure(Notification notification,
                                                        const std::optional<ErrorInfo>& error) {
    std::lock_guard lock(lock_);
    if (stopping_) return std::nullopt;
    // A stop that follows a reported permission or availability failure is its consequence.
    if (notification == Notification::didStopRunning && terminalFailure_ &&
        isPermissionOrUnavailable(terminalFailure_->kind))
        return std::nullopt;
    CaptureFailure found = candidate(notification, error);
    if (!terminalFailure_ || found.endsRecordingIntent()) terminalFailure_ = found;
    return found;
}

} // namespace zelvor
