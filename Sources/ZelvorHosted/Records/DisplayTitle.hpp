#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor::hostedrecords {

// The longest title a clip's hosted record keeps, in user-perceived characters.
inline constexpr std::size_t kMaximumTitleCharacters = 160;

// UTF-8 text without the white space and line breaks at either end.
std::string trimmedText(std::string_view utf8);

// The first `count` extended grapheme clusters of UTF-8 text.
std::string leadingCharacters(std::string_view utf8, std::size_t count);

// A report title as a record keeps it: trimmed, at most 160 characters, and
// none when nothing is left.
std::optional<std::string> displayTitle(const std::optional<std::string>& title);

} // namespace zelvor::hostedrecords
