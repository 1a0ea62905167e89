/*
 * Keeps the note and trim of a review, decides what the user may do with them and saves them as a
 * draft. A setter stores its value and, if it changed, calls scheduleDraftSave(), which waits out
 * a delay and then runs saveDraft(); that can also be called directly. savedDraft_ holds what was
 * last written or restored, and comparing it with the current values tells whether a save is due
 * and which label to show. The draft state has no locks and must be used on the main executor.
 */
#include "ZelvorApp/Review/CaptureReview.hpp"

#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"
#include "ZelvorPlatform/Media/ClipReader.hpp"
#include "ZelvorReportInput/ReportInputFiles.hpp"
#include "ZelvorReports/Unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

namespace zelvor {

namespace {

std::string uiErrorMessage(CaptureReviewUIError::Kind kind) {
    switch (kind) {
    case CaptureReviewUIError::Kind::reportBusy:
        return "Finish the current report, then try again. Your clip and note are saved.";
    case CaptureReviewUIError::Kind::accountChanged:
        return "Your account connection changed. Your clip is saved on this computer. Sign in and try again.";
    }
    return {};
}

// One decimal below a second, whole seconds (halves away from zero) above.
std::string secondsText(double seconds) {
    char text[64];
    // std::round is needed because %.0f alone may print 2.5 as 2, ties going to the even digit;
    // rounded first, it prints 3. A value of 0.96 takes the first branch and prints 1.0.
    if (seconds < 1)
        std::snprintf(text, sizeof text, "%.1f", seconds);
    else
        std::snprintf(text, sizeof text, "%.0f", std::round(seconds));
    return text;
}

// Only a folder that is really not there any more counts as gone; any
// other answer leaves the folder to the ordinary failure.
bool folderGone(const std::filesystem::path& directory) {
    struct ::stat st {};
    // errno is read right after the failed lstat, before another call can change it. ENOTDIR means
    // that a part of the path is no longer a folder. A permission error gives false, as the folder
    // may still be there.
    return ::lstat(directory.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The code counts only when the error is a PlatformError of the POSIX domain, as the same number
// could mean something else in another domain. Everything else becomes 0 and gets the general
// sentence.
std::string notWrittenSentence(const std::exception& failure) {
    const auto* platform = dynamic_cast<const PlatformError*>(&failure);
    const long code = platform && platform->info().domain == kPosixErrorDomain ? platform->info().code : 0;
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return "There is no space left on the disk for this clip's note.";
    case EACCES:
    case EPERM:
    case EROFS:
        return "Zelvornic is not allowed to write in this clip's folder.";
    default:
        return "The note and trim could not be written to this clip's folder.";
    }
}

} // namespace

CaptureReviewUIError::CaptureReviewUIError(Kind kind) : std::runtime_error(uiErrorMessage(kind)), kind_(kind) {}


// The model must live in a shared_ptr, because its tasks and observers rely on weak_from_this()
// and shared_from_this(); the private constructor enforces this.
std::shared_ptr<CaptureReview> CaptureReview::make(Options options) {
    return std::shared_ptr<CaptureReview>(new CaptureReview(std::move(options)));
}

// Fills in just the functions the caller left empty, so a caller can supply its own duration
// reader or player.
CaptureReview::CaptureReview(Options options) : options_(std::move(options)), id_(Uuid::random().string()), loadID_(Uuid::random().string()) {
    if (!options_.clipDuration)
        options_.clipDuration = [](const std::filesystem::path& clip) { return ClipReader(clip).durationSeconds(); };
    if (!options_.makePlayer)
        options_.makePlayer = [main = options_.main](const std::filesystem::path& clip) {
            ClipPlayer::Options player;
            player.main = main;
            return std::make_shared<ClipPlayer>(clip, std::move(player));
        };
}

CaptureReview::~CaptureReview() = default;

// Text that canonicallyEqual() takes for the same is still stored, but causes no save.
void CaptureReview::setContext(std::string value) {
    const bool changed = !canonicallyEqual(value, context_.value());
    context_ = std::move(value);
    if (changed) scheduleDraftSave();
}

// Stores the value without a range check; canSubmit() checks the interval later. NaN differs even
// from itself, so setting it counts as a change.
void CaptureReview::setStart(double value) {
    const bool changed = !(value == start_.value());
    start_ = value;
    if (changed) scheduleDraftSave();
}

void CaptureReview::setEnd(double value) {
    const bool changed = !(value == end_.value());
    end_ = value;
    if (changed) scheduleDraftSave();
}

// A note whose length cannot be determined is refused like one that is too long: 2,000 UTF-16
// units pass, 2,001 do not. minimumInterval lies just under 0.5, so a half-second trim passes even
// if the subtraction comes out a hair short. prepared_ plays no part, so a prepared clip can still
// be submitted.
bool CaptureReview::canSubmit() const {
    if (!capture_.value() || loading_ || submitting_ || submittedReportURL_.value()) return false;
    const auto units = reportinput::utf16Length(context_.value());
    if (!units || *units > maximumContextUnits) return false;
    const double start = start_, end = end_;
    return std::isfinite(start) && std::isfinite(end) && start >= 0 && end <= duration_ &&
           end - start >= minimumInterval;
}

// restorationPending() matters after a load that failed before restoring: restoringDraft_ is false
// again by then, yet editing stays closed.
bool CaptureReview::canEditDraft() const {
    return !submitting_ && !submittedReportURL_.value() && !prepared_ && !restoringDraft_ && !restorationPending();
}

// A 10 s clip reads "10-second clip" untrimmed and "3 of 10 seconds" when trimmed from 2 to 5. The
// negated comparison also treats a NaN duration as unavailable.
std::string CaptureReview::selectionLabel() const {
    if (loading_) return "Preparing preview…";
    if (!capture_.value() || !(duration_ >= minimumDuration)) return "Clip unavailable";
    if (start_ <= 0 && end_ >= duration_) return secondsText(duration_) + "-second clip";
    return secondsText(end_ - start_) + " of " + secondsText(duration_) + " seconds";
}

// draftSaving_ is set when a save is scheduled, so "Saving" already shows during the delay. A save
// error hides the label, even if older values were saved.
std::optional<std::string> CaptureReview::draftSaveLabel() const {
    if (!capture_.value() || restoringDraft_ || prepared_ || draftSaveError_.value()) return std::nullopt;
    if (draftSaving_) return "Saving note and trim…";
    if (savedDraft_ && *savedDraft_ == currentDraft()) return "Note and trim saved on this computer";
    return std::nullopt;
}

std::string CaptureReview::timestamp(double seconds) {
    // Capped far beyond any clip so the minutes always fit an integer.
    const double shown = std::isfinite(seconds) && seconds >= 0 ? std::min(seconds, 1e12) : 0;
    // Rounded to the tenth shown before minutes are split off, so 59.96 reads
    // 1:00.0 rather than 0:60.0.
    const double value = std::round(shown * 10) / 10;
    // For 83.46, value is 83.5: 83 / 60 gives 1 minute, 23.5 seconds remain, and the text is
    // 1:23.5. The width of four pads 5 s to 0:05.0.
    const auto minutes = static_cast<long long>(value) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%04.1f", minutes, std::fmod(value, 60.0));
    return text;
}

void CaptureReview::saveDraft() {
    draftSaveTask_.cancel();
    draftSaveTask_ = {};
    draftSaving_ = false;
    if (!capture_.value()) return;
    // Returns without an exception although nothing is written: the values in the model are not
    // yet the restored ones and would replace the draft on disk.
    if (restorationPending()) return;
    const ReviewDraft draft = currentDraft();
    const std::filesystem::path directory = capture_.value()->directory;
    try {
        // The encoding refuses a non-finite time, so no such draft reaches the disk.
        writeFileAtomically(directory / ReviewDraft::fileName, draft.encoded());
        // If this second write fails, the first file is already new, but savedDraft_ keeps its old
        // value, so the draft still counts as unsaved and a later save writes both files again.
        writeFileAtomically(directory / ReviewDraft::contextFileName, draft.context);
    } catch (const std::exception& failure) {
        log(std::string("The review's draft was not saved: ") + failure.what());
        // Looked up only after a write has failed, to tell a missing clip from a folder that
        // refuses the files.
        if (folderGone(directory)) {
            draftSaveError_ = std::string(ReviewDraftError::clipGoneSentence);
            throw ReviewDraftError(ReviewDraftError::Kind::clipGone, ReviewDraftError::clipGoneSentence);
        }
        draftSaveError_ = std::string(draftSaveFailure);
        throw ReviewDraftError(ReviewDraftError::Kind::notWritten, notWrittenSentence(failure));
    }
    // Reached only when both files are written, so the modification date and savedDraft_ describe
    // a complete draft.
    SavedCapture stamped = *capture_.value();
    stamped.reviewDraftModifiedAt = options_.now();
    capture_ = std::move(stamped);
    savedDraft_ = draft;
    draftSaveError_ = std::nullopt;
}

void CaptureReview::log(std::string_view message) const {
    if (options_.log) Logger(options_.log, "review").error(message);
}

// Each call replaces the waiting save, so a burst of changes ends in one write. With the default
// delay, changes at 0, 0.3 and 0.5 s are written at about 1.1 s. Going back to the saved values
// cancels the wait and writes nothing.
void CaptureReview::scheduleDraftSave() {
    draftSaveTask_.cancel();
    draftSaveTask_ = {};
    if (!capture_.value() || disposed_ || !draftRestorationComplete_ || restoringDraft_ || prepared_ || submitting_ ||
        (savedDraft_ && *savedDraft_ == currentDraft())) {
        draftSaving_ = false;
        return;
    }
    draftSaving_ = true;
    draftSaveTask_ = spawn(options_.main, [weak = weak_from_this(), clipID = capture_.value()->id(),
                                           delay = options_.draftSaveDelay]() -> Task<> {
        co_await sleepFor(delay);
        auto self = weak.lock();
        // During the delay the model may have been released or disposed, or given another clip by
        // setCapture(); the wait started for the old clip must not write into the new one's
        // folder.
        if (!self || self->disposed_ || !self->capture_.value() || self->capture_.value()->id() != clipID) co_return;
        // Cleared first, because saveDraft() cancels draftSaveTask_ and would otherwise cancel the
        // very task that is running it.
        self->draftSaveTask_ = {};
        try {
            self->saveDraft();
        } catch (const std::exception&) {
            // draftSaveError already tells the user.
        }
    });
}

} // namespace zelvor
