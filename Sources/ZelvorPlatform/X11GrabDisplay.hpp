#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace zelvor {

// A rectangle of the X screen, in pixels.
struct X11GrabRegion {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const X11GrabRegion&, const X11GrabRegion&) = default;
};

// Where a display sits on the X screen: the CRTC area of the RandR output with
// this id, or the whole screen for the root window's id. Absent when there is
// no X connection, no such output, or the output shows no picture.
std::optional<X11GrabRegion> x11DisplayRegion(const std::string& displayName, std::uint32_t displayID);

} // namespace zelvor
