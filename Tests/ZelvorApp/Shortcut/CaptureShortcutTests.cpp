/*
 * Checks a keyboard shortcut stored as a Mac-style key code with modifier bits and used on an X11
 * desktop. The tests follow it through validation, the text shown to the user, the translation to
 * an X key name with X modifiers and back, and JSON. Tables cover validation and display, while
 * two loops run over key codes 0 to 255 to show that the key table and the validation rules agree.
 * The default shortcut, key code 3 with Control, Option and Command, serves as the common example
 * throughout.
 */
#include "ZelvorApp/AppPrinters.hpp"
#include "ZelvorApp/Shortcut/CaptureShortcut.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using std::nullopt;

namespace {

constexpr std::uint32_t kControl = CaptureShortcut::kControl;
constexpr std::uint32_t kOption = CaptureShortcut::kOption;
constexpr std::uint32_t kShift = CaptureShortcut::kShift;
constexpr std::uint32_t kCommand = CaptureShortcut::kCommand;
// The two messages separate the two ways to fail, so a case proves which rule refused the shortcut
// and not just that one did.
constexpr const char* kModifierMessage = "Include Command, Control, or Option with another key.";
constexpr const char* kKeyMessage = "Choose a regular key or function key; Escape cancels.";

// An expected value of nullopt means the shortcut is valid.
struct ValidationCase {
    const char* name;
    CaptureShortcut shortcut;
    std::optional<std::string> expected;
};

void PrintTo(const ValidationCase& c, std::ostream* out) { *out << c.name; }

class CaptureShortcutValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(CaptureShortcutValidation, GivesTheRightVerdict) {
    EXPECT_EQ(GetParam().shortcut.validationError(), GetParam().expected);
}

// Several cases sit on either side of a boundary: 51 is accepted and 52 refused, 126 accepted and
// 127 refused. An unknown modifier bit is refused even next to Command. Escape with Shift breaks
// both rules and gets the modifier message, because the modifiers are checked first.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureShortcutValidation,
    ::testing::Values(ValidationCase{"the default shortcut", CaptureShortcut::defaultShortcut(), nullopt},
                      ValidationCase{"command and shift with key 0", {0, kCommand | kShift}, nullopt},
                      ValidationCase{"shift alone", {0, kShift}, kModifierMessage},
                      ValidationCase{"no modifier", {3, 0}, kModifierMessage},
                      ValidationCase{"an unknown modifier bit", {3, kCommand | 0x0400}, kModifierMessage},
                      ValidationCase{"caps lock bit", {3, kCommand | 0x10000}, kModifierMessage},
                      ValidationCase{"key code 50", {50, kOption}, nullopt},
                      ValidationCase{"key code 51 delete", {51, kOption}, nullopt},
                      ValidationCase{"key code 52", {52, kOption}, kKeyMessage},
                      ValidationCase{"escape", {53, kCommand}, kKeyMessage},
                      ValidationCase{"a modifier key 56", {56, kCommand}, kKeyMessage},
                      ValidationCase{"volume key 72", {72, kCommand}, kKeyMessage},
                      ValidationCase{"keypad 78", {78, kCommand}, nullopt},
                      ValidationCase{"key code 108", {108, kCommand}, kKeyMessage},
                      ValidationCase{"F10 109", {109, kCommand}, nullopt},
                      ValidationCase{"key code 112", {112, kCommand}, kKeyMessage},
                      ValidationCase{"up arrow 126", {126, kControl}, nullopt},
                      ValidationCase{"key code 127", {127, kControl}, kKeyMessage},
                      ValidationCase{"modifiers checked before the key", {53, kShift}, kModifierMessage}),
    [](const auto& info) { return test::identifierFrom(info.param.name); });

struct DisplayCase {
    const char* name;
    CaptureShortcut shortcut;
    std::string expected;
};

// Failures print the expected text, while the test's own name comes from the name field.
void PrintTo(const DisplayCase& c, std::ostream* out) { *out << c.expected; }

class CaptureShortcutDisplay : public ::testing::TestWithParam<DisplayCase> {};

// A tiny keyboard layout that knows two keys. Every other key name gives nullopt, which forces
// displayName to use its own names or the "Key" fallback.
std::optional<std::string> usLayout(std::string_view keyName) {
    if (keyName == "AC04") return "F";
    if (keyName == "AE01") return "1";
    return nullopt;
}

TEST_P(CaptureShortcutDisplay, ReadsAsThisDesktopWritesIt) {
    EXPECT_EQ(GetParam().shortcut.displayName(usLayout), GetParam().expected);
}

// Command is written Ctrl and Control is written Super, and the order is Ctrl, Alt, Shift, Super.
// Key code 18 becomes AE01, which the layout names 1, so all four modifiers give
// Ctrl+Alt+Shift+Super+1. Key code 0 is a valid key but the layout has no character for it, so it
// reads Key 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureShortcutDisplay,
    ::testing::Values(DisplayCase{"the default shortcut", CaptureShortcut::defaultShortcut(), "Ctrl+Alt+Super+F"},
                      DisplayCase{"command F1", {122, kCommand}, "Ctrl+F1"},
                      DisplayCase{"command shift space", {49, kCommand | kShift}, "Ctrl+Shift+Space"},
                      DisplayCase{"every modifier", {18, kControl | kOption | kShift | kCommand}, "Ctrl+Alt+Shift+Super+1"},
                      DisplayCase{"up arrow", {126, kOption}, "Alt+↑"},
                      DisplayCase{"forward delete", {117, kControl}, "Super+Forward Delete"},
                      DisplayCase{"F20", {90, kCommand}, "Ctrl+F20"},
                      DisplayCase{"a key the layout does not name", {93, kCommand}, "Ctrl+Key 93"},
                      DisplayCase{"a letter without a layout character", {0, kCommand}, "Ctrl+Key 0"}),
    [](const auto& info) { return test::identifierFrom(info.param.name); });

TEST(CaptureShortcut, WithoutALayoutOnlyNamedAndFunctionKeysAreNamed) {
    // An empty function stands for no layout. Key code 3 can then no longer be read as F, but the
    // text is still usable instead of being empty.
    EXPECT_EQ(CaptureShortcut::defaultShortcut().displayName({}), "Ctrl+Alt+Super+Key 3");
    EXPECT_EQ((CaptureShortcut{36, kCommand}.displayName({})), "Ctrl+Return");
}

TEST(CaptureShortcut, MapsCommandToCtrlOptionToAltAndControlToSuper) {
    namespace x = hot_key_modifier;
    // Key names such as AC04 denote a position on the keyboard and not a letter, so the shortcut
    // stays on the same physical key in any layout.
    EXPECT_EQ(CaptureShortcut::defaultShortcut().keyCombination(), (KeyCombination{"AC04", x::kControl | x::kAlt | x::kSuper}));
    EXPECT_EQ((CaptureShortcut{126, kShift}.keyCombination()), (KeyCombination{"UP", x::kShift}));
    // Key code 52 has no X key, so there is no combination to register.
    EXPECT_EQ((CaptureShortcut{52, kCommand}.keyCombination()), nullopt);
    // Caps Lock and Num Lock are no part of a shortcut.
    EXPECT_EQ(CaptureShortcut::fromKey("AC04", x::kControl | x::kAlt | x::kSuper | 0x0012), CaptureShortcut::defaultShortcut());
    // Shift alone would fail validation, yet it converts. Translating a key press and judging it
    // are separate steps.
    EXPECT_EQ(CaptureShortcut::fromKey("FK01", x::kShift), (CaptureShortcut{122, kShift}));
    // LFSH is a Shift key itself, and a modifier pressed without another key makes no shortcut.
    EXPECT_EQ(CaptureShortcut::fromKey("LFSH", x::kShift), nullopt);
}

// If two key codes shared an X key name, the way back could return just one of them, and the other
// would fail here.
TEST(CaptureShortcut, EveryKeyNameStandsForOneKeyCode) {
    for (std::uint32_t code = 0; code < 256; ++code) {
        const auto name = xkbKeyName(code);
        if (!name) continue;
        SCOPED_TRACE(code);
        // Zero modifiers keep the comparison on the key code alone.
        EXPECT_EQ(CaptureShortcut::fromKey(*name, 0), (CaptureShortcut{code, 0}));
    }
}

TEST(CaptureShortcut, EveryValidKeyCodeHasAnXKey) {
    for (std::uint32_t code = 0; code < 256; ++code) {
        // Command satisfies the modifier rule, so the verdict below depends on the key code and
        // nothing else.
        const CaptureShortcut shortcut{code, kCommand};
        if (shortcut.validationError()) continue;
        SCOPED_TRACE(code);
        // Without this, the user could pick a shortcut that passes validation but can never be
        // registered with the desktop.
        EXPECT_TRUE(shortcut.keyCombination().has_value());
    }
}

TEST(CaptureShortcut, EncodesBothFieldsAndDecodesOnlyWholeFittingNumbers) {
    // 6400 is the Control, Option and Command bits added together. Saved settings contain these
    // numbers, so changing the bits would change what they mean.
    EXPECT_EQ(CaptureShortcut::defaultShortcut().toJson(), (Json{{"keyCode", 3}, {"modifiers", 6400}}));
    // The order of the fields does not matter and an unknown field is ignored.
    EXPECT_EQ(CaptureShortcut::fromJson(Json{{"modifiers", 6400}, {"keyCode", 3}, {"extra", true}}),
              CaptureShortcut::defaultShortcut());
    EXPECT_EQ(CaptureShortcut::fromJson(Json{{"keyCode", 3}}), nullopt);
    // A fraction is refused rather than cut down to 3, which would quietly give a working
    // shortcut.
    EXPECT_EQ(CaptureShortcut::fromJson(Json{{"keyCode", 3.5}, {"modifiers", 6400}}), nullopt);
    EXPECT_EQ(CaptureShortcut::fromJson(Json{{"keyCode", -1}, {"modifiers", 6400}}), nullopt);
    // 4294967296 is one more than the largest unsigned 32-bit number. An unchecked conversion
    // would wrap it to 0, which is a valid key code.
    EXPECT_EQ(CaptureShortcut::fromJson(Json{{"keyCode", 4294967296}, {"modifiers", 6400}}), nullopt);
    EXPECT_EQ(CaptureShortcut::fromJson(Json{{"keyCode", "3"}, {"modifiers", 6400}}), nullopt);
    EXPECT_EQ(CaptureShortcut::fromJson(Json::array({3, 6400})), nullopt);
}

} // namespace
