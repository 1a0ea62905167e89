// What a clip row says for every combination of hosted status, running work,
// remembered failure and draft, and how the row is titled.

#include "ZelvorApp/Hosted/ClipPresentation.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using Action = ClipPresentation::Action;
using std::nullopt;

namespace zelvor {
// GoogleTest finds this printer through the namespace of its argument, so it stands in zelvor
// rather than in the unnamed namespace below. It makes a failed comparison readable: kReady prints
// as {"Report ready", openReport, "Open report"} and kPreparing as {"Preparing report", none, no
// button, working}.
inline void PrintTo(const ClipPresentation& p, std::ostream* out) {
    // The numeric value of the action is the index here, so these names have to keep the order of
    // the enumerators. An enumerator added to Action needs an entry too, or the lookup would read
    // past the array or print another action's name.
    constexpr const char* actions[] = {"review", "openReport", "retry", "none"};
    *out << "{\"" << p.label << "\", " << actions[static_cast<int>(p.action)] << ", "
         << (p.actionTitle ? "\"" + *p.actionTitle + "\"" : std::string("no button"))
         << (p.needsAttention ? ", needs attention" : "") << (p.isWorking ? ", working" : "") << "}";
}
} // namespace zelvor

namespace {

// Plain fields (a null status: no hosted report), which GCC 12 copies
// through the parameter table without false warnings.
struct RowInputs {
    // Null and unknown text are different cases: with null the flags alone decide the row, while
    // text that is no known status, such as "archived", still counts as a report.
    const char* status;
    bool isWorking;
    bool hasFailure;
    bool hasDraft;
};

// The name is printed for the parameter and also becomes the test's name, so no two rows may share
// one.
struct RowCase {
    const char* name;
    RowInputs inputs;
    ClipPresentation expected;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class ClipRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(ClipRow, ShowsWhatTheClipsHostedStateCallsFor) {
    const RowInputs& in = GetParam().inputs;
    // The status starts empty and is filled in afterwards only when the pointer is set, because a
    // null pointer cannot be read as text.
    ClipPresentation::Inputs inputs{.status = nullopt, .isWorking = in.isWorking, .hasFailure = in.hasFailure, .hasDraft = in.hasDraft};
    if (in.status) inputs.status = in.status;
    EXPECT_EQ(ClipPresentation::make(inputs), GetParam().expected);
}

// Results shared by several rows. The values stand in the order label, action, button title, needs
// attention, working; an action of none goes with no button title.
const ClipPresentation kPreparing{"Preparing report", Action::none, nullopt, false, true};
const ClipPresentation kReady{"Report ready", Action::openReport, "Open report", false, false};
// Working here describes the report rather than the local task: a queued clip gets this row even
// when isWorking is false in its inputs, just as kReady is not working when isWorking is true.
const ClipPresentation kWriting{"Writing report", Action::openReport, "View progress", false, true};

// The flags in the inner braces are working, failure and draft, in that order. With no status,
// running work wins over a failure; otherwise the failure picks the label and the draft picks the
// button, so {nullptr, false, true, true} gives "Report needs attention" with "Continue draft".
// With queued or generating, a failure counts only while no task runs: {"generating", true, true,
// false} is still being written, while {"generating", false, true, true} is "Status unavailable".
INSTANTIATE_TEST_SUITE_P(
    Table, ClipRow,
    ::testing::Values(
        RowCase{"no report and being submitted is preparing whatever its flags", {nullptr, true, true, true}, kPreparing},
        RowCase{"no report and being submitted without flags is preparing", {nullptr, true, false, false}, kPreparing},
        RowCase{"no report with a failure needs attention and offers the review",
                {nullptr, false, true, false},
                {"Report needs attention", Action::review, "Review clip", true, false}},
        RowCase{"no report with a failure and a draft continues the draft",
                {nullptr, false, true, true},
                {"Report needs attention", Action::review, "Continue draft", true, false}},
        RowCase{"no report is saved on this computer",
                {nullptr, false, false, false},
                {"Saved on this computer", Action::review, "Review clip", false, false}},
        RowCase{"no report with a draft continues the draft",
                {nullptr, false, false, true},
                {"Saved on this computer", Action::review, "Continue draft", false, false}},
        RowCase{"ready never needs attention even with a failure", {"ready", false, true, false}, kReady},
        RowCase{"ready while working is still ready", {"ready", true, false, true}, kReady},
        RowCase{"queued without a failure is being written", {"queued", false, false, false}, kWriting},
        RowCase{"generating with a failure and a running task is being written", {"generating", true, true, false},
                kWriting},
        RowCase{"queued with a failure and no task is unavailable",
                {"queued", false, true, false},
                {"Status unavailable", Action::openReport, "View progress", true, false}},
        RowCase{"generating with a failure and no task is unavailable",
                {"generating", false, true, true},
                {"Status unavailable", Action::openReport, "View progress", true, false}},
        RowCase{"uploading while working is uploading",
                {"uploading", true, true, false},
                {"Uploading", Action::none, nullopt, false, true}},
        RowCase{"failed while working is preparing again", {"failed", true, true, false}, kPreparing},
        RowCase{"an unknown status while working is preparing", {"archived", true, false, false}, kPreparing},
        RowCase{"uploading without work is an unfinished upload",
                {"uploading", false, false, false},
                {"Upload unfinished", Action::retry, "Finish upload", true, false}},
        RowCase{"failed without work offers to try again",
                {"failed", false, false, true},
                {"Report needs attention", Action::retry, "Try again", true, false}},
        RowCase{"an unknown status is checked without attention",
                {"archived", false, false, false},
                {"Check report", Action::openReport, "Open report", false, false}},
        RowCase{"an unknown status with a failure needs attention",
                {"archived", false, true, false},
                {"Check report", Action::openReport, "Open report", true, false}},
        RowCase{"statuses compare exactly", {"Ready", false, false, false},
                {"Check report", Action::openReport, "Open report", false, false}}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

// Builds a clip in which only the name varies. The fixed date matters to the last title case, the
// one that falls back to it.
SavedCapture clip(std::string name) {
    SavedCapture saved;
    saved.directory = "/captures/6f1c2a8e-1111-4222-8333-944455556666";
    saved.date = SavedCapture::Date(std::chrono::seconds(1'798'312'080)); // 2026-12-26 19:08 UTC
    saved.name = std::move(name);
    return saved;
}

struct TitleCase {
    const char* name;
    std::optional<std::string> hostedTitle;
    std::string clipName;
    std::string expected;
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }

class ClipRowTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ClipRowTitle, ReadsAsTheUserSeesIt) {
    // Locale and time zone are given outright, so the expected "26.12.2026, 19:08" does not depend
    // on the settings of the machine that runs the test.
    const ClipDateFormat german("de_DE", "UTC");
    EXPECT_EQ(ClipPresentation::title(GetParam().hostedTitle, clip(GetParam().clipName), german),
              GetParam().expected);
}

// The cases walk down a chain of fallbacks: the title without its marks, the trimmed title as
// written, the trimmed clip name, then the date. A code span holding two spaces has nothing
// visible left once its marks are gone, so the trimmed original is shown, marks included. A title
// of " \n\t " trims to nothing, so "  Clip name  " is used as "Clip name". A clip name of one
// space is as good as none and yields the date.
INSTANTIATE_TEST_SUITE_P(
    Table, ClipRowTitle,
    ::testing::Values(
        TitleCase{"a plain title is trimmed", "  Checkout freezes\n", "name", "Checkout freezes"},
        TitleCase{"emphasised words yield the words alone", "**Checkout** *freezes* _again_", "name",
                  "Checkout freezes again"},
        TitleCase{"strong underscores and struck text lose their marks", "__Save__ fails ~~twice~~", "name",
                  "Save fails twice"},
        TitleCase{"a code span keeps its text as written", "Crash in `parse_*args`", "name", "Crash in parse_*args"},
        TitleCase{"a link keeps its label", "See [the log](https://example.com/log \"Log\")", "name", "See the log"},
        TitleCase{"an image keeps its description", "![Spinner](spin.png) never stops", "name",
                  "Spinner never stops"},
        TitleCase{"an autolink keeps its address", "Fails on <https://example.com>", "name",
                  "Fails on https://example.com"},
        TitleCase{"nested marks are all removed", "**Bold _and_ italic**", "name", "Bold and italic"},
        TitleCase{"escaped marks stay as signs", "\\*not emphasis\\*", "name", "*not emphasis*"},
        TitleCase{"underscores inside words are not emphasis", "snake_case_name breaks", "name",
                  "snake_case_name breaks"},
        TitleCase{"lone stars between spaces are not emphasis", "2 * 3 * 4 is wrong", "name", "2 * 3 * 4 is wrong"},
        TitleCase{"inner white space is kept as written", "Two  spaces", "name", "Two  spaces"},
        TitleCase{"a title that parses to white space gives the trimmed title", " `  ` ", "name", "`  `"},
        TitleCase{"a title that is only white space falls back to the name", " \n\t ", "  Clip name  ", "Clip name"},
        TitleCase{"no title falls back to the name", nullopt, "Clip name", "Clip name"},
        TitleCase{"an empty name falls back to the date", nullopt, " ", "Clip from 26.12.2026, 19:08"}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

} // namespace
