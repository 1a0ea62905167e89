#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace zelvor {

// The XKB name ("AC04") of the key at an X keycode, the position the stored
// shortcut keeps. Keycodes follow the evdev keycode set, which X servers on
// Linux share, so the names do not depend on the layout; read from
// xkbcommon's keymap of that set, built once. None for a keycode without a key.
std::optional<std::string> xkbKeyNameOfKeycode(std::uint32_t keycode);

} // namespace zelvor
