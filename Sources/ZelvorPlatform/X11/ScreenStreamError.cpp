/*
 * Builds the screen stream's errors and reads the environment variables that decide whether and
 * where it connects.
 */
#include "ZelvorPlatform/X11/ScreenStreamError.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace zelvor {

namespace {

// An unset variable reads as empty, because a string_view must not be built from null.
std::string_view environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

} // namespace

PlatformError screenStreamError(ScreenStreamError code, std::string message) {
    return PlatformError(std::string(kScreenStreamErrorDomain), errorCode(code), std::move(message));
}

std::optional<PlatformError> waylandSessionRefusal() {
    const bool waylandSession = environmentValue("XDG_SESSION_TYPE") == "wayland";
    // With both variables set, as under XWayland, an X server is reachable, so only
    // XDG_SESSION_TYPE can still cause a refusal.
    const bool waylandOnly = !environmentValue("WAYLAND_DISPLAY").empty() && environmentValue("DISPLAY").empty();
    if (waylandSession || waylandOnly)
        return screenStreamError(ScreenStreamError::missingEntitlement, kWaylandRefusalMessage);
    return std::nullopt;
}

std::string resolveDisplayName(const std::string& displayName) {
    if (!displayName.empty())
        return displayName;
    return std::string(environmentValue("DISPLAY"));
}

} // namespace zelvor
