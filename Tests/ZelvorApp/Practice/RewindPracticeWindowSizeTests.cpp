// The practice window's content height for the main screen's usable height
// and what the guide's content needs.

#include "ZelvorApp/Practice/RewindPracticeWindowSize.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using namespace zelvor;

namespace {

// Runs a table of screen heights through contentHeight() and compares each result with the
// expected number for equality, which holds for doubles here because the values are whole. A row
// names the usable height, with nullopt for no main screen, the expected result and, where it
// matters, the height the content needs.
struct HeightCase {
    const char* name;
    std::optional<double> visibleHeight;
    double contentHeight;
    // Rows that leave this out pass 0, which leaves the preferred 480 in force, since a need below
    // 480 does not shrink the window.
    double neededHeight = 0;
};

void PrintTo(const HeightCase& c, std::ostream* out) { *out << c.name; }

class PracticeWindowHeight : public ::testing::TestWithParam<HeightCase> {};

TEST_P(PracticeWindowHeight, LeavesRoomOnTheScreenButNeverGoesBelowWhatTheGuideNeeds) {
    EXPECT_EQ(RewindPracticeWindowSize::contentHeight(GetParam().visibleHeight, GetParam().neededHeight),
              GetParam().contentHeight);
}

// The rows fix a margin of 80 and a floor of 400. A screen of 500 gives 500 - 80 = 420, while 300
// leaves 220 and is raised to 400. A need of 575 on a screen of 600 is cut to 520.
INSTANTIATE_TEST_SUITE_P(
    Table, PracticeWindowHeight,
    ::testing::Values(HeightCase{"a tall screen gives the preferred height", 700, 480},
                      HeightCase{"exactly enough room gives the preferred height", 560, 480},
                      HeightCase{"a shorter screen gives its height less the margin", 500, 420},
                      HeightCase{"no main screen gives the preferred height", std::nullopt, 480},
                      HeightCase{"a screen that leaves less than the guide needs gives its minimum", 300, 400},
                      HeightCase{"a screen shorter than the margin gives the minimum, not a negative height", 60,
                                 400},
                      HeightCase{"a screen of no height gives the minimum", 0, 400},
                      HeightCase{"content that needs more grows the window", 1000, 575, 575},
                      HeightCase{"content that needs more grows it only as far as the screen leaves room", 600, 520,
                                 575},
                      HeightCase{"content that needs more without a main screen gets what it needs", std::nullopt,
                                 575, 575},
                      HeightCase{"content that needs less keeps the preferred height", 1000, 480, 300}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

} // namespace
