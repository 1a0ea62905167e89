#pragma once
#include "ZelvorPlatform/X11/DisplayInfo.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

// One display the recorder can record (its RandR output id) and the name
// people see for it.
struct RecorderDisplayChoice {
    std::uint32_t id = 0;
    std::string name;

    static constexpr std::string_view kUnavailable = "Selected screen unavailable";

    // The displays that can be chosen now: the active ones, in RandR's order.
    static std::vector<RecorderDisplayChoice> available(const DisplayList& displays);
    // The desktop's name for a screen, trimmed; "Screen " and its 1-based
    // position when that leaves nothing; " (main)" after the main display's.
    static std::string displayName(std::string_view desktopName, std::size_t index, bool isMain);
    // The recorded display's name (none: the main display), or
    // "Selected screen unavailable" when no choice has that id.
    static std::string currentName(std::optional<std::uint32_t> id, const DisplayList& displays);

    friend bool operator==(const RecorderDisplayChoice&, const RecorderDisplayChoice&) = default;
};

} // namespace zelvor
