#pragma once
#include "ZelvorCore/Capture/CaptureFailure.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/X11/ScreenInputSession.hpp"

#include <mutex>
#include <optional>

namespace zelvor {

// Whether the screen input source is stopping and which failure ended it:
// shared by the session queue, the session's notification callbacks and the
// engine's queue. Its lock is held only for the gate's own decisions.
class AVSourceStopGate {
public:
    using Notification = ScreenInputSession::Notification;

    // Set once when the source is being stopped; never cleared. From then on
    // no notification reports a failure and no permission denial is recorded.
    void markStopping();
    bool isStopping() const;
    std::optional<CaptureFailure> terminalFailure() const;

    // Records a screen-access denial of the screen input's own domain, unless
    // the source is stopping or a terminal failure is known already.
    void recordPermissionDenied(const CaptureFailure& failure);

    // The failure a session notification reports, if any; records it as the
    // terminal failure when it is the first one or ends the recording intent.
    std::optional<CaptureFailure> failure(Notification notification, const std::optional<ErrorInfo>& error);

private:
    static CaptureFailure candidate(Notification notification, const std::optional<ErrorInfo>& error);

    mutable std::mutex lock_;
    bool stopping_ = false;
    std::optional<CaptureFailure> terminalFailure_;
};

// What the user reads when the screen input stopped for a reason the system
// does not know.
inline constexpr const char* kScreenInputStoppedMessage = "Screen capture stopped. Resume explicitly when ready.";

} // namespace zelvor
