#pragma once
#include <cstdint>
#include <optional>
#include <unicode/unistr.h>
#include <vector>

namespace zelvor {

// The inline patterns of the report page and of the portable export, matched
// in time linear in the text and in constant stack. Each function finds
// exactly what ICU finds with the regular expression quoted beside it
// (leftmost match, alternatives in order, greedy quantifiers), but reasons
// out the backtracking instead of doing it: a backtracking engine takes time
// quadratic in link-like text and a stack as deep as a run of spaces.
// Offsets are UTF-16 indexes, as ICU's.
class InlineMarkdownScanner {
public:
    InlineMarkdownScanner() = delete;

    struct Range {
        int32_t start = 0;
        int32_t end = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    struct Match {
        Range whole;
        std::vector<std::optional<Range>> groups; // groups[i] is group i + 1; none when it took no part
        friend bool operator==(const Match&, const Match&) = default;
    };

    // Whether the text holds a reference-style link definition or an HTML asset:
    // (?im)^\s*\[[^\]\n]+\]:|<(?:img|a|video|source)\b
    static bool hasReferenceDefinitionOrHtmlAsset(const icu::UnicodeString& text);

    // Every inline link from the "](" that ends its label, left to right:
    // \]\(\s*(?:<([^>\n]+)>|([^\s\)]+))(?:\s+(?:"[^"\n]*"|'[^'\n]*'))?\s*\)
    static std::vector<Match> inlineLinks(const icu::UnicodeString& text);

    // Every code span, strong text, emphasis and link, left to right:
    // (?<!`)`([^`\n]+)`(?!`)|(?<!\*)\*\*(?![\s*])([^*\n]*[^\s*])\*\*(?!\*)|
    // (?<!\*)\*(?![\s*])([^*\n]*[^\s*])\*(?!\*)|
    // (?<!!)\[([^\]\n]+)\]\(\s*(?:<([^>\n]+)>|([^\s\)]+))(?:\s+(?:"[^"\n]*"|'[^'\n]*'))?\s*\)
    static std::vector<Match> inlineTokens(const icu::UnicodeString& text);
};

} // namespace zelvor
