/*
 * Splits UTF-8 text into styled runs. The text is converted to UTF-16 once and the scanner's
 * matches are walked in order; the gaps before, between and after them become plain runs. Match
 * offsets index the UTF-16 string, not the input bytes, so each piece is cut from that string and
 * converted back.
 */
#include "ZelvorReports/ReportInline.hpp"

#include "ZelvorReports/InlineMarkdownScanner.hpp"
#include "ZelvorReports/Unicode.hpp"

namespace zelvor {

std::optional<std::vector<ReportInline::Run>> ReportInline::runs(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    const icu::UnicodeString unicode = toUnicode(text);
    const auto groupText = [&](const std::optional<InlineMarkdownScanner::Range>& group) {
        // Dereferences the group unchecked, so it must have taken part in the match.
        return toUtf8(unicode, group->start, group->end);
    };
    std::vector<Run> runs;
    const auto addPlain = [&](int32_t start, int32_t end) {
        if (start >= end) return;
        if (!runs.empty() && runs.back().style == Style::plain)
            runs.back().text += toUtf8(unicode, start, end);
        else
            runs.push_back({Style::plain, toUtf8(unicode, start, end), {}});
    };
    int32_t position = 0;
    for (const InlineMarkdownScanner::Match& match : InlineMarkdownScanner::inlineTokens(unicode)) {
        addPlain(position, match.whole.start);
        const auto& groups = match.groups;
        // For "[a](<b c>)" the scanner fills groups[3] and groups[4]; for "[a](b)" it fills
        // groups[3] and groups[5].
        if (groups[0])
            runs.push_back({Style::code, groupText(groups[0]), {}});
        else if (groups[1])
            runs.push_back({Style::strong, groupText(groups[1]), {}});
        else if (groups[2])
            runs.push_back({Style::emphasis, groupText(groups[2]), {}});
        else
            runs.push_back({Style::link, groupText(groups[3]), groupText(groups[4] ? groups[4] : groups[5])});
        position = match.whole.end;
    }
    addPlain(position, unicode.length());
    return runs;
}

} // namespace zelvor
