#pragma once
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

#include <optional>
#include <string>

namespace zelvor {


inline constexpr const char* kWaylandRefusalMessage =
    "Zelvornic records X11 sessions only. Log in with an X11 session to record your screen.";

// A failure of the X11 screen stream, its shareable-content query or its start.
PlatformError screenStreamError(ScreenStreamError code, std::string message);

// The refusal to record when the environment describes a Wayland session:
// XDG_SESSION_TYPE is "wayland", or WAYLAND_DISPLAY is set and DISPLAY is not.
std::optional<PlatformError> waylandSessionRefusal();

// The X display to connect to: the given name, or $DISPLAY when empty.
std::string resolveDisplayName(const std::string& displayName);

} // namespace zelvor
