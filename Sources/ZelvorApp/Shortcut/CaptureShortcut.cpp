/*
 * Checks, names, converts and stores a shortcut held as a Carbon key code and a Carbon modifier
 * mask. One table links key codes to XKB names and is read in both directions, by keyCombination
 * and by fromKey. Both also swap modifiers, Command for the desktop's Control and Control for
 * Super, so these two and the names in displayName must change together. Neither fromKey nor
 * fromJson applies the rules of validationError; the caller has to ask for that.
 */
#include "ZelvorApp/Shortcut/CaptureShortcut.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace zelvor {

namespace {

constexpr std::uint32_t kKnownModifiers = CaptureShortcut::kControl | CaptureShortcut::kOption |
                                          CaptureShortcut::kShift | CaptureShortcut::kCommand;
// Shift is left out because Shift with a letter is ordinary typing; it may join a chord but not
// make one.
constexpr std::uint32_t kChordModifiers = CaptureShortcut::kControl | CaptureShortcut::kOption | CaptureShortcut::kCommand;

// Key codes above 50 that a shortcut may use: the function keys, the keypad,
// Delete, the navigation keys and the JIS keys.
constexpr bool isAllowedHighKeyCode(std::uint32_t code) {
    // Each code accepted here, like each from 0 to 50, has an entry in kKeyNames, so a shortcut
    // that passes validation also converts to a key combination. Keep that true when adding a
    // code. The reverse does not hold: 53 has a name, ESC, but is refused.
    return code == 51 || code == 64 || code == 65 || code == 67 || code == 69 || code == 71 || code == 75 ||
           code == 76 || (code >= 78 && code <= 107) || code == 109 || code == 111 || (code >= 113 && code <= 126);
}

// Carbon key codes by position, with the XKB names of the keys there.
constexpr std::pair<std::uint32_t, std::string_view> kKeyNames[] = {
    {0, "AC01"},   {1, "AC02"},   {2, "AC03"},   {3, "AC04"},   {4, "AC06"},   {5, "AC05"},   {6, "AB01"},
    {7, "AB02"},   {8, "AB03"},   {9, "AB04"},   {10, "LSGT"},  {11, "AB05"},  {12, "AD01"},  {13, "AD02"},
    {14, "AD03"},  {15, "AD04"},  {16, "AD06"},  {17, "AD05"},  {18, "AE01"},  {19, "AE02"},  {20, "AE03"},
    {21, "AE04"},  {22, "AE06"},  {23, "AE05"},  {24, "AE12"},  {25, "AE09"},  {26, "AE07"},  {27, "AE11"},
    {28, "AE08"},  {29, "AE10"},  {30, "AD12"},  {31, "AD09"},  {32, "AD07"},  {33, "AD11"},  {34, "AD08"},
    {35, "AD10"},  {36, "RTRN"},  {37, "AC09"},  {38, "AC07"},  {39, "AC11"},  {40, "AC08"},  {41, "AC10"},
    {42, "BKSL"},  {43, "AB08"},  {44, "AB10"},  {45, "AB06"},  {46, "AB07"},  {47, "AB09"},  {48, "TAB"},
    {49, "SPCE"},  {50, "TLDE"},  {51, "BKSP"},  {53, "ESC"},   {64, "FK17"},  {65, "KPDL"},  {67, "KPMU"},
    {69, "KPAD"},  {71, "NMLK"},  {75, "KPDV"},  {76, "KPEN"},  {78, "KPSU"},  {79, "FK18"},  {80, "FK19"},
    {81, "KPEQ"},  {82, "KP0"},   {83, "KP1"},   {84, "KP2"},   {85, "KP3"},   {86, "KP4"},   {87, "KP5"},
    {88, "KP6"},   {89, "KP7"},   {90, "FK20"},  {91, "KP8"},   {92, "KP9"},   {93, "AE13"},  {94, "AB11"},
    {95, "JPCM"},  {96, "FK05"},  {97, "FK06"},  {98, "FK07"},  {99, "FK03"},  {100, "FK08"}, {101, "FK09"},
    {102, "HJCV"}, {103, "FK11"}, {104, "HNGL"}, {105, "FK13"}, {106, "FK16"}, {107, "FK14"}, {109, "FK10"},
    {111, "FK12"}, {113, "FK15"}, {114, "INS"},  {115, "HOME"}, {116, "PGUP"}, {117, "DELE"}, {118, "FK04"},
    {119, "END"},  {120, "FK02"}, {121, "PGDN"}, {122, "FK01"}, {123, "LEFT"}, {124, "RGHT"}, {125, "DOWN"},
    {126, "UP"},
};

// These keys read the same on any keyboard layout, so displayName looks here before it asks the
// layout for a character.
constexpr std::pair<std::uint32_t, std::string_view> kNamedKeys[] = {
    {36, "Return"}, {48, "Tab"},     {49, "Space"},          {51, "Delete"}, {71, "Clear"},
    {76, "Enter"},  {114, "Help"},   {115, "Home"},          {116, "Page Up"}, {117, "Forward Delete"},
    {119, "End"},   {121, "Page Down"}, {123, "←"},          {124, "→"},     {125, "↓"},
    {126, "↑"},
};

// The codes do not follow the numbers on the keys, as 122 is F1 and 120 is F2, so a table is
// needed instead of arithmetic.
constexpr std::pair<std::uint32_t, int> kFunctionKeys[] = {
    {122, 1},  {120, 2},  {99, 3},   {118, 4},  {96, 5},   {97, 6},  {98, 7},  {100, 8},  {101, 9},  {109, 10},
    {103, 11}, {111, 12}, {105, 13}, {107, 14}, {113, 15}, {106, 16}, {64, 17}, {79, 18},  {80, 19},  {90, 20},
};

// Returns the first match from a linear search. The decltype gives the member's declared type
// without the table's const, so the optional holds a plain string_view or int.
template <class Table>
auto lookup(const Table& table, std::uint32_t code) -> std::optional<decltype(std::begin(table)->second)> {
    for (const auto& [key, value] : table)
        if (key == code) return value;
    return std::nullopt;
}

std::optional<std::uint32_t> uint32Field(const Json& object, const char* key) {
    const auto found = object.find(key);
    // A number written with a fraction, even 8.0, does not count as an integer and is refused.
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    // The JSON value keeps signed and unsigned integers apart, so each is read in its own type and
    // checked before narrowing. 4294967295 is accepted, while 4294967296 and -1 give nullopt
    // instead of wrapping round.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    const auto value = found->get<std::int64_t>();
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

} // namespace

// The view points at a string literal in the table, so it stays valid for the whole run.
std::optional<std::string_view> xkbKeyName(std::uint32_t carbonKeyCode) { return lookup(kKeyNames, carbonKeyCode); }

std::optional<std::string> CaptureShortcut::validationError() const {
    // An unknown bit is refused even beside Command, because keyCombination would drop it silently
    // and register a different shortcut from the stored one.
    if ((modifiers & ~kKnownModifiers) != 0 || (modifiers & kChordModifiers) == 0)
        return "Include Command, Control, or Option with another key.";
    if (keyCode <= 50 || isAllowedHighKeyCode(keyCode)) return std::nullopt;
    return "Choose a regular key or function key; Escape cancels.";
}

std::string CaptureShortcut::displayName(const KeyCharacters& layout) const {
    std::string text;
    // This desktop's order: Ctrl (Command), Alt (Option), Shift, Super (Control).
    const std::pair<std::uint32_t, const char*> names[] = {
        {kCommand, "Ctrl"}, {kOption, "Alt"}, {kShift, "Shift"}, {kControl, "Super"}};
    for (const auto& [bit, name] : names)
        if ((modifiers & bit) != 0) text.append(name).append("+");
    // Command with code 36 gives "Ctrl+Return", and Command and Shift with 122 give
    // "Ctrl+Shift+F1". Code 0 depends on the layout; without a layout or a character for it,
    // Command with 0 gives "Ctrl+Key 0".
    if (const auto named = lookup(kNamedKeys, keyCode)) return text.append(*named);
    if (const auto number = lookup(kFunctionKeys, keyCode)) return text.append("F").append(std::to_string(*number));
    if (const auto keyName = xkbKeyName(keyCode); keyName && layout)
        if (const auto character = layout(*keyName); character && !character->empty()) return text.append(*character);
    return text.append("Key ").append(std::to_string(keyCode));
}

std::optional<KeyCombination> CaptureShortcut::keyCombination() const {
    const auto keyName = xkbKeyName(keyCode);
    if (!keyName) return std::nullopt;
    std::uint16_t x = 0;
    if (modifiers & kCommand) x |= hot_key_modifier::kControl;
    if (modifiers & kOption) x |= hot_key_modifier::kAlt;
    if (modifiers & kShift) x |= hot_key_modifier::kShift;
    if (modifiers & kControl) x |= hot_key_modifier::kSuper;
    return KeyCombination{std::string(*keyName), x};
}

std::optional<CaptureShortcut> CaptureShortcut::fromKey(std::string_view keyName, std::uint16_t xModifiers) {
    // Each name stands once in the table, so the search back to a key code has a single answer.
    const auto entry = std::find_if(std::begin(kKeyNames), std::end(kKeyNames),
                                    [&](const auto& pair) { return pair.second == keyName; });
    if (entry == std::end(kKeyNames)) return std::nullopt;
    std::uint32_t carbon = 0;
    // Modifier bits other than these four are dropped, so the result holds known Carbon bits only.
    // A press of ESC still yields a shortcut, with code 53, which validationError then refuses.
    if (xModifiers & hot_key_modifier::kControl) carbon |= kCommand;
    if (xModifiers & hot_key_modifier::kAlt) carbon |= kOption;
    if (xModifiers & hot_key_modifier::kShift) carbon |= kShift;
    if (xModifiers & hot_key_modifier::kSuper) carbon |= kControl;
    return CaptureShortcut{entry->first, carbon};
}

Json CaptureShortcut::toJson() const { return Json{{"keyCode", keyCode}, {"modifiers", modifiers}}; }

std::optional<CaptureShortcut> CaptureShortcut::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto keyCode = uint32Field(value, "keyCode");
    const auto modifiers = uint32Field(value, "modifiers");
    // This tests whether the fields were read, not their values: key code 0 is a real key, AC01.
    if (!keyCode || !modifiers) return std::nullopt;
    return CaptureShortcut{*keyCode, *modifiers};
}

} // namespace zelvor
