#pragma once
#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorPlatform/X11/HotKeyGrabber.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// One key combination for the global capture shortcut, kept in the stored
// preference's own terms: a Carbon virtual key code (a key's position, not
// its letter) and a Carbon modifier mask, so a stored value keeps its
// meaning. On this desktop Command is Ctrl, Option is Alt and Control is Super.
struct CaptureShortcut {
    static constexpr std::uint32_t kControl = 0x1000;
    static constexpr std::uint32_t kOption = 0x800;
    static constexpr std::uint32_t kShift = 0x200;
    static constexpr std::uint32_t kCommand = 0x100;

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    // Control-Option-Command-F, "Ctrl+Alt+Super+F".
    static constexpr CaptureShortcut defaultShortcut() { return {3, kControl | kOption | kCommand}; }

    // Why the combination cannot be the capture shortcut; absent when it can.
    std::optional<std::string> validationError() const;

    // The key's character in the current layout, by XKB key name.
    using KeyCharacters = std::function<std::optional<std::string>(std::string_view keyName)>;
    // "Ctrl+Alt+Super+F": Ctrl, Alt, Shift, Super, then the key, joined by "+".
    std::string displayName(const KeyCharacters& layout) const;

    // The X combination to grab; absent for a key code no X key stands for.
    std::optional<KeyCombination> keyCombination() const;
    // The shortcut of a pressed X key (by XKB name) and X modifiers, lock
    // keys ignored; absent for a key no Carbon key code stands for.
    static std::optional<CaptureShortcut> fromKey(std::string_view keyName, std::uint16_t xModifiers);

    // {"keyCode": …, "modifiers": …}; decoding wants both, as whole numbers
    // that fit 32 bits, and ignores other keys.
    Json toJson() const;
    static std::optional<CaptureShortcut> fromJson(const Json& value);

    friend bool operator==(const CaptureShortcut&, const CaptureShortcut&) = default;
};

// The XKB name of the key at a Carbon key code's position; absent when none.
std::optional<std::string_view> xkbKeyName(std::uint32_t carbonKeyCode);

} // namespace zelvor
