/*
 * Checks which saved clip is offered when someone wants to go on with an unfinished review. Each
 * row builds its clips with the clip helper, passes them with a set of excluded ids to
 * ReviewDraftContinuation::latest, and compares the id of the clip that comes back, or the absence
 * of one. A separate test covers clips that tie on everything the choice looks at.
 */
#include "Support/CaseNames.hpp"
#include "ZelvorApp/Inventory/ReviewDraftContinuation.hpp"

#include <gtest/gtest.h>

namespace zelvor::testing {
namespace {

using Date = SavedCapture::Date;

// Times are offsets from one fixed moment, so at(20) is ten seconds after at(10) whenever the
// tests run.
Date at(int seconds) { return Date(std::chrono::seconds(1'800'000'000 + seconds)); }

// The id becomes the last part of the directory, which is what the tests later read back through
// id(). Passing nullopt for drafted leaves the draft time unset, which stands for a clip without a
// draft.
SavedCapture clip(std::string id, int created, std::optional<int> drafted, bool hasReport = false) {
    SavedCapture capture;
    capture.directory = "/captures/" + id;
    capture.date = at(created);
    capture.hasReport = hasReport;
    if (drafted) capture.reviewDraftModifiedAt = at(*drafted);
    return capture;
}

struct ContinuationCase {
    const char* name;
    std::vector<SavedCapture> captures;
    std::set<std::string> excluding;
    std::optional<std::string> chosen;

    friend void PrintTo(const ContinuationCase& c, std::ostream* out) { *out << c.name; }
};

class DraftContinuation : public ::testing::TestWithParam<ContinuationCase> {};

TEST_P(DraftContinuation, OffersTheLatestUnfinishedReview) {
    const auto chosen = ReviewDraftContinuation::latest(GetParam().captures, GetParam().excluding);
    // This must stop the test on a mismatch, because the check below dereferences the expected id,
    // which is empty in rows that expect no clip.
    ASSERT_EQ(chosen.has_value(), GetParam().chosen.has_value());
    if (chosen) {
        EXPECT_EQ(chosen->id(), *GetParam().chosen);
    }
}

// The rows fix the order of the keys: draft time first, then the clip's own date, then the id. In
// "the latest draft wins", a was made later (5 against 1) but b's draft is newer (20 against 10),
// so b is chosen.
INSTANTIATE_TEST_SUITE_P(
    Table, DraftContinuation,
    ::testing::Values(
        ContinuationCase{"no clips", {}, {}, std::nullopt},
        ContinuationCase{"no clip has a draft", {clip("a", 0, std::nullopt)}, {}, std::nullopt},
        ContinuationCase{"the latest draft wins", {clip("a", 5, 10), clip("b", 1, 20)}, {}, "b"},
        ContinuationCase{"equal drafts choose the clip made later", {clip("a", 1, 10), clip("b", 5, 10)}, {}, "b"},
        ContinuationCase{"equal drafts and clips choose the greater id", {clip("b", 1, 10), clip("a", 1, 10)}, {}, "b"},
        ContinuationCase{"a clip with a report is never chosen", {clip("a", 1, 10), clip("b", 1, 99, true)}, {},
                         "a"},
        ContinuationCase{"an excluded clip is never chosen", {clip("a", 1, 10), clip("b", 1, 99)}, {"b"}, "a"},
        ContinuationCase{"nothing left after exclusion", {clip("b", 1, 99)}, {"b"}, std::nullopt}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

// Both clips are called "a" and share their date and draft time, so the comparison has to be on
// the directory; the id could not tell them apart.
TEST(DraftContinuationTest, AmongEqualsTheFirstListedIsTheOneReturned) {
    const std::vector<SavedCapture> captures{clip("a", 1, 10), SavedCapture{"/elsewhere/a", at(1), "", false, at(10)}};
    EXPECT_EQ(ReviewDraftContinuation::latest(captures, {})->directory, std::filesystem::path("/captures/a"));
}

} // namespace
} // namespace zelvor::testing
