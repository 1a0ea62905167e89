/*
 * Lists the screens that can be chosen, with their display names, and finds the name for one id.
 * currentName() searches the very list available() builds, so both show the same name and an
 * inactive display counts as unavailable.
 */
#include "ZelvorApp/Screens/RecorderDisplayChoice.hpp"

namespace zelvor {

namespace {

// A fixed ASCII set: the result does not depend on the locale, and the bytes of non-ASCII UTF-8
// characters are kept.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

} // namespace

std::vector<RecorderDisplayChoice> RecorderDisplayChoice::available(const DisplayList& displays) {
    std::vector<RecorderDisplayChoice> choices;
    std::size_t index = 0;
    for (const DisplayInfo& display : displays.displays) {
        if (!display.active) continue; // not a screen of the desktop now, so no position either
        choices.push_back({display.id, displayName(desktopName(display), index, display.id == displays.mainDisplayID)});
        // Counts only active displays, so with the second of three unnamed displays inactive the
        // others become "Screen 1" and "Screen 2", without a gap.
        ++index;
    }
    return choices;
}

std::string RecorderDisplayChoice::displayName(std::string_view desktopName, std::size_t index, bool isMain) {
    std::string name(trimmed(desktopName));
    if (name.empty()) name = "Screen " + std::to_string(index + 1);
    if (isMain) name += " (main)";
    return name;
}

std::string RecorderDisplayChoice::currentName(std::optional<std::uint32_t> id, const DisplayList& displays) {
    const std::uint32_t wanted = id.value_or(displays.mainDisplayID);
    for (const auto& choice : available(displays))
        if (choice.id == wanted) return choice.name;
    return std::string(kUnavailable);
}

} // namespace zelvor
