// Which clip the menu's latest-report items refer to.

#include "ZelvorApp/Hosted/HostedReportMenu.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using std::nullopt;

namespace {

// Only the directory, date and name are set, so the id that the cases compare is the one id()
// reads from the directory's last part. A larger minute is a newer clip, and only the differences
// between minutes matter.
SavedCapture clip(const std::string& id, int minute, std::string name = {}) {
    SavedCapture saved;
    saved.directory = std::filesystem::path("/captures") / id;
    saved.date = SavedCapture::Date(std::chrono::minutes(29'000'000 + minute));
    saved.name = std::move(name);
    return saved;
}

// One call of latestCapture and its answer. The linked ids need not be in the list: "gone" and "x"
// belong to no listed clip and must not produce one.
struct LatestCase {
    const char* name;
    std::vector<SavedCapture> captures;
    std::set<std::string> linked;
    std::optional<std::string> preferred;
    // The expected clip's id and name (names tell equal ids apart).
    std::optional<std::pair<std::string, std::string>> expected;
};

void PrintTo(const LatestCase& c, std::ostream* out) { *out << c.name; }

class LatestHostedReport : public ::testing::TestWithParam<LatestCase> {};

TEST_P(LatestHostedReport, IsTheClipTheMenuRefersTo) {
    const auto found = HostedReportMenu::latestCapture(GetParam().captures, GetParam().linked, GetParam().preferred);
    // The assertion ends the test on a mismatch, so the block below never reads an empty expected
    // value.
    ASSERT_EQ(found.has_value(), GetParam().expected.has_value());
    if (found) {
        EXPECT_EQ(found->id(), GetParam().expected->first);
        EXPECT_EQ(found->name, GetParam().expected->second);
    }
}

// The lists are deliberately not all newest first: with a at minute 1, c at 5 and b at 2 the
// answer is c, so position alone cannot decide. Position counts only as the last tie-break, when
// date and id are both equal, and among clips sharing the remembered id: there "first" at minute 1
// wins over "second" at minute 9.
INSTANTIATE_TEST_SUITE_P(
    Table, LatestHostedReport,
    ::testing::Values(
        LatestCase{"the remembered clip wins while listed and linked",
                   {clip("c", 3), clip("a", 1)}, {"a", "c"}, "a", std::pair{"a", ""}},
        LatestCase{"a remembered clip that is no longer listed gives the newest linked one",
                   {clip("c", 3), clip("b", 2), clip("a", 1)}, {"a", "b", "gone"}, "gone", std::pair{"b", ""}},
        LatestCase{"a remembered clip without a link gives the newest linked one",
                   {clip("c", 3), clip("a", 1)}, {"a"}, "c", std::pair{"a", ""}},
        LatestCase{"no remembered clip gives the newest linked one",
                   {clip("a", 1), clip("c", 5), clip("b", 2)}, {"a", "b", "c"}, nullopt, std::pair{"c", ""}},
        LatestCase{"equal dates pick the greater capture id",
                   {clip("a", 4), clip("b", 4)}, {"a", "b"}, nullopt, std::pair{"b", ""}},
        LatestCase{"identical keys keep the earlier clip in the list",
                   {clip("a", 4, "first"), clip("a", 4, "second")}, {"a"}, nullopt, std::pair{"a", "first"}},
        LatestCase{"the remembered clip is the first listed of its id",
                   {clip("a", 1, "first"), clip("a", 9, "second")}, {"a"}, "a", std::pair{"a", "first"}},
        LatestCase{"no linked clip gives nothing", {clip("a", 1), clip("b", 2)}, {"x"}, "a", nullopt},
        LatestCase{"no clips give nothing", {}, {"a"}, "a", nullopt}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

} // namespace
