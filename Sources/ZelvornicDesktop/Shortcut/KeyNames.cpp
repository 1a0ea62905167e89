/*
 * Looks up key names in a keymap that xkbcommon compiles from fixed rule names, without asking an
 * X server.
 */
#include "ZelvornicDesktop/Shortcut/KeyNames.hpp"

#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace zelvor {

namespace {

// Members are destroyed in reverse order, so the keymap goes before its context. If either cannot
// be created, keymap stays null and the lookup returns none.
struct Keymap {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       &xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, &xkb_keymap_unref};

    Keymap() {
        if (!context) return;
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        keymap.reset(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
};

} // namespace

std::optional<std::string> xkbKeyNameOfKeycode(std::uint32_t keycode) {
    // Compiled on the first call and then shared by later ones.
    static const Keymap keymap;
    if (!keymap.keymap || keycode == 0) return std::nullopt;
    const char* name = xkb_keymap_key_get_name(keymap.keymap.get(), keycode);
    if (!name || !*name) return std::nullopt;
    return std::string(name);
}

} // namespace zelvor
