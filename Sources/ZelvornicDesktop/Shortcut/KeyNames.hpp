#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace zelvor {

// The XKB name ("AC04") of the key at an X keycode, the position the stored
// shortcut keeps, in xkbcommon's keymap of the evdev keycode set, built once:
// the names when no X server tells its own. None for a keycode without a key.
std::optional<std::string> xkbKeyNameOfKeycode(std::uint32_t keycode);

} // namespace zelvor
