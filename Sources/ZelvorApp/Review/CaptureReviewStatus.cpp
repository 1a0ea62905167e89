/*
 * Turns a review and the application state into the texts and flags of the review panel, in two
 * steps. Inputs::read copies the live values into a plain Inputs, and of derives the rest from
 * that copy alone, so the rules can be run on hand-made inputs without a live review. The helpers
 * between them test their conditions in order of precedence and the first match wins. submitting
 * and submitted are separate inputs, and which of them is tested first differs from part to part.
 */
#include "ZelvorApp/Review/CaptureReviewStatus.hpp"

#include "ZelvorApp/Editing/ReportAvailability.hpp"
#include "ZelvorApp/Review/CaptureReview.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorReportInput/ReportInputFiles.hpp"

namespace zelvor {

namespace {

using Status = CaptureReviewStatus;
using Inputs = CaptureReviewStatus::Inputs;

// Signed in, or nothing to sign in to.
bool readyToCreate(const Inputs& in) { return !in.hostedConfigured || in.hostedSignedIn; }

// A saved clip outranks an error: a submission that fails later keeps the saved title, and its
// error appears in the error row.
std::string titleOf(const Inputs& in) {
    if (in.clipSaved) return Status::savedTitle;
    if (in.error) return Status::failedTitle;
    return Status::savingTitle;
}

// submitted is tested before submitting, so a report already submitted reads Done even if
// submitting is still set. What is left for Close is a review with no saved clip and no load under
// way, such as one whose saving failed.
std::string dismissLabelOf(const Inputs& in) {
    if (in.submitted) return Status::doneLabel;
    if (in.submitting) return Status::hideLabel;
    if (in.clipSaved || in.loading) return Status::laterLabel;
    return Status::closeLabel;
}

// Used while no submission runs. A configured hosted service decides before makesReports and the
// processing mode are looked at.
std::string descriptionOf(const Inputs& in) {
    if (in.submitted) return Status::submittedDescription;
    if (in.hostedConfigured) return in.hostedSignedIn ? Status::hostedDescription : Status::connectDescription;
    if (!in.makesReports) return ReportAvailability::kNoReportsClipKept;
    return in.processingMode == ProcessingMode::local ? Status::localDescription : Status::cloudDescription;
}

// The length warning comes first, so it shows even over a prepared or submitting review, which
// otherwise has no hint.
std::optional<Status::Hint> hintOf(const Inputs& in, bool canFocusTrim) {
    // An absent count skips the check instead of counting as zero or as too long, and a note
    // exactly at the maximum passes.
    if (in.contextUnits && *in.contextUnits > CaptureReview::maximumContextUnits)
        return Status::Hint{Status::tooLongHint, true};
    if (in.prepared || in.submitting) return std::nullopt;
    std::string text;
    if (!in.makesReports) {
        // Return cannot create a report in a build that makes none: only the line break is worth telling.
        text = Status::newLineKeys;
    } else {
        std::string keys;
        if (readyToCreate(in))
            keys = Status::createKeys;
        else
            keys = in.hostedSessionPending ? Status::checkConnectionKeys : Status::signInKeys;
        text = keys + "\n" + Status::newLineKeys;
    }
    // The suffix carries its own separator and so stays on the last line: "Shift-Return for a new
    // line · Tab to trim".
    if (canFocusTrim && !in.fullKeyboardAccess) text += Status::tabToTrim;
    return Status::Hint{std::move(text), false};
}

std::optional<Status::DraftRow> draftRow(const Inputs& in) {
    if (in.draftSaveError) return Status::DraftRow{*in.draftSaveError, true};
    if (in.draftSaveLabel) return Status::DraftRow{*in.draftSaveLabel, false};
    return std::nullopt;
}

std::optional<Status::SubmissionRow> submissionRow(const Inputs& in) {
    if (in.clipSaved && in.submitted) return Status::SubmissionRow{in.hostedJob.value_or(Status::creatingReport), false};
    // Prepared without submitting means an earlier attempt got through the preparation but is not
    // running now. The edit button is offered when that prepared selection can still be revised;
    // otherwise the row speaks of a retry.
    if (in.prepared && !in.submitting) {
        if (in.canRevisePrepared) return Status::SubmissionRow{Status::revisableMessage, true};
        return Status::SubmissionRow{Status::retryMessage, false};
    }
    return std::nullopt;
}

// An empty pairing code leaves the pairing text absent, so the row shows just its prompt and any
// error.
std::optional<Status::SignInRow> signInRow(const Inputs& in) {
    if (!in.hostedConfigured || in.hostedSignedIn) return std::nullopt;
    Status::SignInRow row;
    row.error = in.hostedError;
    if (!in.hostedPairingCode.empty()) row.pairing = "Enter " + in.hostedPairingCode + " in your browser to sign in.";
    return row;
}

void setPrimary(const Inputs& in, Status& status) {
    if (in.submitted) {
        status.primaryAction = Status::PrimaryAction::openReport;
        status.primaryTitle = Status::openReportTitle;
        status.primaryEnabled = true;
        return;
    }
    // Signed out, the action is still create and the title alone speaks of signing in:
    // submitCaptureReview starts the sign-in itself when the hosted service needs one.
    status.primaryAction = Status::PrimaryAction::create;
    status.primaryEnabled = in.canSubmit;
    if (readyToCreate(in)) {
        status.primaryTitle = Status::createTitle;
        status.primaryHelp = Status::createHelp;
        // Overrides canSubmit: a build that makes no reports keeps the button disabled and
        // explains why in its help.
        if (!in.makesReports) {
            status.primaryEnabled = false;
            status.primaryHelp = ReportAvailability::kWhy;
        }
        return;
    }
    // Offline outranks pending in the title, while the help below looks at pending alone. With
    // both set the button reads "Reconnect & continue" with the check-connection help.
    if (in.hostedSessionOffline)
        status.primaryTitle = Status::reconnectTitle;
    else if (in.hostedSessionPending)
        status.primaryTitle = Status::checkConnectionTitle;
    else
        status.primaryTitle = Status::signInTitle;
    status.primaryHelp = in.hostedSessionPending ? Status::checkConnectionHelp : Status::signInHelp;
}

} // namespace

Inputs Inputs::read(const CaptureReview& review, const AppState& state, bool fullKeyboardAccess) {
    Inputs in;
    const auto& capture = review.capture().value();
    in.clipSaved = capture.has_value();
    if (capture) in.captureID = capture->id();
    in.loading = review.loading();
    in.hasPlayer = static_cast<bool>(review.player().value());
    in.playing = review.playing();
    in.submitting = review.submitting();
    in.submitted = review.submittedReportURL().value().has_value();
    in.prepared = review.prepared();
    in.canRevisePrepared = review.canRevisePrepared();
    in.canSubmit = review.canSubmit();
    in.canEditDraft = review.canEditDraft();
    // Counted in UTF-16 units to match maximumContextUnits, so a character outside the basic
    // plane, such as an emoji, counts as two.
    in.contextUnits = reportinput::utf16Length(review.context().value());
    in.duration = review.duration();
    in.start = review.start();
    in.end = review.end();
    in.selectionLabel = review.selectionLabel();
    in.notice = review.notice().value();
    in.error = review.error().value();
    in.draftSaveError = review.draftSaveError().value();
    in.draftSaveLabel = review.draftSaveLabel();
    in.progress = review.progress().value();

    const HostedWorkflow& hosted = state.hosted();
    in.hostedConfigured = state.hostedConfiguration().has_value();
    in.hostedSignedIn = hosted.hostedSignedIn;
    in.hostedSessionPending = hosted.hostedSessionPending;
    in.hostedSessionOffline = hosted.hostedSessionOffline;
    in.hostedPairingCode = hosted.hostedPairingCode.value();
    in.hostedError = hosted.hostedError.value();
    // Jobs are keyed by clip id. Without a clip captureID is empty, so the lookup is skipped and
    // hostedJob stays absent.
    if (capture) {
        const auto& jobs = hosted.hostedJobs.value();
        if (const auto found = jobs.find(in.captureID); found != jobs.end()) in.hostedJob = found->second;
    }
    in.processingMode = state.processingMode();
    in.makesReports = ReportAvailability::inBuild(state);
    in.fullKeyboardAccess = fullKeyboardAccess;
    return in;
}

CaptureReviewStatus CaptureReviewStatus::of(const Inputs& in) {
    Status status;
    status.clipSaved = in.clipSaved;
    status.title = titleOf(in);
    status.dismissLabel = dismissLabelOf(in);
    // Built from dismissLabel, which must therefore be set first: "Close" gives "Close (Esc)".
    status.closeHelp = in.submitting ? std::string(hideHelp) : status.dismissLabel + " (Esc)";
    status.closeAccessibleName = in.submitting ? std::string(hideAccessibleName) : status.dismissLabel;

    // An absent count is not equal to 0, so a note that is not valid UTF-8 does not get the
    // placeholder drawn over it.
    status.showsPlaceholder = in.contextUnits == 0;
    status.noteEditable = in.canEditDraft;
    status.canFocusTrim = !in.loading && in.hasPlayer && !in.prepared;
    // Passed without the prepared test of canFocusTrim, because hintOf returns before the Tab text
    // when the review is prepared.
    status.noteHint = hintOf(in, !in.loading && in.hasPlayer);

    status.selectionLabel = in.selectionLabel;
    status.thumbnailBusy = in.loading;
    status.canPreview = !in.loading && in.hasPlayer;
    status.trimEnabled = !in.loading && !in.submitting && !in.prepared;
    // The comparison is exact: an end at 29.9 in a 29.97 s clip still offers the full clip.
    status.canUseFullClip = !in.submitting && !in.prepared && !(in.start == 0 && in.end == in.duration);
    status.selectionTimes = CaptureReview::timestamp(in.start) + "–" + CaptureReview::timestamp(in.end);
    status.playbackTitle = in.playing ? pauseTitle : playSelectionTitle;

    status.notice = in.notice;
    status.error = in.error;
    status.draft = draftRow(in);
    status.submission = submissionRow(in);
    status.signIn = signInRow(in);

    if (in.submitting)
        status.progress = in.progress;
    else
        status.submissionDescription = descriptionOf(in);
    setPrimary(in, status);
    return status;
}

} // namespace zelvor
