// The screen picker's choices and names, from display lists as RandR gives them.

#include "ZelvorApp/Screens/RecorderDisplayChoice.hpp"

#include <gtest/gtest.h>

using namespace zelvor;

namespace {

// Builds a connected display, active unless told otherwise. An inactive one keeps its default
// bounds, like a monitor that is plugged in but shows no part of the desktop. The active ones all
// share the same bounds, so the tests tell displays apart by id, names and list order, not by
// geometry.
DisplayInfo display(std::uint32_t id, std::string name, std::string monitor, bool active = true) {
    DisplayInfo info;
    info.id = id;
    info.name = std::move(name);
    info.monitorName = std::move(monitor);
    info.connected = true;
    info.active = active;
    if (active) info.bounds = {0, 0, 1920, 1080};
    return info;
}

// The index counts from zero while the expected text counts from one, so index 1 with no usable
// name reads "Screen 2".
struct NameCase {
    const char* name;
    const char* desktopName;
    std::size_t index;
    bool isMain;
    const char* expected;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class RecorderDisplayNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(RecorderDisplayNames, AreTheDesktopsNameOrTheScreensPosition) {
    const NameCase& c = GetParam();
    EXPECT_EQ(RecorderDisplayChoice::displayName(c.desktopName, c.index, c.isMain), c.expected);
}

// Whitespace is trimmed before the name is tested for emptiness: "  \n " becomes empty and falls
// back to the position. The main suffix is added after that choice, so it follows a fallback name
// too, as in "Screen 2 (main)". GoogleTest accepts no spaces in a case name, hence the joined
// words.
INSTANTIATE_TEST_SUITE_P(
    Names, RecorderDisplayNames,
    ::testing::Values(NameCase{"TheMainBuiltInPanel", "Built-in display", 0, true, "Built-in display (main)"},
                      NameCase{"AnEmptyNameAtPositionOne", "", 1, false, "Screen 2"},
                      NameCase{"SpacesOnlyOnTheMainScreen", "  \n ", 1, true, "Screen 2 (main)"},
                      NameCase{"SurroundingSpaceTrimmed", "  DELL U2720Q\n", 0, false, "DELL U2720Q"}),
    [](const auto& info) { return std::string(info.param.name); });

// Output 71 is connected but inactive, so it is left out. For 70 the built-in panel's output name
// wins over its monitor name "Panel 1234", and 73, which has no monitor name, shows its output
// name "DP-3".
TEST(RecorderDisplayChoice, ListsTheActiveDisplaysInOrderByTheDesktopsNames) {
    DisplayList list;
    list.displays = {display(70, "eDP-1", "Panel 1234"), display(71, "HDMI-1", "", false),
                     display(72, "DP-2", "DELL U2720Q"), display(73, "DP-3", "")};
    list.mainDisplayID = 72;
    EXPECT_EQ(RecorderDisplayChoice::available(list),
              (std::vector<RecorderDisplayChoice>{{70, "Built-in display"}, {72, "DELL U2720Q (main)"}, {73, "DP-3"}}));
}

// The suffix separates these two names only because one of them is the main display. Two secondary
// screens of one model would read the same, so a choice has to be remembered by its id and not by
// its name.
TEST(RecorderDisplayChoice, TwoScreensWithTheSameNameStayApartByID) {
    DisplayList list;
    list.displays = {display(80, "DP-1", "LG HDR 4K"), display(81, "DP-2", "LG HDR 4K")};
    list.mainDisplayID = 80;
    const auto choices = RecorderDisplayChoice::available(list);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].name, "LG HDR 4K (main)");
    EXPECT_EQ(choices[1].name, "LG HDR 4K");
    EXPECT_NE(choices[0].id, choices[1].id);
}

// With neither an output name nor a monitor name the display falls through to its position, index
// 0, which gives "Screen 1".
TEST(RecorderDisplayChoice, TheWholeScreenStandInIsScreenOne) {
    DisplayList list;
    list.displays = {display(0x1e3, "", "")};
    list.mainDisplayID = 0x1e3;
    list.wholeScreenFallback = true;
    EXPECT_EQ(RecorderDisplayChoice::currentName(std::nullopt, list), "Screen 1 (main)");
}

// Without an id the main display 91 is used although 90 comes first in the list. The unknown id 99
// is reported as unavailable and is not quietly replaced by the main display.
TEST(RecorderDisplayChoice, TheCurrentNameFollowsTheIdOrTheMainDisplayAndOtherwiseIsUnavailable) {
    DisplayList list;
    list.displays = {display(90, "HDMI-1", ""), display(91, "DP-1", "")};
    list.mainDisplayID = 91;
    EXPECT_EQ(RecorderDisplayChoice::currentName(std::nullopt, list), "DP-1 (main)");
    EXPECT_EQ(RecorderDisplayChoice::currentName(90, list), "HDMI-1");
    EXPECT_EQ(RecorderDisplayChoice::currentName(99, list), "Selected screen unavailable");
    EXPECT_TRUE(RecorderDisplayChoice::available(DisplayList{}).empty());
    EXPECT_EQ(RecorderDisplayChoice::currentName(std::nullopt, DisplayList{}), "Selected screen unavailable");
}

} // namespace
