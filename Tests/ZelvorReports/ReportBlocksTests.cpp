/*
 * Checks how ReportPresentation::blocks splits markdown text into a sequence of typed blocks. A
 * table pairs input text with the expected blocks, and one parameterized test runs each row
 * through the parser and compares the whole sequence, so order, block type and content must match
 * together. Small factory functions keep the expected side of the table short, and the PrintTo
 * overloads make a mismatch readable. A separate test pins down how block text compares when
 * accented letters are encoded differently.
 */
#include "ZelvorReports/ReportPresentation.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using Block = ReportPresentation::Block;
using Blocks = std::vector<Block>;

namespace zelvor {

// GoogleTest finds this overload by argument-dependent lookup through the namespace of the
// variant's alternatives, so it has to sit in zelvor and not in the unnamed namespace below.
// Without it a failed comparison would not show the blocks in this readable form.
void PrintTo(const ReportPresentation::Block& block, std::ostream* out) {
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // The last branch has no type test: an alternative not named above it lands there and
            // is printed as code, provided it has a text member. A new block type therefore needs
            // its own branch to be labelled correctly.
            if constexpr (std::is_same_v<T, ReportPresentation::Heading>)
                *out << "heading(" << value.level << ", " << ::testing::PrintToString(value.text) << ")";
            else if constexpr (std::is_same_v<T, ReportPresentation::Paragraph>)
                *out << "paragraph(" << ::testing::PrintToString(value.text) << ")";
            else if constexpr (std::is_same_v<T, ReportPresentation::BulletList>)
                *out << "bulletList(" << ::testing::PrintToString(value.items) << ")";
            else if constexpr (std::is_same_v<T, ReportPresentation::NumberedList>)
                *out << "numberedList(" << value.start << ", " << ::testing::PrintToString(value.items) << ")";
            else
                *out << "code(" << ::testing::PrintToString(value.text) << ")";
        },
        block);
}

} // namespace zelvor

namespace {

// Returning Block converts the concrete struct into the variant, so a braced list of mixed factory
// calls can initialize Blocks directly.
Block heading(int level, std::string text) { return ReportPresentation::Heading{level, std::move(text)}; }
Block paragraph(std::string text) { return ReportPresentation::Paragraph{std::move(text)}; }
Block bullets(std::vector<std::string> items) { return ReportPresentation::BulletList{std::move(items)}; }
Block numbered(std::int64_t start, std::vector<std::string> items) {
    return ReportPresentation::NumberedList{start, std::move(items)};
}
Block code(std::string text) { return ReportPresentation::Code{std::move(text)}; }

struct BlockCase {
    // Becomes the suffix of the test name, so it must be unique in the table and hold nothing but
    // letters, digits and underscores.
    const char* name;
    std::string markdown;
    Blocks expected;
};

// Keeps listings and failure headers to the case name; the test itself streams the markdown when
// the comparison fails.
void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.name; }

class MarkdownBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(MarkdownBlocks, SplitAsTheGrammarSays) {
    EXPECT_EQ(ReportPresentation::blocks(GetParam().markdown), GetParam().expected) << GetParam().markdown;
}

// Several rows differ by one detail to fix a boundary. Six hash marks make a heading, seven stay
// paragraph text. 999999999 has nine digits and can start a list, while the ten digits of
// 1234567890 cannot. After a blank line a numbered item joins the previous list if it carries the
// next number: 1, 2, blank, 3 gives one list, but 1, blank, 1 gives two. Without a blank line the
// number is ignored, so 1, 1, 7 is one list starting at 1.
INSTANTIATE_TEST_SUITE_P(
    Table, MarkdownBlocks,
    ::testing::Values(
        BlockCase{"Empty", "", {}},
        BlockCase{"BlankLines", "\n\n  \n\t\n", {}},
        BlockCase{"OnlySpaces", "     ", {}},
        BlockCase{"TwoLinesOneParagraph", "first line\n  second line  ", {paragraph("first line\n  second line  ")}},
        BlockCase{"CrLfEndings", "# T\r\n\r\nline one\r\nline two\rline three\r",
                  {heading(1, "T"), paragraph("line one\nline two\nline three")}},
        BlockCase{"HeadingLevels", "# Title\n###### Six\n####### Seven\n#Word\n##  Two  ##\n#\n   ## Indented",
                  {heading(1, "Title"), heading(6, "Six"), paragraph("####### Seven\n#Word"), heading(2, "Two  ##"),
                   paragraph("#"), heading(2, "Indented")}},
        BlockCase{"HeadingWithOtherWhitespace", "#\u3000Wide\n#\u00A0Nbsp", {heading(1, "Wide"), heading(1, "Nbsp")}},
        BlockCase{"ThreeBulletMarkers", "- one\n* two\n+ three", {bullets({"one", "two", "three"})}},
        BlockCase{"NumberedContinuesAfterBlankInSequence", "1. a\n2. b\n\n3. c", {numbered(1, {"a", "b", "c"})}},
        BlockCase{"NumberedRestartsAfterBlankOutOfSequence", "1. a\n\n1. b", {numbered(1, {"a"}), numbered(1, {"b"})}},
        BlockCase{"NumberedContinuesWithoutBlankWhateverTheNumber", "1. a\n1. b\n7. c", {numbered(1, {"a", "b", "c"})}},
        BlockCase{"ParenthesisAndZero", "3) three\n\n0. zero", {numbered(3, {"three"}), numbered(0, {"zero"})}},
        BlockCase{"LeadingZerosAndNineDigits", "007. bond\n\n999999999. max",
                  {numbered(7, {"bond"}), numbered(999999999, {"max"})}},
        BlockCase{"NotItems", "-x\n--\n-\n1.\n1.x\n1234567890. ten\n1: colon\n+",
                  {paragraph("-x\n--\n-\n1.\n1.x\n1234567890. ten\n1: colon\n+")}},
        BlockCase{"BulletThenNumbered", "- a\n1. b", {bullets({"a"}), numbered(1, {"b"})}},
        BlockCase{"BulletsAcrossABlankLine", "- a\n\n- b", {bullets({"a", "b"})}},
        BlockCase{"BulletThenWords", "- a\nplain words", {bullets({"a"}), paragraph("plain words")}},
        BlockCase{"BlankThenWordsEndTheList", "- a\n\nwords", {bullets({"a"}), paragraph("words")}},
        BlockCase{"IndentedItemsStayFlat", "- a\n    - b\n\t1. c", {bullets({"a", "b"}), numbered(1, {"c"})}},
        BlockCase{"ItemTextIsTrimmed", "-   spaced out  \t", {bullets({"spaced out"})}},
        BlockCase{"ParagraphBeforeItem", "words\n- item", {paragraph("words"), bullets({"item"})}},
        BlockCase{"FencedCode", "```json\n  {\"a\": 1}\n    \"b\"\n```", {code("  {\"a\": 1}\n    \"b\"")}},
        BlockCase{"FourBacktickFenceNeedsFour", "````\n```\nx\n````", {code("```\nx")}},
        BlockCase{"LongerCloseCounts", "```\nx\n`````", {code("x")}},
        BlockCase{"BacktickInInfoString", "``` a`b\ntext", {paragraph("``` a`b\ntext")}},
        BlockCase{"TildeFence", "~~~\n```\n~~\n~~~~ \nafter", {code("```\n~~"), paragraph("after")}},
        BlockCase{"TildeInfoMayHoldBackticks", "~~~ a`b\nx\n~~~", {code("x")}},
        BlockCase{"BlankLinesInsideCode", "```\n\n# not a heading\n\n```", {code("\n# not a heading\n")}},
        BlockCase{"UnterminatedFence", "para\n```\n- a\n\n# b", {paragraph("para"), code("- a\n\n# b")}},
        BlockCase{"FenceOnTheLastLine", "text\n```", {paragraph("text"), code("")}},
        BlockCase{"FenceClosesListAndParagraph", "- a\n```\nx\n```\n- b",
                  {bullets({"a"}), code("x"), bullets({"b"})}},
        BlockCase{"RulesArePlainText", "---\n***\n* * *", {paragraph("---\n***"), bullets({"* *"})}},
        BlockCase{"TrailingLineFeed", "text\n", {paragraph("text")}},
        // Characters are grapheme clusters: a marker with a combining mark is no marker.
        BlockCase{"CombiningMarksMakeOtherCharacters", "-\u0301 x\n#\u0301 x\n1\u0301. x",
                  {paragraph("-\u0301 x\n#\u0301 x\n1\u0301. x")}},
        BlockCase{"FenceOfCombinedCharactersDoesNotClose", "```\nx\n``\u0300`", {code("x\n``\u0300`")}}),
    [](const auto& info) { return std::string(info.param.name); });

// The composed letter U+00E9 and the pair e plus U+0301 must count as equal text. The two
// inequality checks guard against a comparison that is too loose: dropping the accent or changing
// the heading level from 1 to 2 must still make the blocks differ.
TEST(MarkdownBlocks, CompareUnderCanonicalEquivalence) {
    EXPECT_EQ(ReportPresentation::blocks("# Caf\u00E9"), (Blocks{heading(1, "Cafe\u0301")}));
    EXPECT_NE(ReportPresentation::blocks("# Cafe"), (Blocks{heading(1, "Caf\u00E9")}));
    EXPECT_NE(ReportPresentation::blocks("## Caf\u00E9"), (Blocks{heading(1, "Caf\u00E9")}));
}

} // namespace
