// A report line split into the runs the editor's preview styles.

#include "ZelvorReports/ReportInline.hpp"

#include <gtest/gtest.h>

using namespace zelvor;

namespace zelvor {
// Declared in zelvor because GoogleTest finds PrintTo by argument-dependent lookup, and Run is
// nested in a class of that namespace. PrintToString quotes and escapes the strings, so a stray
// space or line break shows in a failure message.
void PrintTo(const ReportInline::Run& run, std::ostream* out) {
    *out << "{" << static_cast<int>(run.style) << ", " << ::testing::PrintToString(run.text) << ", "
         << ::testing::PrintToString(run.destination) << "}";
}
} // namespace zelvor

namespace {

using Style = ReportInline::Style;
using Run = ReportInline::Run;

// The runs are listed in reading order, and the destination is empty for every style but link.
struct InlineCase {
    const char* name;
    std::string text;
    std::vector<Run> runs;
};

void PrintTo(const InlineCase& c, std::ostream* out) { *out << c.name; }

class ReportInlineRuns : public ::testing::TestWithParam<InlineCase> {};

TEST_P(ReportInlineRuns, StyleWhatTheReaderSees) {
    // The result is tested before it is dereferenced: ASSERT_TRUE leaves the test when there is no
    // value.
    const auto runs = ReportInline::runs(GetParam().text);
    ASSERT_TRUE(runs);
    EXPECT_EQ(*runs, GetParam().runs);
}

// The markers vanish and the text between them keeps its own run: "a **b** *c* `d`" gives six
// runs, two of them a single space.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportInlineRuns,
    ::testing::Values(
        InlineCase{"EmptyTextHasNoRuns", "", {}},
        InlineCase{"PlainTextIsOneRunWithItsLineBreaksAndSpaces", "one  two\nthree", {{Style::plain, "one  two\nthree", ""}}},
        InlineCase{"StrongEmphasisAndCode",
                   "a **b** *c* `d`",
                   {{Style::plain, "a ", ""}, {Style::strong, "b", ""}, {Style::plain, " ", ""},
                    {Style::emphasis, "c", ""}, {Style::plain, " ", ""}, {Style::code, "d", ""}}},
        InlineCase{"ALinkKeepsItsDestinationAsWritten",
                   "see [00:12](clip.mp4#t=12).",
                   {{Style::plain, "see ", ""}, {Style::link, "00:12", "clip.mp4#t=12"}, {Style::plain, ".", ""}}},
        InlineCase{"AnAngleBracketDestination", "[shot](<evidence/a b.png>)", {{Style::link, "shot", "evidence/a b.png"}}},
        InlineCase{"MarkupLikeTextIsPlainText",
                   "<b>bold</b> <img src=x onerror=alert(1)> <a href=\"https://e.test\">x</a>",
                   {{Style::plain, "<b>bold</b> <img src=x onerror=alert(1)> <a href=\"https://e.test\">x</a>", ""}}},
        InlineCase{"AnImageIsNoLink", "![alt](evidence/a.png)", {{Style::plain, "![alt](evidence/a.png)", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// C3 opens a two-byte sequence but a space follows, and FF never occurs in UTF-8. The answer is no
// value at all, unlike empty text, which gives a list without runs.
TEST(ReportInlineText, TextThatIsNotUtf8HasNoRuns) { EXPECT_FALSE(ReportInline::runs("caf\xC3 \xFF")); }

} // namespace
