#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zelvor {

// A rectangle of the X screen, in pixels.
struct DisplayBounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool intersects(const DisplayBounds& other) const;
    bool contains(int px, int py) const;
    friend bool operator==(const DisplayBounds&, const DisplayBounds&) = default;
};

// One display as RandR describes it.
struct DisplayInfo {
    // The RandR output's XID; the root window's XID for the whole-screen
    // display used when RandR lists no output.
    std::uint32_t id = 0;
    // The output's name ("HDMI-1"); empty for the whole-screen display.
    std::string name;
    // The monitor's own name from its EDID ("DELL U2720Q"); empty without one.
    std::string monitorName;
    // Where the display's picture sits on the X screen (its CRTC's area, so
    // already rotated); zero while the display is inactive.
    DisplayBounds bounds;
    // Clockwise rotation in degrees: 0, 90, 180 or 270.
    double rotation = 0;
    bool connected = false;
    // Showing a picture: the output drives a CRTC with a mode.
    bool active = false;
    // The main display: RandR's primary output, otherwise the active display
    // at the screen's origin, otherwise the first active one.
    bool primary = false;

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

struct DisplayList {
    std::vector<DisplayInfo> displays;
    // 0 when no display is active.
    std::uint32_t mainDisplayID = 0;
    // True when RandR listed no output and the whole screen stands in.
    bool wholeScreenFallback = false;

    const DisplayInfo* find(std::uint32_t id) const;
    friend bool operator==(const DisplayList&, const DisplayList&) = default;
};

// The name the desktop shows for a display: "Built-in display" for a
// laptop's panel (eDP, LVDS, DSI), else the monitor's EDID name, else the
// output's name; empty for the whole-screen display.
std::string desktopName(const DisplayInfo& display);

// The monitor name an EDID block carries (its 0xFC descriptor), trimmed;
// empty when the block is not an EDID or names no monitor.
std::string edidMonitorName(const std::uint8_t* edid, std::size_t size);

// Marks the main display among `displays` and returns its id (0 when none is
// active). `primaryOutput` is RandR's primary output, 0 when none is set.
std::uint32_t markMainDisplay(std::vector<DisplayInfo>& displays, std::uint32_t primaryOutput);

} // namespace zelvor
