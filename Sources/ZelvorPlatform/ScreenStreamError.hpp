#pragma once
#include "ZelvorPlatform/PlatformError.hpp"

#include <optional>
#include <string>

namespace zelvor {

// Failures of the X11 screen stream, its shareable-content query and its
// start. The codes are the ones the capture failure table classifies.
inline constexpr const char* kScreenStreamErrorDomain = "Zelvornic.ScreenStream";

namespace ScreenStreamCode {
// The session cannot be recorded at all (a Wayland session).
inline constexpr long unsupportedSession = -3803;
// No connection to the X server could be made.
inline constexpr long connectionUnavailable = -3804;
// The X server connection broke while the stream ran.
inline constexpr long connectionLost = -3805;
// An X request the stream relies on failed.
inline constexpr long internalFailure = -3811;
// A configuration or a screen format the stream cannot work with.
inline constexpr long invalidParameter = -3812;
// The recorded display is not (or no longer) there.
inline constexpr long displayUnavailable = -3815;
} // namespace ScreenStreamCode

inline constexpr const char* kWaylandRefusalMessage =
    "Zelvornic records X11 sessions only. Log in with an X11 session to record your screen.";

PlatformError screenStreamError(long code, std::string message);

// The refusal to record when the environment describes a Wayland session:
// XDG_SESSION_TYPE is "wayland", or WAYLAND_DISPLAY is set and DISPLAY is not.
std::optional<PlatformError> waylandSessionRefusal();

// The X display to connect to: the given name, or $DISPLAY when empty.
std::string resolveDisplayName(const std::string& displayName);

} // namespace zelvor
