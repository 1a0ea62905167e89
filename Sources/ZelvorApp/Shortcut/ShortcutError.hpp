#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zelvor {

// Why the capture shortcut could not change; what() is the sentence shown
// below the shortcut field.
class ShortcutError : public std::runtime_error {
public:
    enum class Kind {
        invalid,      // the combination fails validation; the text is the validation message
        registration, // the combination cannot be grabbed (status: the grab's outcome)
        eventHandler, // no key grabs at all this run (status: why)
    };

    static ShortcutError invalid(std::string message);
    static ShortcutError registration(std::int32_t status);
    static ShortcutError eventHandler(std::int32_t status);

    Kind kind() const noexcept { return kind_; }
    std::int32_t status() const noexcept { return status_; }

private:
    ShortcutError(Kind kind, std::int32_t status, const std::string& text)
        : std::runtime_error(text), kind_(kind), status_(status) {}

    Kind kind_;
    std::int32_t status_;
};

} // namespace zelvor
