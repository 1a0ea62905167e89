#include "ZelvorReports/InlineMarkdownScanner.hpp"

#include <array>
#include <string_view>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace zelvor {

// Every quantified class below stops at BMP characters only, and a greedy run
// can only be followed by what stops it; so each match is decided by the
// ends of a few runs, looked up in tables built in one pass, with no choice
// left to retry.

namespace {

using Text = icu::UnicodeString;
using Range = InlineMarkdownScanner::Range;
using Match = InlineMarkdownScanner::Match;

// "\s" is White_Space, which lies wholly in the BMP: one code unit decides.
bool isSpace(char16_t c) { return u_isUWhiteSpace(c); }

// The characters after which "^" matches in multi-line mode.
bool endsLine(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool is(const Text& text, int32_t at, char16_t c) { return at >= 0 && at < text.length() && text[at] == c; }

// ends[i]: the first position at or after i holding a code unit that stops the
// run, or the text's length; so a greedy run from anywhere costs one lookup.
template <typename Stops>
std::vector<int32_t> runEnds(const Text& text, Stops stops) {
    const int32_t length = text.length();
    std::vector<int32_t> ends(static_cast<std::size_t>(length) + 1, length);
    for (int32_t i = length - 1; i >= 0; --i) ends[i] = stops(text[i]) ? i : ends[i + 1];
    return ends;
}

std::vector<int32_t> spaceRunEnds(const Text& text) {
    return runEnds(text, [](char16_t c) { return !isSpace(c); });
}

// Runs of [^x\n].
std::vector<int32_t> lineRunEnds(const Text& text, char16_t stop) {
    return runEnds(text, [stop](char16_t c) { return c == stop || c == '\n'; });
}

// What follows the "](" of an inline link:
// \s*(?:<([^>\n]+)>|([^\s\)]+))(?:\s+(?:"[^"\n]*"|'[^'\n]*'))?\s*\)
class LinkTail {
public:
    struct Found {
        int32_t end = 0;
        Range destination;
        bool angled = false;
    };

    explicit LinkTail(const Text& text)
        : text_(text), spaceEnds_(spaceRunEnds(text)), angledEnds_(lineRunEnds(text, '>')),
          bareEnds_(runEnds(text, [](char16_t c) { return isSpace(c) || c == ')'; })),
          doubleQuotedEnds_(lineRunEnds(text, '"')), singleQuotedEnds_(lineRunEnds(text, '\'')) {}

    std::optional<Found> at(int32_t start) const {
        // Fewer spaces would leave a space where either destination must begin.
        const int32_t destinationStart = spaceEnds_[start];
        if (is(text_, destinationStart, '<')) {
            const int32_t close = angledEnds_[destinationStart + 1];
            if (close > destinationStart + 1 && is(text_, close, '>'))
                if (const auto end = closing(close + 1)) return Found{*end, {destinationStart + 1, close}, true};
        }
        // Only the whole bare run can be followed by a space or ")".
        const int32_t bareEnd = bareEnds_[destinationStart];
        if (bareEnd > destinationStart)
            if (const auto end = closing(bareEnd)) return Found{*end, {destinationStart, bareEnd}, false};
        return std::nullopt;
    }

private:
    // The optional title, the spaces and the ")" after a destination: the match's end.
    std::optional<int32_t> closing(int32_t from) const {
        const int32_t afterSpaces = spaceEnds_[from];
        if (afterSpaces > from && (is(text_, afterSpaces, '"') || is(text_, afterSpaces, '\''))) {
            const char16_t quote = text_[afterSpaces];
            const int32_t closeQuote = (quote == '"' ? doubleQuotedEnds_ : singleQuotedEnds_)[afterSpaces + 1];
            if (is(text_, closeQuote, quote)) {
                const int32_t paren = spaceEnds_[closeQuote + 1];
                if (is(text_, paren, ')')) return paren + 1;
            }
        }
        if (is(text_, afterSpaces, ')')) return afterSpaces + 1;
        return std::nullopt;
    }

    const Text& text_;
    std::vector<int32_t> spaceEnds_;
    std::vector<int32_t> angledEnds_;
    std::vector<int32_t> bareEnds_;
    std::vector<int32_t> doubleQuotedEnds_;
    std::vector<int32_t> singleQuotedEnds_;
};

// Groups of the destination alternatives, the angled one first.
std::vector<std::optional<Range>> destinationGroups(const LinkTail::Found& found) {
    if (found.angled) return {found.destination, std::nullopt};
    return {std::nullopt, found.destination};
}

// ICU's word characters for "\b".
bool isWordCharacter(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 || c == 0x200C || c == 0x200D;
}

// "\b" after a word character: the end of the text, or a character that
// neither continues the word nor attaches to it (a mark or format character).
bool endsWord(const Text& text, int32_t at) {
    if (at >= text.length()) return true;
    const UChar32 c = text.char32At(at);
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR) return false;
    return !isWordCharacter(c);
}

// After the "<" at `at`: (?i)(?:img|a|video|source)\b. No case folding that
// expands to several characters can spell one of the names, so simple
// folding decides.
bool opensHtmlAsset(const Text& text, int32_t at) {
    static constexpr std::array<std::u16string_view, 4> kNames{u"img", u"a", u"video", u"source"};
    for (const std::u16string_view name : kNames) {
        int32_t position = at + 1;
        bool spelled = true;
        for (const char16_t letter : name) {
            if (position >= text.length()) {
                spelled = false;
                break;
            }
            const UChar32 c = text.char32At(position);
            if (u_foldCase(c, U_FOLD_CASE_DEFAULT) != static_cast<UChar32>(letter)) {
                spelled = false;
                break;
            }
            position += U16_LENGTH(c);
        }
        if (spelled && endsWord(text, position)) return true;
    }
    return false;
}

// (?m)^\s*\[[^\]\n]+\]:
bool hasReferenceDefinition(const Text& text) {
    const std::vector<int32_t> labelEnds = lineRunEnds(text, ']');
    // Whether a line starts somewhere in the run of spaces that ends here: the
    // spaces matched by "\s*" are all those of that run.
    bool lineStartInSpaces = false;
    for (int32_t i = 0; i < text.length(); ++i) {
        if (i == 0 || endsLine(text[i - 1])) lineStartInSpaces = true;
        const char16_t c = text[i];
        if (c == '[' && lineStartInSpaces) {
            const int32_t labelEnd = labelEnds[i + 1];
            if (labelEnd > i + 1 && is(text, labelEnd, ']') && is(text, labelEnd + 1, ':')) return true;
        }
        if (!isSpace(c)) lineStartInSpaces = false;
    }
    return false;
}

// The inline tokens' alternatives at one position, in their order.
class InlineTokenMatcher {
public:
    explicit InlineTokenMatcher(const Text& text)
        : text_(text), codeEnds_(lineRunEnds(text, '`')), starEnds_(lineRunEnds(text, '*')),
          labelEnds_(lineRunEnds(text, ']')), tail_(text) {}

    std::optional<Match> at(int32_t start) const {
        switch (text_[start]) {
        case '`': return codeSpan(start);
        case '*': return is(text_, start + 1, '*') ? starred(start, 2) : starred(start, 1);
        case '[': return link(start);
        default: return std::nullopt;
        }
    }

private:
    // (?<!`)`([^`\n]+)`(?!`)
    std::optional<Match> codeSpan(int32_t start) const {
        if (is(text_, start - 1, '`')) return std::nullopt;
        const int32_t close = codeEnds_[start + 1];
        if (close == start + 1 || !is(text_, close, '`') || is(text_, close + 1, '`')) return std::nullopt;
        return Match{{start, close + 1}, {Range{start + 1, close}, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt}};
    }

    // Strong for two asterisks, emphasis for one:
    // (?<!\*)\*{n}(?![\s*])([^*\n]*[^\s*])\*{n}(?!\*)
    // The text runs to the first asterisk or line feed, which must open the closing asterisks.
    std::optional<Match> starred(int32_t start, int32_t count) const {
        if (is(text_, start - 1, '*')) return std::nullopt;
        const int32_t textStart = start + count;
        const int32_t close = starEnds_[textStart];
        if (close == textStart || isSpace(text_[textStart]) || isSpace(text_[close - 1])) return std::nullopt;
        for (int32_t i = 0; i < count; ++i)
            if (!is(text_, close + i, '*')) return std::nullopt;
        if (is(text_, close + count, '*')) return std::nullopt;
        std::vector<std::optional<Range>> groups(6);
        groups[count == 2 ? 1 : 2] = Range{textStart, close};
        return Match{{start, close + count}, std::move(groups)};
    }

    // (?<!!)\[([^\]\n]+)\]\( and the link's tail.
    std::optional<Match> link(int32_t start) const {
        if (is(text_, start - 1, '!')) return std::nullopt;
        const int32_t labelEnd = labelEnds_[start + 1];
        if (labelEnd == start + 1 || !is(text_, labelEnd, ']') || !is(text_, labelEnd + 1, '(')) return std::nullopt;
        const auto found = tail_.at(labelEnd + 2);
        if (!found) return std::nullopt;
        std::vector<std::optional<Range>> groups{std::nullopt, std::nullopt, std::nullopt, Range{start + 1, labelEnd}};
        for (const auto& group : destinationGroups(*found)) groups.push_back(group);
        return Match{{start, found->end}, std::move(groups)};
    }

    const Text& text_;
    std::vector<int32_t> codeEnds_;
    std::vector<int32_t> starEnds_;
    std::vector<int32_t> labelEnds_;
    LinkTail tail_;
};

} // namespace

bool InlineMarkdownScanner::hasReferenceDefinitionOrHtmlAsset(const icu::UnicodeString& text) {
    if (hasReferenceDefinition(text)) return true;
    for (int32_t i = 0; i < text.length(); ++i)
        if (text[i] == '<' && opensHtmlAsset(text, i)) return true;
    return false;
}

std::vector<InlineMarkdownScanner::Match> InlineMarkdownScanner::inlineLinks(const icu::UnicodeString& text) {
    const LinkTail tail(text);
    std::vector<Match> matches;
    for (int32_t start = 0; start + 1 < text.length();) {
        if (text[start] == ']' && text[start + 1] == '(')
            if (const auto found = tail.at(start + 2)) {
                matches.push_back({{start, found->end}, destinationGroups(*found)});
                start = found->end;
                continue;
            }
        ++start;
    }
    return matches;
}

std::vector<InlineMarkdownScanner::Match> InlineMarkdownScanner::inlineTokens(const icu::UnicodeString& text) {
    const InlineTokenMatcher matcher(text);
    std::vector<Match> matches;
    for (int32_t start = 0; start < text.length();) {
        if (auto match = matcher.at(start)) {
            start = match->whole.end;
            matches.push_back(std::move(*match));
            continue;
        }
        ++start;
    }
    return matches;
}

} // namespace zelvor
