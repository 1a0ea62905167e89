/*
 * Checks the hand-written scanner against ICU regular expressions that define the expected result.
 * Seeded random texts, built from pieces that matter to the patterns, go to both sides, and a
 * difference stops the test with the text and both match lists printed. Counters then confirm that
 * the random texts really exercised the patterns. A table of short named cases adds outcomes that
 * are fixed by hand and checked on both sides.
 */
#include "ZelvorReports/IcuRegex.hpp"
#include "ZelvorReports/InlineMarkdownScanner.hpp"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace zelvor;

namespace {

// The regular expressions the scanner stands in for, run by ICU as the oracle.
constexpr const char16_t* kLinkFormsPattern = uR"re((?im)^\s*\[[^\]\n]+\]:|<(?:img|a|video|source)\b)re";
// Group 1 is a destination in angle brackets, group 2 a bare one, so a match has just one of them.
// The match starts at the `]`, which lets the links of images count as well.
constexpr const char16_t* kInlineLinksPattern =
    uR"re(\]\(\s*(?:<([^>\n]+)>|([^\s\)]+))(?:\s+(?:\"[^\"\n]*\"|'[^'\n]*'))?\s*\))re";
// Groups 1 to 3 hold the content of code, bold and italic, group 4 a link's label, and groups 5
// and 6 its destination in angle brackets or bare. As in the pattern above, the destinations are
// the last two groups, which expectSameMatches relies on. Unlike there, a `!` before the `[` rules
// the link out.
constexpr const char16_t* kInlineTokensPattern =
    uR"re((?<!`)`([^`\n]+)`(?!`)|(?<!\*)\*\*(?![\s*])([^*\n]*[^\s*])\*\*(?!\*)|(?<!\*)\*(?![\s*])([^*\n]*[^\s*])\*(?!\*)|(?<!!)\[([^\]\n]+)\]\(\s*(?:<([^>\n]+)>|([^\s\)]+))(?:\s+(?:\"[^\"\n]*\"|'[^'\n]*'))?\s*\))re";

// Spaces and line ends of every kind ICU tells apart, and near misses.
const std::vector<std::u16string> kSpaces{u" ",      u"\n",     u"\t",     u"\r",     u"\r\n",   u"\v",
                                          u"\f",     u"\u0085", u"\u00A0", u"\u1680", u"\u2000", u"\u2028",
                                          u"\u2029", u"\u202F", u"\u3000", u"\u180E", u"\u200B", u"\u001C"};

// Pieces that matter to the link and token patterns, and plain text around them.
const std::vector<std::u16string> kInlinePieces{
    u"[", u"]", u"(", u")", u"](", u"<", u">", u"\"", u"'", u"`", u"``", u"*", u"**", u"!", u"\\", u"a", u"bc",
    u":", u"/", u"#", u"x.png", u"http://e.com/", u"\u00E9", u"\U0001F600", u"\xD83D", u"\xDE00",
    // link-shaped runs, so that whole links with titles occur often
    u"[a](", u"](<", u"<d", u"d>", u">)", u" \"t\"", u" 't'", u" \"t\")", u" 't')", u"\")", u"')",
    u" )"};

// Pieces that matter to the reference-definition and HTML-asset pattern.
const std::vector<std::u16string> kFormPieces{
    u"[",       u"]",       u"]:",      u":",       u"<",       u">",       u"<img",    u"<IMG",    u"<a",
    u"<A",      u"<video",  u"<ViDeO",  u"<source", u"<\u017Fource", u"<\u0130mg", u"<\u0131mg", u"<\u212A",
    u"img",     u"a",       u"b",       u"_",       u"1",       u"-",       u"\u0301",  u"\u0345",  u"\u200C",
    u"\u200D",  u"\u00AD",  u"\u2060",  u"\u203F",  u"\u0663",  u"\u00E9",  u"\U00010000", u"\U0001D7CE",
    u"\U000E0001", u"\U0001D165", u"\xD800"};

// The explicit length keeps unpaired surrogates as they are and needs no terminator.
icu::UnicodeString unicodeOf(const std::u16string& text) {
    return icu::UnicodeString(text.data(), static_cast<int32_t>(text.size()));
}

// The text with every code unit outside printable ASCII written as \uXXXX.
std::string described(const icu::UnicodeString& text) {
    std::string out = "\"";
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text[i];
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out + "\"";
}

// Random texts of up to `maxPieces` pieces, the same ones on every run.
class RandomTexts {
public:
    // Spaces join the same pool as the pieces and are drawn with equal chance: with kInlinePieces
    // they are 18 of 56 entries, about a third of the draws.
    RandomTexts(std::vector<std::u16string> pieces, std::uint32_t seed) : pieces_(std::move(pieces)), random_(seed) {
        pieces_.insert(pieces_.end(), kSpaces.begin(), kSpaces.end());
    }

    // The count runs from 0 to `maxPieces` inclusive, so empty texts occur too. The generator
    // advances with every call, so a text depends on the seed and on all calls before it. Adjacent
    // pieces may combine, as when the two lone surrogates form one character.
    icu::UnicodeString next(int maxPieces) {
        std::u16string text;
        const int count = static_cast<int>(random_() % static_cast<std::uint32_t>(maxPieces + 1));
        for (int i = 0; i < count; ++i) text += pieces_[random_() % pieces_.size()];
        return unicodeOf(text);
    }

private:
    std::vector<std::u16string> pieces_;
    std::mt19937 random_;
};

// Converts ICU's matches to the scanner's own type so that both lists compare with ==. A group
// that took no part becomes nullopt, which differs from an empty range.
std::vector<InlineMarkdownScanner::Match> oracleMatches(const IcuRegex& pattern, const icu::UnicodeString& text) {
    std::vector<InlineMarkdownScanner::Match> matches;
    for (const IcuRegex::Match& match : pattern.findAll(text)) {
        InlineMarkdownScanner::Match converted{{match.whole.start, match.whole.end}, {}};
        for (const auto& group : match.groups)
            converted.groups.push_back(group ? std::optional(InlineMarkdownScanner::Range{group->start, group->end})
                                             : std::nullopt);
        matches.push_back(std::move(converted));
    }
    return matches;
}

// Writes a match as its half-open range followed by its groups, with `-` for one that took no
// part. For `[a](b)` the inline link pattern gives `[2,6) - 4-5; `.
std::string describedMatches(const std::vector<InlineMarkdownScanner::Match>& matches) {
    std::string out;
    for (const auto& match : matches) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "x" + std::string&&.
        out.append("[").append(std::to_string(match.whole.start)).append(",");
        out.append(std::to_string(match.whole.end)).append(")");
        for (const auto& group : match.groups) {
            if (!group) {
                out.append(" -");
                continue;
            }
            out.append(" ").append(std::to_string(group->start)).append("-").append(std::to_string(group->end));
        }
        out.append("; ");
    }
    return out;
}

// Compares scanner and oracle on short texts and on a few long ones; stops
// at the first difference. Every group must have taken part in some matches.
using Scan = std::function<std::vector<InlineMarkdownScanner::Match>(const icu::UnicodeString&)>;

// Returns void because ASSERT_EQ leaves the function on failure. The pattern needs at least two
// groups, the last two being the alternative destinations.
void expectSameMatches(const std::vector<std::u16string>& pieces, const IcuRegex& pattern, const Scan& scan) {
    RandomTexts texts(pieces, 20261226);
    std::vector<int> groupUses;
    int titles = 0; // links with a title in double quotes
    for (int i = 0; i < 100000; ++i) {
        // The first 98000 texts have up to 16 pieces, the last 2000 up to 400.
        const icu::UnicodeString text = texts.next(i < 98000 ? 16 : 400);
        const auto expected = oracleMatches(pattern, text);
        const auto found = scan(text);
        ASSERT_EQ(found, expected) << "text " << described(text) << "\nscanner: " << describedMatches(found)
                                   << "\noracle:  " << describedMatches(expected);
        for (const auto& match : expected) {
            // One pattern gives the same number of groups for every match, so this sizes the
            // counters at the first match and changes nothing afterwards.
            groupUses.resize(match.groups.size());
            for (std::size_t g = 0; g < match.groups.size(); ++g) groupUses[g] += match.groups[g] ? 1 : 0;
            // For code, bold and italic both destination groups are empty, and the match is
            // skipped in the title count.
            const auto& destination = match.groups.back() ? match.groups.back() : match.groups[match.groups.size() - 2];
            // The search starts one unit past the destination, after its `>`, a space or the
            // closing parenthesis, so a quote inside the destination does not count. In `[a](b
            // "t")` the destination ends at 5 and the match at 10, so units 6 to 9, `"t")`, are
            // searched.
            if (destination && text.tempSubStringBetween(destination->end + 1, match.whole.end).indexOf(u'"') >= 0)
                ++titles;
        }
    }
    // Without any match the loop below would check nothing and pass.
    ASSERT_FALSE(groupUses.empty());
    for (std::size_t g = 0; g < groupUses.size(); ++g) EXPECT_GT(groupUses[g], 200) << "group " << g + 1;
    EXPECT_GT(titles, 200);
}

// Covers all six groups, so code, bold, italic and both kinds of link destination must each turn
// up more than 200 times.
TEST(InlineMarkdownScanner, FindsTheSameInlineTokensAsTheirPatternOnRandomTexts) {
    expectSameMatches(kInlinePieces, IcuRegex(kInlineTokensPattern), &InlineMarkdownScanner::inlineTokens);
}

TEST(InlineMarkdownScanner, FindsTheSameExportLinksAsTheirPatternOnRandomTexts) {
    expectSameMatches(kInlinePieces, IcuRegex(kInlineLinksPattern), &InlineMarkdownScanner::inlineLinks);
}

// The scanner answers just yes or no here, so there are no ranges to compare and the outcomes are
// counted instead.
TEST(InlineMarkdownScanner, FindsReferenceDefinitionsAndHtmlAssetsAsTheirPatternOnRandomTexts) {
    const IcuRegex pattern(kLinkFormsPattern);
    RandomTexts texts(kFormPieces, 20261227);
    int found = 0;
    for (int i = 0; i < 40000; ++i) {
        const icu::UnicodeString text = texts.next(i < 38000 ? 12 : 300);
        const bool expected = pattern.search(text);
        ASSERT_EQ(InlineMarkdownScanner::hasReferenceDefinitionOrHtmlAsset(text), expected)
            << "text " << described(text);
        found += expected ? 1 : 0;
    }
    // Both outcomes were tried often.
    EXPECT_GT(found, 4000);
    // With 40000 texts the two bounds keep the share of hits between 10 and 90 percent, so neither
    // answer is rare.
    EXPECT_LT(found, 36000);
}

// Each a short text with a known outcome, so a difference reads as a sentence too.
struct FormCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // characters GoogleTest accepts there.
    const char* name;
    std::u16string text;
    bool found;
};

// GoogleTest finds this through the namespace of FormCase and uses it to print the parameter in
// readable ASCII.
void PrintTo(const FormCase& c, std::ostream* out) { *out << described(unicodeOf(c.text)); }

class ReferenceDefinitionOrHtmlAsset : public ::testing::TestWithParam<FormCase> {};

// Checking the pattern as well shows whether a failure lies in the table's expectation or in the
// scanner.
TEST_P(ReferenceDefinitionOrHtmlAsset, IsFoundExactlyWhereThePatternFindsIt) {
    const icu::UnicodeString text = unicodeOf(GetParam().text);
    EXPECT_EQ(IcuRegex(kLinkFormsPattern).search(text), GetParam().found);
    EXPECT_EQ(InlineMarkdownScanner::hasReferenceDefinitionOrHtmlAsset(text), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReferenceDefinitionOrHtmlAsset,
    ::testing::Values(
        FormCase{"AReferenceAtTheStart", u"[ref]: x", true},
        FormCase{"AReferenceAfterALineBreakAndBlanks", u"text\n \t [ref]: x", true},
        FormCase{"AReferenceAfterCrLfAndABlankLine", u"text\r\n\n  [r]:", true},
        FormCase{"AReferenceAfterALineSeparator", u"text\u2028[r]:", true},
        FormCase{"NoReferenceMidLine", u"text [ref]: x", false},
        FormCase{"NoReferenceWithAnEmptyLabel", u"[]: x", false},
        FormCase{"NoReferenceWithALineBreakInItsLabel", u"[a\nb]: x", false},
        FormCase{"NoReferenceWithASpaceBeforeItsColon", u"[a] : x", false},
        FormCase{"AnImageTagInCapitals", u"<IMG src=x>", true},
        FormCase{"ALinkTag", u"<a>", true},
        FormCase{"NoLongerTagName", u"<abbr>", false},
        FormCase{"NoTagFollowedByACombiningMark", u"<a\u0301", false},
        FormCase{"NoTagFollowedByASoftHyphen", u"<a\u00AD", false},
        FormCase{"ATagFollowedByADash", u"<a-b", true},
        FormCase{"NoTagFollowedByAnUnderscore", u"<a_b", false},
        FormCase{"ASourceTagSpelledWithALongS", u"<\u017Fource", true},
        FormCase{"NoImageTagSpelledWithADottedCapitalI", u"<\u0130mg", false},
        FormCase{"AVideoTag", u"<video", true},
        FormCase{"NoLongerWordThanVideo", u"<videos", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
