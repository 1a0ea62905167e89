#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The text measures the service's answers are checked with, over ICU.

// User-perceived characters (extended grapheme clusters) of UTF-8 text;
// none when it is not UTF-8.
std::optional<std::size_t> characterCount(std::string_view utf8);
// The text without white space and line breaks (Unicode White_Space) at either end.
std::string trimmingWhitespace(std::string_view utf8);
// Whether any code point is white space or a line break.
bool containsWhitespace(std::string_view utf8);

// A UUID in its text form, 8-4-4-4-12 hexadecimal digits of either letter case.
bool isUuidText(std::string_view text);

} // namespace zelvor
