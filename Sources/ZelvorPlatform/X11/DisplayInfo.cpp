/*
 * Answers questions about displays that were read elsewhere: which rectangles meet, which display
 * is the main one and what name to show. Nothing here talks to the X server; the functions work on
 * the values passed in.
 */
#include "ZelvorPlatform/X11/DisplayInfo.hpp"

#include <algorithm>
#include <iterator>

namespace zelvor {

// Right and bottom edges are exclusive: with 1920 wide displays at x 0 and 1920, the test 1920 < 0
// + 1920 fails, so neighbours do not intersect.
bool DisplayBounds::intersects(const DisplayBounds& other) const {
    return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
           other.y < y + height;
}

bool DisplayBounds::contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
}

// The pointer leads into `displays` and goes stale when the vector changes.
const DisplayInfo* DisplayList::find(std::uint32_t id) const {
    const auto found = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.id == id; });
    return found == displays.end() ? nullptr : &*found;
}

std::uint32_t markMainDisplay(std::vector<DisplayInfo>& displays, std::uint32_t primaryOutput) {
    for (auto& display : displays)
        display.primary = false;
    auto pick = [&](auto&& matches) -> DisplayInfo* {
        const auto found = std::find_if(displays.begin(), displays.end(),
                                        [&](const DisplayInfo& d) { return d.active && matches(d); });
        return found == displays.end() ? nullptr : &*found;
    };
    // A primary output that is inactive is passed over by pick(), and the choice falls to the
    // display at the origin.
    DisplayInfo* main = primaryOutput ? pick([&](const DisplayInfo& d) { return d.id == primaryOutput; }) : nullptr;
    if (!main)
        main = pick([](const DisplayInfo& d) { return d.bounds.contains(0, 0); });
    if (!main)
        main = pick([](const DisplayInfo&) { return true; });
    if (!main)
        return 0;
    main->primary = true;
    return main->id;
}

std::string edidMonitorName(const std::uint8_t* edid, std::size_t size) {
    static constexpr std::uint8_t kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (!edid || size < 128 || !std::equal(std::begin(kHeader), std::end(kHeader), edid)) return {};
    // Four 18-byte descriptors from offset 54; a display descriptor starts 00 00 00 <tag> 00.
    for (std::size_t offset = 54; offset + 18 <= 126; offset += 18) {
        const std::uint8_t* descriptor = edid + offset;
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0 || descriptor[3] != 0xfc) continue;
        std::string name;
        // The text takes bytes 5 to 17, at most 13 characters, and ends early at a newline.
        for (std::size_t i = 5; i < 18 && descriptor[i] != '\n'; ++i) {
            // Printable ASCII only: the descriptor is outside input.
            if (descriptor[i] >= 0x20 && descriptor[i] < 0x7f) name += static_cast<char>(descriptor[i]);
        }
        const auto first = name.find_first_not_of(' ');
        if (first == std::string::npos) return {};
        return name.substr(first, name.find_last_not_of(' ') - first + 1);
    }
    return {};
}

std::string desktopName(const DisplayInfo& display) {
    // rfind() from position 0 is a prefix test: "eDP-1" matches, "DP-1" does not.
    for (const char* panel : {"eDP", "LVDS", "DSI"})
        if (display.name.rfind(panel, 0) == 0) return "Built-in display";
    if (!display.monitorName.empty()) return display.monitorName;
    return display.name;
}

} // namespace zelvor
