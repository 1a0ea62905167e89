#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The characters a reader sees of one line of inline Markdown: emphasis,
// strong and struck-out text, code spans, links, images and autolinks keep
// their text and lose their marks; backslash escapes give the escaped sign.
// Block syntax means nothing here and white space is kept as written.
// None when the text is not UTF-8.
std::optional<std::string> plainInlineText(std::string_view markdown);

} // namespace zelvor
