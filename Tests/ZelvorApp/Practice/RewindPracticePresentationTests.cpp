// What the practice window shows for each situation of the guide, the
// recorder, the shortcut and the login item.

#include "ZelvorApp/Practice/RewindPracticePresentation.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

using namespace zelvor;
using P = RewindPracticePresentation;
using Phase = RewindPractice::Phase;
using std::nullopt;

namespace {

// Fills a RewindPracticeSituation, turns it into a presentation with P::make and compares the
// resulting fields with a table row. Steps one and two start from trying(), which gives a guide in
// its trying phase with a working shortcut and applies a row's change last, so the change wins;
// the header, footer and review tests build a plain situation instead. An empty change leaves the
// base as it is. The login line is checked on its own, since it depends on the status alone.
RewindPracticeSituation trying(const std::function<void(RewindPracticeSituation&)>& change = {}) {
    RewindPracticeSituation s;
    s.phase = Phase::trying;
    s.shortcutInForce = true;
    s.shortcutName = "Ctrl+Alt+Super+F";
    // A row written with {} carries an empty function, and calling that would throw
    // bad_function_call.
    if (change) change(s);
    return s;
}

// --- step 1

struct StepOneCase {
    const char* name;
    std::function<void(RewindPracticeSituation&)> change;
    bool pickerEnabled;
    bool showsStarting;
    bool showsActionRow;
    const char* actionTitle;
    std::optional<std::string> note;
};

void PrintTo(const StepOneCase& c, std::ostream* out) { *out << c.name; }

class PracticeStepOne : public ::testing::TestWithParam<StepOneCase> {};

TEST_P(PracticeStepOne, ShowsThePickerAndWhatStartsRecording) {
    const StepOneCase& c = GetParam();
    const P p = P::make(trying(c.change));
    // The rows vary the recorder and leave the phase at trying, so the setup content must stay in
    // view for each of them.
    EXPECT_EQ(p.content, P::Content::setup);
    EXPECT_EQ(p.pickerEnabled, c.pickerEnabled);
    EXPECT_EQ(p.showsStarting, c.showsStarting);
    EXPECT_EQ(p.showsActionRow, c.showsActionRow);
    EXPECT_EQ(p.actionTitle, c.actionTitle);
    EXPECT_EQ(p.setupNote, c.note);
}

// The base situation asks for no recording, which is what offers Enable rewind. The later rows
// show what outranks what: a start under way hides the button and locks the picker, and a start
// that failed brings the button back under another title.
INSTANTIATE_TEST_SUITE_P(
    Table, PracticeStepOne,
    ::testing::Values(
        StepOneCase{"paused offers Enable rewind with the memory note", {}, true, false, true, P::kEnableRewind,
                    P::kMemoryNote},
        StepOneCase{"a pending start shows the starting line and disables the picker",
                    [](auto& s) { s.startRequested = true; }, false, true, false, "", nullopt},
        StepOneCase{"a starting recorder shows the starting line and disables the picker",
                    [](auto& s) {
                        s.desiredRecording = true;
                        s.recorderStarting = true;
                    },
                    false, true, false, "", nullopt},
        StepOneCase{"recording shows only the title and the picker", [](auto& s) { s.desiredRecording = true; }, true,
                    false, false, "", nullopt},
        StepOneCase{"a failed start offers Try again without a note",
                    [](auto& s) {
                        // desiredRecording stays true after a failed start, so canRetryRecording
                        // has to win over it; otherwise this would look like the recording row,
                        // with no button.
                        s.desiredRecording = true;
                        s.canRetryRecording = true;
                    },
                    true, false, true, P::kTryAgain, nullopt},
        StepOneCase{"an unreachable display offers Try again and says the display is not answering",
                    [](auto& s) {
                        s.desiredRecording = true;
                        s.canRetryRecording = true;
                        // The one flag added to the failed start: the button stays the same and
                        // just the note appears.
                        s.needsScreenAccess = true;
                    },
                    true, false, true, P::kTryAgain, P::kDisplayNote}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

// --- step 2

struct StepTwoCase {
    const char* name;
    std::function<void(RewindPracticeSituation&)> change;
    // nullopt means no box; the prompt then asks to choose a shortcut instead of pressing it.
    std::optional<std::string> shortcutBox;
    const char* prompt;
    std::optional<std::string> changeTitle;
    bool showsRecorder;
};

void PrintTo(const StepTwoCase& c, std::ostream* out) { *out << c.name; }

class PracticeStepTwo : public ::testing::TestWithParam<StepTwoCase> {};

TEST_P(PracticeStepTwo, ShowsTheShortcutOrTheRecorder) {
    const StepTwoCase& c = GetParam();
    const P p = P::make(trying(c.change));
    EXPECT_EQ(p.shortcutBox, c.shortcutBox);
    EXPECT_EQ(p.shortcutPrompt, c.prompt);
    EXPECT_EQ(p.changeTitle, c.changeTitle);
    EXPECT_EQ(p.showsShortcutRecorder, c.showsRecorder);
}

// While the shortcut works, changingShortcut switches the recorder on and renames the button, and
// the box stays. Once it does not work, the recorder is shown even with changingShortcut false,
// and there is no shortcut to keep, so no button either.
INSTANTIATE_TEST_SUITE_P(
    Table, PracticeStepTwo,
    ::testing::Values(
        StepTwoCase{"a working shortcut shows its box and Change", {}, "Ctrl+Alt+Super+F", P::kPressShortcut,
                    P::kChange, false},
        StepTwoCase{"changing it shows the recorder and Keep shortcut", [](auto& s) { s.changingShortcut = true; },
                    "Ctrl+Alt+Super+F", P::kPressShortcut, P::kKeepShortcut, true},
        StepTwoCase{"no working shortcut falls back to the recorder without Change",
                    [](auto& s) {
                        s.shortcutInForce = false;
                        s.shortcutName.clear();
                    },
                    nullopt, P::kChooseShortcut, nullopt, true},
        StepTwoCase{"a broken registration shows the recorder even after Keep shortcut",
                    [](auto& s) {
                        // The name is left in place here, unlike in the row before, so it is
                        // shortcutInForce and not an empty name that hides the box.
                        s.shortcutInForce = false;
                        s.changingShortcut = false;
                    },
                    nullopt, P::kChooseShortcut, nullopt, true}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

TEST(PracticeStepTwoLines, TheShortcutBoxIsNamedForAccessibilityAndTheCaptionCountsTheLookback) {
    EXPECT_EQ(P::make(trying()).shortcutAccessibleName, "Capture shortcut: Ctrl+Alt+Super+F");
    // The base leaves lookback at its default, which the last expectation shows to be 30; 60
    // proves that the number is taken from the situation.
    EXPECT_EQ(P::make(trying([](auto& s) { s.lookback = 60; })).lookbackCaption,
              "Saves the last 60 seconds, or as much as is available. Your test clip stays on this computer.");
    EXPECT_EQ(P::make(trying()).lookbackCaption,
              "Saves the last 30 seconds, or as much as is available. Your test clip stays on this computer.");
}

TEST(PracticeStepTwoLines, SavingIsOfferedOnlyWhenTheStateCanCaptureAndAFailureIsShown) {
    EXPECT_FALSE(P::make(trying()).saveEnabled);
    EXPECT_TRUE(P::make(trying([](auto& s) { s.canCapture = true; })).saveEnabled);
    EXPECT_EQ(P::make(trying([](auto& s) { s.error = "The disk is full."; })).error, "The disk is full.");
}

// --- header, content and footer by phase

struct PhaseCase {
    const char* name;
    Phase phase;
    bool hasCapture;
    bool offersLogin;
    const char* title;
    const char* subtitle;
    P::Content content;
    bool showsPreview;
    bool showsLoginOffer;
    // Whether the footer has the review button at all; whether it can be pressed is a separate
    // field, tested in PracticeFooter.
    bool footerOffersReview;
    const char* closeTitle;
};

void PrintTo(const PhaseCase& c, std::ostream* out) { *out << c.name; }

class PracticePhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(PracticePhase, ShowsTheHeaderContentAndFooterOfThePhase) {
    const PhaseCase& c = GetParam();
    // Just the fields of the row are set and the rest keep their defaults, so the header, content
    // and footer are shown to need no more than the phase, the clip and the offer.
    RewindPracticeSituation s;
    s.phase = c.phase;
    s.hasCapture = c.hasCapture;
    s.offersLaunchAtLogin = c.offersLogin;
    const P p = P::make(s);
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(p.subtitle, c.subtitle);
    EXPECT_EQ(p.content, c.content);
    EXPECT_EQ(p.showsPreview, c.showsPreview);
    EXPECT_EQ(p.showsLoginOffer, c.showsLoginOffer);
    EXPECT_EQ(p.footerOffersReview, c.footerOffersReview);
    EXPECT_EQ(p.closeTitle, c.closeTitle);
}

// The saved rows vary the clip and the offer on their own: the preview follows hasCapture, the
// login offer follows offersLaunchAtLogin, and the footer keeps Review clip in all three, even
// without a clip. The way out is Skip for now until the save starts, Close guide while it runs and
// Done afterwards.
INSTANTIATE_TEST_SUITE_P(
    Table, PracticePhase,
    ::testing::Values(
        PhaseCase{"inactive shows nothing and Skip for now", Phase::inactive, false, false, P::kWindowTitle,
                  P::kSubtitle, P::Content::none, false, false, false, P::kSkipForNow},
        PhaseCase{"trying shows the setup and Skip for now", Phase::trying, false, false, P::kWindowTitle,
                  P::kSubtitle, P::Content::setup, false, false, false, P::kSkipForNow},
        PhaseCase{"saving shows the progress and Close guide", Phase::saving, false, false, P::kWindowTitle,
                  P::kSubtitle, P::Content::saving, false, false, false, P::kCloseGuide},
        PhaseCase{"saved with a clip and the offer shows both and Done", Phase::saved, true, true, P::kSavedTitle,
                  P::kSavedSubtitle, P::Content::saved, true, true, true, P::kDone},
        PhaseCase{"saved on a later run shows the clip without the offer", Phase::saved, true, false,
                  P::kSavedTitle, P::kSavedSubtitle, P::Content::saved, true, false, true, P::kDone},
        PhaseCase{"saved without a clip shows only the offer", Phase::saved, false, true, P::kSavedTitle,
                  P::kSavedSubtitle, P::Content::saved, false, true, true, P::kDone}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

TEST(PracticeFooter, ReviewClipFollowsWhetherTheStateCanStartTheReview) {
    RewindPracticeSituation s;
    s.phase = Phase::saved;
    s.hasCapture = true;
    // Having a clip does not enable the review; canStartRewindPractice decides that.
    EXPECT_FALSE(P::make(s).reviewEnabled);
    s.canStartRewindPractice = true;
    EXPECT_TRUE(P::make(s).reviewEnabled);
}

// --- the login offer's status line

struct LoginCase {
    LoginItemStatus status;
    const char* line;
};

// The expected line serves as the name of the case, both here and in the test's identifier, so two
// statuses with the same line would clash.
void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.line; }

class PracticeLoginLine : public ::testing::TestWithParam<LoginCase> {};

TEST_P(PracticeLoginLine, SaysWhatTheLoginItemDoes) {
    EXPECT_EQ(P::loginStatusLine(GetParam().status), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PracticeLoginLine,
    ::testing::Values(LoginCase{LoginItemStatus::notRegistered, "Does not open at login."},
                      LoginCase{LoginItemStatus::enabled, "Opens automatically when you log in."},
                      LoginCase{LoginItemStatus::requiresApproval,
                                "Allow Zelvornic in Login Items in system settings."},
                      LoginCase{LoginItemStatus::notFound, "The system could not find this app as a login item."}),
    [](const auto& info) { return test::identifierFrom(info.param.line, 80); });

} // namespace
