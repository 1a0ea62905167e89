/*
 * Builds the three kinds of shortcut failure: an invalid combination carries the caller's text and
 * status 0, the other two a fixed sentence for the user and the status passed in.
 */
#include "ZelvorApp/Shortcut/ShortcutError.hpp"

namespace zelvor {

ShortcutError ShortcutError::invalid(std::string message) { return ShortcutError(Kind::invalid, 0, message); }

ShortcutError ShortcutError::registration(std::int32_t status) {
    return ShortcutError(Kind::registration, status, "That shortcut is unavailable. Your previous shortcut is unchanged.");
}

ShortcutError ShortcutError::eventHandler(std::int32_t status) {
    return ShortcutError(Kind::eventHandler, status,
                         "The shortcut handler is unavailable. Restart Zelvornic to try again.");
}

} // namespace zelvor
