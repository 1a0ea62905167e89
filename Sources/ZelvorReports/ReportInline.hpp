#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

// One line of a report block as styled runs: code spans, strong text,
// emphasis and links, found as the report page finds them (the same inline
// scanner), everything else plain. The texts are the reader's characters, never
// markup for a rich-text widget: whoever shows them escapes them or shows
// them as plain text.
class ReportInline {
public:
    ReportInline() = delete;

    enum class Style { plain, strong, emphasis, code, link };

    struct Run {
        Style style = Style::plain;
        std::string text;
        // The link's destination as written; empty for other runs.
        std::string destination;
        friend bool operator==(const Run&, const Run&) = default;
    };

    // Left to right, white space and line breaks as written; neighbouring plain
    // text is one run. None when the text is not UTF-8 (the caller shows it as it is).
    static std::optional<std::vector<Run>> runs(std::string_view text);
};

} // namespace zelvor
