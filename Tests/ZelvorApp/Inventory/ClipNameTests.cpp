/*
 * Checks which name a clip is shown under, by running a table of reports and notes through two
 * functions in a row. reportTitle looks for a first-level heading in the report, and
 * clipDisplayName takes that result with the note and settles the final text. Since only the
 * combined result is compared, a failing row can come from either step.
 */
#include "Support/CaseNames.hpp"
#include "ZelvorApp/Inventory/ClipName.hpp"

#include <gtest/gtest.h>

namespace zelvor::testing {
namespace {

struct NameCase {
    const char* name;
    std::string report;
    std::string note;
    std::string expected;

    // GoogleTest prints a parameter through PrintTo, so a failing row is reported by its name.
    friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }
};

class ClipNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ClipNames, TheReportTitleOrElseTheNoteNamesTheClip) {
    const NameCase& c = GetParam();
    EXPECT_EQ(clipDisplayName(reportTitle(c.report), c.note), c.expected);
}

// A count of zero or less gives an empty string. For the emoji row, 170 copies of kFamily are 850
// code points and the expected 160 copies are 800, so a cut made by code points would fail.
std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A family emoji of five code points, one character on screen.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

// The choice between title and note comes before trimming: "# " has no title text and gives the
// note, while "#    " still counts as a title and ends up as an empty name.
INSTANTIATE_TEST_SUITE_P(
    Table, ClipNames,
    ::testing::Values(
        NameCase{"the third line is the first title", "Intro\n\n# Menu froze\n# Later\n", "note", "Menu froze"},
        NameCase{"a second-level heading is no title", "## Section\n# Real title", "note", "Real title"},
        NameCase{"a hash without a space is no title", "#Tag\n", "the note", "the note"},
        NameCase{"no report text names the clip by its note", "", "  \n\n  The save button\t\n", "The save button"},
        NameCase{"a title of nothing leaves the note", "# \nbody", "the note", "the note"},
        NameCase{"a title of spaces is kept and trims to nothing", "#    \nbody", "the note", ""},
        NameCase{"the title is trimmed", "#   Spaced out  \n", "", "Spaced out"},
        NameCase{"a long note keeps its first 160 characters", "", "\n\n" + repeated("a", 200), repeated("a", 160)},
        NameCase{"an emoji of several code points is one character", "", repeated(kFamily, 170),
                 repeated(kFamily, 160)},
        NameCase{"a report with CR LF line ends gives its first line", "# Menu froze\r\nSteps\r\nMore\r\n", "",
                 "Menu froze"},
        NameCase{"CR LF line ends find a later title", "Intro\r\n\r\n# Second\r\nBody", "", "Second"},
        NameCase{"a title of nothing before CR LF leaves the note", "# \r\nbody", "the note", "the note"},
        NameCase{"nothing at all", "", "", ""}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

} // namespace
} // namespace zelvor::testing
