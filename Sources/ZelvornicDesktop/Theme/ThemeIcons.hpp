#pragma once
#include <QIcon>
#include <QString>

#include <string_view>

namespace zelvor {

// The application's own icon set (resources/icons, compiled in): the tray
// symbols the menu-bar status model names ("zelvornic-status-paused"…) and
// the few control symbols of the windows. The desktop's icon theme may lack
// them, so they never come from it.
namespace ThemeIcons {

// A null icon when the set has no icon of that name.
QIcon icon(std::string_view name);
// Drawn in `colour`: the set draws in black, with white for the glyphs cut
// out of filled symbols.
QIcon tinted(std::string_view name, const QColor& colour);
bool has(std::string_view name);

inline constexpr std::string_view kApplication = "zelvornic";
inline constexpr std::string_view kPlay = "zelvornic-play";
inline constexpr std::string_view kPause = "zelvornic-pause";
inline constexpr std::string_view kFullScreen = "zelvornic-fullscreen";
inline constexpr std::string_view kEllipsis = "zelvornic-ellipsis";
// The standard symbols the windows name: "clock", "gearshape",
// "ellipsis.circle", "exclamationmark.circle".
inline constexpr std::string_view kClock = "zelvornic-clock";
inline constexpr std::string_view kSettings = "zelvornic-settings";
inline constexpr std::string_view kMore = "zelvornic-more";
inline constexpr std::string_view kWarning = "zelvornic-warning";

// Every name of the set.
inline constexpr std::string_view kAll[] = {
    kApplication, "zelvornic-status-attention", "zelvornic-status-confirmed", "zelvornic-status-rewinding",
    "zelvornic-status-resuming", "zelvornic-status-paused", kPlay, kPause, kFullScreen, kEllipsis, kClock,
    kSettings, kMore, kWarning,
};

} // namespace ThemeIcons

} // namespace zelvor
