// What the review panel shows: the title, the labels and enabled states, the
// message rows in their order and the footer, computed from one review and
// the application state.

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorApp/Review/CaptureReviewStatus.hpp"
#include "ZelvorReportInput/ReportInputTestSupport.hpp"
#include "Support/CaseNames.hpp"

#include <functional>
#include <ostream>
#include <string>

namespace zelvor::testing {
namespace {

using Status = CaptureReviewStatus;
using Inputs = CaptureReviewStatus::Inputs;
using std::nullopt;

// A saved 30-second clip, loaded with its player, the whole clip selected,
// a note typed, no hosted service, local processing.
Inputs ready() {
    // The baseline most cases start from, changing only the fields they are about. Inputs are
    // plain values that do not follow one another, so a case that makes the note too long, for
    // example, has to clear canSubmit itself.
    Inputs in;
    in.clipSaved = true;
    in.captureID = "0f0e0d0c-0000-4000-8000-000000000001";
    in.loading = false;
    in.hasPlayer = true;
    in.canSubmit = true;
    in.canEditDraft = true;
    // Above zero, so the placeholder is hidden, and far below the length limit.
    in.contextUnits = 12;
    in.duration = 30;
    // Start at zero and end at the duration mean the whole clip is selected, so there is no full
    // clip to go back to.
    in.start = 0;
    in.end = 30;
    in.selectionLabel = "30-second clip";
    in.processingMode = ProcessingMode::local;
    return in;
}
// Signed out is simply a configured service with hostedSignedIn left at its default; the hosted
// cases build on this.
Inputs signedOut() {
    Inputs in = ready();
    in.hostedConfigured = true;
    return in;
}

// One row of the table: the inputs to compute from, and a function with the assertions for that
// row, so a case checks only the fields it is about. The name is a sentence that is later turned
// into a test name.
struct StatusCase {
    const char* name;
    Inputs inputs;
    std::function<void(const Status&)> check;
};
// Prints the sentence on failure; the inputs and the function would not print usefully.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

// Takes the inputs by value and returns the changed copy, so a table row can be written as one
// expression and the baseline stays as it was.
Inputs with(Inputs in, const std::function<void(Inputs&)>& change) {
    change(in);
    return in;
}

class ReviewPanelStatus : public ::testing::TestWithParam<StatusCase> {};

// The status is computed from the inputs alone, so the table needs no review, clip or queue.
TEST_P(ReviewPanelStatus, Shows) { GetParam().check(Status::of(GetParam().inputs)); }

const StatusCase kCases[] = {
    {"a clip still being saved reads Saving your clip and offers Save for later with no preview",
     with(Inputs{}, [](Inputs&) {}),
     [](const Status& s) {
         // Default inputs stand for a clip still being saved: loading is on and nothing is saved
         // yet. Trimming, preview and the main button are therefore off, while the panel can
         // already be dismissed for later.
         EXPECT_EQ(s.title, "Saving your clip…");
         EXPECT_FALSE(s.clipSaved);
         EXPECT_EQ(s.dismissLabel, "Save for later");
         EXPECT_EQ(s.closeHelp, "Save for later (Esc)");
         EXPECT_EQ(s.closeAccessibleName, "Save for later");
         EXPECT_TRUE(s.thumbnailBusy);
         EXPECT_FALSE(s.canPreview);
         EXPECT_FALSE(s.trimEnabled);
         EXPECT_FALSE(s.canFocusTrim);
         EXPECT_FALSE(s.primaryEnabled);
     }},
    {"a clip that could not be saved reads Clip couldn t be saved and offers Close",
     with(Inputs{}, [](Inputs& in) {
         // Both changes matter: loading has ended, and an error is there with no saved clip.
         // Together they turn the title from saving to failed.
         in.loading = false;
         in.error = "The clip could not be saved.";
     }),
     [](const Status& s) {
         EXPECT_EQ(s.title, "Clip couldn’t be saved");
         // With no saved clip there is nothing to come back to, so the label is not Save for
         // later.
         EXPECT_EQ(s.dismissLabel, "Close");
         EXPECT_EQ(s.error, "The clip could not be saved.");
         EXPECT_FALSE(s.thumbnailBusy) << "nothing is being saved or loaded any more";
     }},
    {"a saved clip reads Clip saved on this computer and can be previewed",
     ready(),
     [](const Status& s) {
         EXPECT_EQ(s.title, "Clip saved on this computer");
         EXPECT_TRUE(s.clipSaved);
         EXPECT_EQ(s.dismissLabel, "Save for later");
         EXPECT_FALSE(s.thumbnailBusy);
         EXPECT_TRUE(s.canPreview);
         EXPECT_TRUE(s.canFocusTrim);
         EXPECT_TRUE(s.trimEnabled);
         EXPECT_TRUE(s.primaryEnabled);
         EXPECT_EQ(s.primaryTitle, "Create report");
         EXPECT_EQ(s.primaryHelp,
                   "Create report and keep working (Return). Create and open the report with Ctrl+Return.");
         // Minutes, seconds padded to two digits and one decimal, so 30 becomes 0:30.0.
         EXPECT_EQ(s.selectionTimes, "0:00.0–0:30.0");
         EXPECT_FALSE(s.canUseFullClip);
         // Each of these is an optional row; the condition is true as soon as one is present, so
         // this one line checks that the panel shows no message at all.
         EXPECT_FALSE(s.notice || s.error || s.draft || s.submission || s.signIn);
     }},
    {"local processing explains the report is created on this computer",
     ready(),
     [](const Status& s) {
         EXPECT_EQ(s.submissionDescription, "Creates a report on this computer while you keep working.");
     }},
    {"cloud processing explains the clip is uploaded and the report saved here",
     with(ready(), [](Inputs& in) { in.processingMode = ProcessingMode::cloud; }),
     [](const Status& s) {
         // No hosted service is configured here, so the sentence comes from the processing mode
         // alone.
         EXPECT_EQ(s.submissionDescription,
                   "Uploads this clip and note, then saves the report on this computer. You can keep working.");
     }},
    {"a build without a report engine says it makes none and why Create report cannot run",
     with(ready(), [](Inputs& in) { in.makesReports = false; }),
     [](const Status& s) {
         EXPECT_EQ(s.submissionDescription, "This build makes no reports. Your clip stays on this computer.");
         EXPECT_EQ(s.primaryTitle, "Create report");
         // canSubmit is still true in the inputs, so it is the missing engine that disables the
         // button.
         EXPECT_FALSE(s.primaryEnabled);
         EXPECT_EQ(s.primaryHelp, "This build has no report engine, so it cannot write reports.");
         // Stops the case before the next line reads an empty optional.
         ASSERT_TRUE(s.noteHint);
         EXPECT_EQ(s.noteHint->text, "Shift-Return for a new line · Tab to trim") << "Return creates nothing";
     }},
    {"a signed in hosted service explains the upload and creates the report",
     with(signedOut(), [](Inputs& in) { in.hostedSignedIn = true; }),
     [](const Status& s) {
         // The hosted sentence wins although the processing mode is still local: a configured
         // service decides the wording first.
         EXPECT_EQ(s.submissionDescription,
                   "Uploads this clip and note. Keep working; find your report in the tray.");
         EXPECT_EQ(s.primaryTitle, "Create report");
         EXPECT_EQ(s.signIn, nullopt);
     }},
    {"a signed out hosted service asks to connect and sign in with the prompt alone",
     signedOut(),
     [](const Status& s) {
         EXPECT_EQ(s.submissionDescription, "Connect your account. Your clip stays on this computer.");
         // The main button becomes the way to sign in, and its help and the note's hint change
         // with it, so the three must stay in step.
         EXPECT_EQ(s.primaryTitle, "Sign in & continue");
         EXPECT_EQ(s.primaryHelp, "Sign in (Return). Your clip stays on this computer.");
         ASSERT_TRUE(s.signIn);
         EXPECT_EQ(s.signIn->prompt, "Sign in to create your report. Your clip stays here until you submit.");
         // The prompt appears without an error or a code, which are separate optional parts of the
         // row.
         EXPECT_EQ(s.signIn->error, nullopt);
         EXPECT_EQ(s.signIn->pairing, nullopt);
         ASSERT_TRUE(s.noteHint);
         EXPECT_EQ(s.noteHint->text, "Return to sign in\nShift-Return for a new line · Tab to trim");
     }},
    {"a pending sign in checks the connection",
     with(signedOut(), [](Inputs& in) { in.hostedSessionPending = true; }),
     [](const Status& s) {
         // A pending session changes the button, its help and the first line of the hint; the
         // hint's second line stays the same.
         EXPECT_EQ(s.primaryTitle, "Check connection");
         EXPECT_EQ(s.primaryHelp, "Check connection (Return). Your clip stays on this computer.");
         EXPECT_EQ(s.noteHint->text, "Return to check connection\nShift-Return for a new line · Tab to trim");
     }},
    {"an offline session reconnects and offline wins over pending",
     with(signedOut(),
          [](Inputs& in) {
              // Both flags are set to fix which one is looked at first: the label must be the
              // offline one.
              in.hostedSessionPending = true;
              in.hostedSessionOffline = true;
          }),
     [](const Status& s) { EXPECT_EQ(s.primaryTitle, "Reconnect & continue"); }},
    {"the sign in row shows the hosted error and the pairing code once there is one",
     with(signedOut(),
          [](Inputs& in) {
              in.hostedError = "The service could not be reached.";
              in.hostedPairingCode = "WXYZ-1234";
          }),
     [](const Status& s) {
         ASSERT_TRUE(s.signIn);
         EXPECT_EQ(s.signIn->error, "The service could not be reached.");
         // The code is set into a full sentence, so the panel does not have to add words around
         // it.
         EXPECT_EQ(s.signIn->pairing, "Enter WXYZ-1234 in your browser to sign in.");
     }},
    {"without a hosted service the sign in row never shows whatever the hosted fields hold",
     with(ready(),
          [](Inputs& in) {
              // Fills in hosted values as if left from an earlier session. hostedConfigured is
              // false, so none of them may reach the sign-in row or the main button.
              in.hostedError = "Stale error";
              in.hostedPairingCode = "WXYZ-1234";
              in.hostedSessionPending = true;
          }),
     [](const Status& s) {
         EXPECT_EQ(s.signIn, nullopt);
         EXPECT_EQ(s.primaryTitle, "Create report");
     }},
    {"a note of exactly 2000 units keeps the keyboard hint",
     with(ready(), [](Inputs& in) { in.contextUnits = 2000; }),
     [](const Status& s) {
         // The boundary itself: 2000 units still give the ordinary hint, with the warning flag
         // false.
         EXPECT_EQ(s.noteHint,
                   (Status::Hint{"Return to create · Ctrl+Return to create and open\nShift-Return for a new line · "
                                 "Tab to trim",
                                 false}));
     }},
    {"one unit more turns the hint into the red length warning",
     with(ready(),
          [](Inputs& in) {
              // One past the boundary switches the hint. canSubmit is cleared by hand to match,
              // since nothing in the inputs derives it from the count.
              in.contextUnits = 2001;
              in.canSubmit = false;
          }),
     [](const Status& s) {
         EXPECT_EQ(s.noteHint, (Status::Hint{"Keep your note under 2,000 characters.", true}));
         EXPECT_FALSE(s.primaryEnabled);
     }},
    {"full keyboard access drops Tab to trim",
     with(ready(), [](Inputs& in) { in.fullKeyboardAccess = true; }),
     [](const Status& s) {
         // Only the trim part of the second line goes; the line about a new line stays.
         EXPECT_EQ(s.noteHint->text, "Return to create · Ctrl+Return to create and open\nShift-Return for a new line");
     }},
    {"without a player the hint never offers Tab to trim",
     with(ready(), [](Inputs& in) { in.hasPlayer = false; }),
     [](const Status& s) {
         // The same text as with full keyboard access, but for another reason: there is no player
         // to trim with, so preview and trim focus are off as well.
         EXPECT_EQ(s.noteHint->text, "Return to create · Ctrl+Return to create and open\nShift-Return for a new line");
         EXPECT_FALSE(s.canPreview);
         EXPECT_FALSE(s.canFocusTrim);
     }},
    {"an empty note shows the placeholder and a typed one hides it",
     with(ready(), [](Inputs& in) { in.contextUnits = 0; }),
     [](const Status& s) {
         EXPECT_TRUE(s.showsPlaceholder);
         // The baseline has 12 units typed, which gives the opposite result to compare with.
         EXPECT_FALSE(Status::of(ready()).showsPlaceholder);
     }},
    {"a trimmed selection can go back to the full clip",
     with(ready(),
          [](Inputs& in) {
              // The selection no longer matches 0 to 30, which is enough to offer the full clip.
              // The times come out as 0:02.5 and 0:12.0, so a whole number of seconds keeps its
              // decimal.
              in.start = 2.5;
              in.end = 12;
          }),
     [](const Status& s) {
         EXPECT_TRUE(s.canUseFullClip);
         EXPECT_EQ(s.selectionTimes, "0:02.5–0:12.0");
     }},
    {"playing offers Pause and stopped offers Play selection",
     with(ready(), [](Inputs& in) { in.playing = true; }),
     [](const Status& s) {
         EXPECT_EQ(s.playbackTitle, "Pause");
         EXPECT_EQ(Status::of(ready()).playbackTitle, "Play selection");
     }},
    {"while submitting the footer shows progress the close button hides and nothing can be trimmed",
     with(ready(),
          [](Inputs& in) {
              in.submitting = true;
              in.canSubmit = false;
              in.canEditDraft = false;
              // Moves the start so that the selection is not the whole clip. Without this,
              // canUseFullClip would be false anyway and the check below would prove nothing about
              // submitting.
              in.start = 1;
              in.progress = "Preparing selected video…";
          }),
     [](const Status& s) {
         // The description gives way to the progress sentence, so the footer does not show both.
         EXPECT_EQ(s.submissionDescription, nullopt);
         EXPECT_EQ(s.progress, "Preparing selected video…");
         EXPECT_EQ(s.dismissLabel, "Hide");
         EXPECT_EQ(s.closeHelp, "Hide while your report is created (Esc)");
         EXPECT_EQ(s.closeAccessibleName, "Hide window");
         EXPECT_FALSE(s.trimEnabled);
         EXPECT_FALSE(s.canUseFullClip);
         EXPECT_FALSE(s.noteEditable);
         EXPECT_FALSE(s.primaryEnabled);
         EXPECT_EQ(s.noteHint, nullopt);
         EXPECT_EQ(s.submission, nullopt) << "the footer shows where the submission stands";
     }},
    {"a submitted report offers Done and Open report and shows the clip s hosted job",
     with(ready(),
          [](Inputs& in) {
              in.submitted = true;
              // Submitting is closed, yet the main button stays enabled below, because its action
              // is now to open the report.
              in.canSubmit = false;
              in.hostedJob = "Writing your report…";
          }),
     [](const Status& s) {
         EXPECT_EQ(s.dismissLabel, "Done");
         EXPECT_EQ(s.primaryAction, Status::PrimaryAction::openReport);
         EXPECT_EQ(s.primaryTitle, "Open report ↗");
         EXPECT_TRUE(s.primaryEnabled) << "never disabled";
         EXPECT_EQ(s.submissionDescription, "You can keep working. Your report is available from the tray.");
         // The hosted job's own sentence is used as it is; false means that the row offers no edit
         // button.
         EXPECT_EQ(s.submission, (Status::SubmissionRow{"Writing your report…", false}));
     }},
    {"a submitted report without a hosted job reads Creating your report",
     with(ready(),
          [](Inputs& in) {
              // Prepared and revisable are set as well, to show that a submitted report takes
              // precedence. With no hosted job to quote, a general sentence stands in.
              in.submitted = true;
              in.prepared = true;
              in.canRevisePrepared = true;
          }),
     [](const Status& s) {
         EXPECT_EQ(s.submission, (Status::SubmissionRow{"Creating your report…", false}))
             << "the report replaces the prepared selection's message";
     }},
    {"a prepared selection that can be revised offers Edit clip and note",
     with(ready(),
          [](Inputs& in) {
              in.prepared = true;
              in.canRevisePrepared = true;
          }),
     [](const Status& s) {
         // The final true is what offers the edit button, and it follows canRevisePrepared.
         EXPECT_EQ(s.submission,
                   (Status::SubmissionRow{"Your clip has not been submitted. You can shorten it or change your note "
                                          "before trying again.",
                                          true}));
         // canEditDraft and the player are unchanged from the baseline, so it is the prepared
         // selection that locks trimming here.
         EXPECT_FALSE(s.trimEnabled);
         EXPECT_FALSE(s.canFocusTrim);
         EXPECT_FALSE(s.canUseFullClip);
         EXPECT_EQ(s.noteHint, nullopt);
     }},
    {"a prepared selection that can no longer be revised is ready to retry without the button",
     with(ready(), [](Inputs& in) { in.prepared = true; }),
     [](const Status& s) {
         // canRevisePrepared keeps its default, so the row changes its sentence and drops the
         // button.
         EXPECT_EQ(s.submission, (Status::SubmissionRow{
                                     "Your clip is ready to retry. The original is still saved on this computer.",
                                     false}));
     }},
    {"a prepared selection being submitted shows no submission row",
     with(ready(),
          [](Inputs& in) {
              // The same inputs as the revisable case plus submitting, which is what removes the
              // row.
              in.prepared = true;
              in.canRevisePrepared = true;
              in.submitting = true;
          }),
     [](const Status& s) { EXPECT_EQ(s.submission, nullopt); }},
    {"a draft save failure replaces the draft label",
     with(ready(),
          [](Inputs& in) {
              // A label and an error are both present. The error takes the row, and true marks it
              // as a failure, not information.
              in.draftSaveLabel = "Saving note and trim…";
              in.draftSaveError = "Your latest note and trim could not be saved.";
          }),
     [](const Status& s) {
         EXPECT_EQ(s.draft, (Status::DraftRow{"Your latest note and trim could not be saved.", true}));
     }},
    {"a saved draft shows its label as information",
     with(ready(), [](Inputs& in) { in.draftSaveLabel = "Note and trim saved on this computer"; }),
     [](const Status& s) {
         EXPECT_EQ(s.draft, (Status::DraftRow{"Note and trim saved on this computer", false}));
     }},
    {"every row shows together in its place when all have something to say",
     with(signedOut(),
          [](Inputs& in) {
              // Each row has its own source, so filling them all shows that none pushes another
              // out. The sign-in row comes from the signed-out baseline, and the submission row
              // from the prepared selection.
              in.notice = "Adjust your clip or note, then create your report.";
              in.error = "Could not keep your context: disk full";
              in.draftSaveLabel = "Saving note and trim…";
              in.prepared = true;
              in.canRevisePrepared = true;
          }),
     [](const Status& s) {
         EXPECT_EQ(s.notice, "Adjust your clip or note, then create your report.");
         EXPECT_EQ(s.error, "Could not keep your context: disk full");
         EXPECT_TRUE(s.draft);
         EXPECT_TRUE(s.submission);
         EXPECT_TRUE(s.signIn);
     }},
};

// GoogleTest accepts only letters, digits and underscores in these names, so each sentence is
// converted, with 90 as the length limit. The results must stay distinct, because duplicate names
// are rejected.
INSTANTIATE_TEST_SUITE_P(Table, ReviewPanelStatus, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return test::identifierFrom(info.param.name, 90); });

// Read off a real review of a real clip and the real application state.
class ReviewPanelStatusReading : public AppStateFixture {};

TEST_F(ReviewPanelStatusReading, ReadsTheReviewAndTheClipsHostedJobFromTheState) {
    AppState& state = makeState();
    // The folder has to exist before the capture is made inside it.
    std::filesystem::create_directories(captureRoot);
    FixtureClip clip;
    // Three seconds at ten pictures a second, ending at 3.0 s.
    clip.times = steadyTimes(3.0, 10);
    clip.end = 3.0;
    const CaptureDirectory capture = makeCapture(captureRoot, clip);
    const auto review = state.makeReview();

    // Read before anything is loaded: a new review already reports loading with no saved clip,
    // which gives the same title as the table's first case.
    Inputs in = Inputs::read(*review, state);
    EXPECT_TRUE(in.loading);
    EXPECT_FALSE(in.clipSaved);
    EXPECT_EQ(Status::of(in).title, "Saving your clip…");

    review->load(SavedCapture{capture.directory, wallClock, "A clip", false, {}}, false);
    queue.runUntilIdle();
    review->setContext("Clicking Invite does nothing.");
    review->setStart(0.5);
    // Jobs are kept by capture ID, so this entry reaches the inputs only if the loaded clip's own
    // ID is used for the lookup.
    state.hosted().hostedJobs = std::map<std::string, std::string>{{capture.captureId, "Uploading…"}};
    state.setProcessingMode(ProcessingMode::local);

    in = Inputs::read(*review, state, true);
    EXPECT_TRUE(in.clipSaved);
    EXPECT_EQ(in.captureID, capture.captureId);
    EXPECT_FALSE(in.loading);
    EXPECT_TRUE(in.hasPlayer);
    EXPECT_TRUE(in.canSubmit);
    // The sentence typed above has 29 characters, spaces and full stop included, and all are plain
    // ASCII.
    EXPECT_EQ(in.contextUnits, 29);
    EXPECT_DOUBLE_EQ(in.start, 0.5);
    // The tolerance is half the length of one picture, so the end may differ slightly from 3.0 s
    // but not by a whole picture.
    EXPECT_NEAR(in.end, 3.0, 0.05);
    EXPECT_EQ(in.hostedJob, "Uploading…");
    // A job is listed, but that does not make the service configured.
    EXPECT_FALSE(in.hostedConfigured);
    EXPECT_FALSE(in.makesReports) << "neither a hosted service nor a report engine";
    EXPECT_EQ(in.processingMode, ProcessingMode::local);
    // Comes from the third argument of the second read, not from the review or the state.
    EXPECT_TRUE(in.fullKeyboardAccess);
    // Compared with the review's own text instead of a literal, so rewording the label does not
    // break this test; it checks only that the value is passed on.
    EXPECT_EQ(in.selectionLabel, review->selectionLabel());
    EXPECT_EQ(in.draftSaveLabel, review->draftSaveLabel());
    // Disposed by hand while the state and the queue it worked with still exist.
    review->dispose();
}

} // namespace
} // namespace zelvor::testing
