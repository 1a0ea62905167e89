#include "ZelvorPlatform/X11/DisplayInfo.hpp"

#include <algorithm>

namespace zelvor {

bool DisplayBounds::intersects(const DisplayBounds& other) const {
    return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
           other.y < y + height;
}

bool DisplayBounds::contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
}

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

} // namespace zelvor
