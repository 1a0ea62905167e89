#pragma once
#include "ZelvorCore/Capture/CaptureTypes.hpp"
#include "ZelvorPlatform/X11/DisplayProbe.hpp"
#include "ZelvorPlatform/System/SessionProbe.hpp"

#include <memory>
#include <string>

namespace zelvor {

// The cached answers behind the engine's default screen checks: what the
// display probe saw of the X screen and what logind says of the session.
// Reading them never waits, so the checks may run on the capture queue.
struct CaptureProbes {
    std::shared_ptr<DisplayProbe> display;
    // Absent: the session counts as active and unlocked.
    std::shared_ptr<SessionProbe> session;

    // Probes of the given X display ($DISPLAY when empty) and of logind on the
    // system bus.
    static std::shared_ptr<CaptureProbes> make(const std::string& displayName = {});

    // The process may capture the screen: the X connection is usable, or the
    // X server went away and the probe waits for one to answer again. A
    // server that is gone is a missing display, which recovers by itself,
    // not refused access, which waits for the user.
    bool screenAccess() const;
    // The recorded display is usable now: active, awake, and the session is
    // the active one and not locked. A window source asks about the main display.
    bool sourceIsAvailable(const CaptureSource& source) const;
    bool sessionIsActive() const;

    // The rule on what the probes last saw.
    static bool sourceIsAvailable(const CaptureSource& source, const DisplayProbeState& display,
                                  const SessionState& session);
};

} // namespace zelvor
