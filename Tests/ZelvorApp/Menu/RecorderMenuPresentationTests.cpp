// What the menu bar item shows for the recorder's state and the hosted
// feedback flags.

#include "ZelvorApp/Menu/RecorderMenuPresentation.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using Symbol = RecorderMenuSymbol;
using std::nullopt;

namespace zelvor {
// Placed in the type's own namespace so that GoogleTest finds it by argument-dependent lookup; a
// failed comparison then shows the icon, the feedback and the label.
inline void PrintTo(const RecorderMenuPresentation& p, std::ostream* out) {
    *out << "{" << p.iconName() << ", " << (p.feedback ? "\"" + *p.feedback + "\"" : std::string("no feedback"))
         << ", \"" << p.accessibilityLabel << "\"}";
}
} // namespace zelvor

namespace {

const RecorderMenuCaptureState kRecording{true, true, CapturePhase::recording, "Rewind running · 42 s"};
const RecorderMenuCaptureState kPaused{false, false, CapturePhase::paused, "Rewind paused"};
const RecorderMenuCaptureState kStarting{false, true, CapturePhase::starting, "Starting rewind…"};
const RecorderMenuCaptureState kRecovering{false, true, CapturePhase::recovering, "Rewind will retry in 15 s"};
// Flag and phase disagree here and in the next constant, which shows what each one decides. The
// symbol follows the flag, so this one is rewinding, while the label follows the phase and so
// repeats the status text.
const RecorderMenuCaptureState kRecordingFlagWhileRecovering{true, true, CapturePhase::recovering,
                                                             "Rewind will retry in 1 s"};
// The reverse case: without the flag the symbol is paused, yet the recording phase still makes the
// label "Rewind running", with the seconds dropped.
const RecorderMenuCaptureState kRecordingPhaseWithoutTheFlag{false, false, CapturePhase::recording,
                                                             "Rewind running · 3 s"};

// The configured flag comes last here so that it can have a default, but first in the struct. All
// five are plain bools, so swapping two of them compiles without complaint and changes what a row
// tests.
RecorderMenuHostedState hosted(bool acknowledged, bool ready, bool failures, bool copied, bool configured = true) {
    return {configured, acknowledged, ready, failures, copied};
}

struct StatusCase {
    const char* name;
    RecorderMenuCaptureState capture;
    RecorderMenuHostedState hosted;
    RecorderMenuPresentation expected;
};

// Lets GoogleTest report a failing row by its name.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class MenuBarStatus : public ::testing::TestWithParam<StatusCase> {};

// The flags are first reduced to a single feedback value, and only that value reaches make. A
// wrong word therefore points to feedback(), and a wrong symbol or label more likely to make.
TEST_P(MenuBarStatus, ShowsTheRecorderAndTheHostedFeedback) {
    EXPECT_EQ(RecorderMenuPresentation::make(GetParam().capture, GetParam().hosted.feedback()), GetParam().expected);
}

// The rows fix the order of the feedback: failures first, then a copied link, a save and a ready
// report. For example, hosted(true, true, false, true) has a save, a report and a link, and shows
// "Link copied". Failures change the symbol whether recording or paused, but the confirmed symbol
// appears only while recording: a ready report leaves paused as paused and recovering as resuming,
// and only adds its words to the label.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuBarStatus,
    ::testing::Values(
        StatusCase{"recording without feedback rewinds", kRecording, hosted(false, false, false, false),
                   {Symbol::rewinding, nullopt, "Rewind running"}},
        StatusCase{"recording after a save confirms it", kRecording, hosted(true, false, false, false),
                   {Symbol::confirmed, "Saved", "Saved. Rewind running"}},
        StatusCase{"a copied link wins over a save", kRecording, hosted(true, true, false, true),
                   {Symbol::confirmed, "Link copied", "Link copied. Rewind running"}},
        StatusCase{"a save wins over a ready report", kRecording, hosted(true, true, false, false),
                   {Symbol::confirmed, "Saved", "Saved. Rewind running"}},
        StatusCase{"failures win over a copied link while recording", kRecording, hosted(false, false, true, true),
                   {Symbol::needsAttention, "Needs attention", "Needs attention. Rewind running"}},
        StatusCase{"failures win over a copied link while paused", kPaused, hosted(false, true, true, true),
                   {Symbol::needsAttention, "Needs attention", "Needs attention. Rewind paused"}},
        StatusCase{"starting without feedback waits to resume", kStarting, hosted(false, false, false, false),
                   {Symbol::resuming, nullopt, "Starting rewind…"}},
        StatusCase{"recovering with a ready report waits to resume", kRecovering, hosted(false, true, false, false),
                   {Symbol::resuming, "Report ready", "Report ready. Rewind will retry in 15 s"}},
        StatusCase{"paused with a ready report", kPaused, hosted(false, true, false, false),
                   {Symbol::paused, "Report ready", "Report ready. Rewind paused"}},
        StatusCase{"paused without feedback", kPaused, hosted(false, false, false, false),
                   {Symbol::paused, nullopt, "Rewind paused"}},
        StatusCase{"no hosted service ignores every flag while recording", kRecording,
                   hosted(true, true, true, true, false), {Symbol::rewinding, nullopt, "Rewind running"}},
        StatusCase{"no hosted service ignores every flag while paused", kPaused,
                   hosted(true, true, true, true, false), {Symbol::paused, nullopt, "Rewind paused"}},
        StatusCase{"recording flag without the recording phase reads the status", kRecordingFlagWhileRecovering,
                   hosted(false, false, false, false), {Symbol::rewinding, nullopt, "Rewind will retry in 1 s"}},
        StatusCase{"recording phase without the recording flag says running", kRecordingPhaseWithoutTheFlag,
                   hosted(false, false, false, false), {Symbol::paused, nullopt, "Rewind running"}}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

// The names are written out in full because they do not all follow the enumerators:
// needsAttention, for instance, ends in "attention".
TEST(MenuBarSymbols, AreNamedInOurOwnIconSet) {
    EXPECT_EQ(iconName(Symbol::needsAttention), "zelvornic-status-attention");
    EXPECT_EQ(iconName(Symbol::confirmed), "zelvornic-status-confirmed");
    EXPECT_EQ(iconName(Symbol::rewinding), "zelvornic-status-rewinding");
    EXPECT_EQ(iconName(Symbol::resuming), "zelvornic-status-resuming");
    EXPECT_EQ(iconName(Symbol::paused), "zelvornic-status-paused");
}

} // namespace
