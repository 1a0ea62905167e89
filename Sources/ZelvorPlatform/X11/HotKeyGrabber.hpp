#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// X core modifier bits of a system-wide key combination.
namespace hot_key_modifier {
inline constexpr std::uint16_t kShift = 0x0001;   // ShiftMask
inline constexpr std::uint16_t kControl = 0x0004; // ControlMask
inline constexpr std::uint16_t kAlt = 0x0008;     // Mod1Mask
inline constexpr std::uint16_t kSuper = 0x0040;   // Mod4Mask
inline constexpr std::uint16_t kAll = kShift | kControl | kAlt | kSuper;
} // namespace hot_key_modifier

// Outcomes of a grab: 0 when it is in force, an X error code (BadAccess 10:
// another client holds the combination) or one of these.
namespace hot_key_status {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kBadAccess = 10;
inline constexpr std::int32_t kNoDisplay = -1;       // no X connection, so nothing can be grabbed
inline constexpr std::int32_t kKeyNotInKeymap = -2;  // the current keymap has no such key
inline constexpr std::int32_t kConnectionLost = -3;
inline constexpr std::int32_t kNoKeyboardExtension = -4;
} // namespace hot_key_status

// A key by its XKB name ("AC04" is the key right of the home row's third,
// F on a US layout: a position, not a letter) with X modifier bits.
struct KeyCombination {
    std::string keyName;
    std::uint16_t modifiers = 0;

    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

// System-wide key grabs, one registration id per grab request. Registrations
// of one combination share one grab, held while any of them remains. A press
// of a held combination is reported once (its auto-repeat is not) with the
// newest registration id, on the grabber's own thread.
class HotKeyGrabber {
public:
    using PressHandler = std::function<void(std::uint32_t registrationID)>;

    virtual ~HotKeyGrabber() = default;

    // 0 when the grabber works; otherwise why no combination can be grabbed.
    virtual std::int32_t status() const = 0;
    // 0 when the combination is held for `registrationID` after the call.
    virtual std::int32_t grab(std::uint32_t registrationID, const KeyCombination& combination) = 0;
    // 0 when the registration is gone (also when there was none).
    virtual std::int32_t release(std::uint32_t registrationID) = 0;
    // The key's character in the current layout, upper-cased; absent when it
    // has none or it is a control character.
    virtual std::optional<std::string> keyCharacter(std::string_view keyName) const = 0;
    // The XKB name of the key at an X keycode in the keymap the grabs use;
    // absent for a keycode without a key.
    virtual std::optional<std::string> keyName(std::uint32_t keycode) const = 0;
    // Replaces the handler; after it returns the old one is not called again
    // from a press that begins later.
    virtual void setPressHandler(PressHandler handler) = 0;
};

} // namespace zelvor
