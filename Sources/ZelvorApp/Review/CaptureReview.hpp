#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorApp/Review/ReviewDraft.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Media/FrameExtractor.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvor {

class ClipPlayer;

// The failures the application's submission of a review reports; the model
// itself never throws them.
class CaptureReviewUIError : public std::runtime_error {
public:
    enum class Kind { reportBusy, accountChanged };
    explicit CaptureReviewUIError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Why a draft could not be saved; what() is the sentence the user sees (the
// system's own words go to the log).
class ReviewDraftError : public std::runtime_error {
public:
    // clipGone: the clip's folder is no longer there, so there is nowhere to
    // keep a draft; notWritten: the folder is there but refused the files.
    enum class Kind { clipGone, notWritten };
    ReviewDraftError(Kind kind, std::string sentence) : std::runtime_error(std::move(sentence)), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

    static constexpr const char* clipGoneSentence = "This clip is no longer on this computer.";

private:
    Kind kind_;
};

// The model behind the review panel: one per clip under review. It loads the
// clip (checking its duration), restores earlier work (a prepared selection,
// else a draft, else the older note), saves note and trim as a draft 0.6 s
// after the last change, reopens an unsent prepared selection for editing,
// keeps a finished report's progress, and drives the preview player, the
// thumbnail and the filmstrip.
//
// Everything is confined to the main executor: the published fields change
// there and every task it starts runs there. File work runs on the fileWork
// executor and media work on the media executor, awaited without blocking.
// Stale results are dropped by task cancellation, the load id and the capture
// directory's name, never by locks. Tasks hold the model weakly; owners call
// dispose() before they let it go.
class CaptureReview : public std::enable_shared_from_this<CaptureReview> {
public:
    struct Options {
        ExecutorRef main;
        ExecutorRef fileWork;
        ExecutorRef media;
        // The clip's duration in seconds; by default the video track's end, read through the no-follow reader.
        std::function<double(const std::filesystem::path&)> clipDuration;
        // A paused player of the clip; by default one with a worker of its own, reporting to `main`.
        std::function<std::shared_ptr<ClipPlayer>(const std::filesystem::path&)> makePlayer;
        std::function<SavedCapture::Date()> now = [] { return std::chrono::system_clock::now(); };
        double draftSaveDelay = 0.6;
        // Where the system's reasons for a failed draft or playback go; null: nowhere.
        std::shared_ptr<LogSink> log;
    };

    static std::shared_ptr<CaptureReview> make(Options options);
    CaptureReview(const CaptureReview&) = delete;
    CaptureReview& operator=(const CaptureReview&) = delete;
    ~CaptureReview();

    static constexpr double minimumDuration = 0.5;
    static constexpr double minimumInterval = 0.499999;
    static constexpr std::int64_t maximumContextUnits = 2'000;
    static constexpr ImageSize thumbnailSize{1120, 630};
    static constexpr const char* savingClipProgress = "Saving your clip…";
    static constexpr const char* draftSaveFailure =
        "Your latest note and trim could not be saved. Try Save for later again before closing.";
    static constexpr const char* playbackFailure = "Could not play the saved video.";

    const std::string& id() const { return id_; }

    // --- published state ---
    const Published<std::optional<SavedCapture>>& capture() const { return capture_; }
    const Published<std::string>& context() const { return context_; }
    const Published<double>& duration() const { return duration_; }
    const Published<double>& start() const { return start_; }
    const Published<double>& end() const { return end_; }
    const Published<std::shared_ptr<ClipPlayer>>& player() const { return player_; }
    const Published<std::optional<RgbaImage>>& thumbnail() const { return thumbnail_; }
    const Published<bool>& playing() const { return playing_; }
    const Published<bool>& previewing() const { return previewing_; }
    const Published<double>& playbackPosition() const { return playbackPosition_; }
    const Published<std::vector<RgbaImage>>& filmstrip() const { return filmstrip_; }
    const Published<bool>& loading() const { return loading_; }
    const Published<bool>& restoringDraft() const { return restoringDraft_; }
    const Published<bool>& submitting() const { return submitting_; }
    const Published<std::optional<std::string>>& submittedReportURL() const { return submittedReportURL_; }
    const Published<bool>& prepared() const { return prepared_; }
    const Published<bool>& canRevisePrepared() const { return canRevisePrepared_; }
    const Published<bool>& trimming() const { return trimming_; }
    const Published<std::optional<std::string>>& notice() const { return notice_; }
    const Published<std::optional<std::string>>& error() const { return error_; }
    const Published<bool>& draftSaving() const { return draftSaving_; }
    const Published<std::optional<std::string>>& draftSaveError() const { return draftSaveError_; }
    const Published<std::string>& progress() const { return progress_; }
    bool progressWasReopened() const { return progressWasReopened_; }

    // --- the note and trim: a change schedules the draft save ---
    void setContext(std::string value);
    void setStart(double value);
    void setEnd(double value);
    void setTrimming(bool value) { trimming_ = value; }

    // --- fields the application state writes ---
    void setCapture(std::optional<SavedCapture> value) { capture_ = std::move(value); }
    // A clip that could not be saved ends the loading.
    void setLoading(bool value) { loading_ = value; }
    // The submission built the report-input selection.
    void setPrepared(bool value) { prepared_ = value; }
    void setSubmitting(bool value) { submitting_ = value; }
    void setProgress(std::string value) { progress_ = std::move(value); }
    void setProgressWasReopened(bool value) { progressWasReopened_ = value; }
    void setNotice(std::optional<std::string> value) { notice_ = std::move(value); }
    void setError(std::optional<std::string> value) { error_ = std::move(value); }
    // Pauses the player; the window's pause.
    void pause();

    // --- loading ---
    void load(SavedCapture capture, bool restoreDraft);

    // --- derived ---
    bool canSubmit() const;
    bool canEditDraft() const;
    std::string selectionLabel() const;
    std::optional<std::string> draftSaveLabel() const;
    // "m:ss.s"; a negative or non-finite time reads 0:00.0.
    static std::string timestamp(double seconds);

    // --- the draft ---
    // Writes review-draft.json then intent.txt now; throws ReviewDraftError
    // on failure (and shows draftSaveFailure, or that the clip is gone when
    // its folder no longer exists). Holds back only while a required
    // restoration is still running.
    void saveDraft();

    // --- prepared selection and submitted progress ---
    void refreshPreparedRevisionState();
    void editPreparedSelection();
    bool retainSubmittedProgress(std::string reportURL);
    Task<> openSubmittedReport(std::function<Task<>(std::string)> opener);
    void dispose();

    // --- playback, thumbnail and filmstrip ---
    void preview(double seconds);
    void play();
    void loadFilmstrip();
    void refreshThumbnail();

    // Tasks, for owners and tests that wait for them.
    const Task<>& loadTask() const { return loadTask_; }
    const Task<>& filmstripTask() const { return filmstripTask_; }
    const Task<>& thumbnailTask() const { return thumbnailTask_; }

private:
    explicit CaptureReview(Options options);

    ReviewDraft currentDraft() const { return ReviewDraft{context_.value(), start_.value(), end_.value()}; }
    bool restorationPending() const { return draftRestorationRequired_ && !draftRestorationComplete_; }
    void scheduleDraftSave();
    void observePlayback();
    void log(std::string_view message) const;
    static Task<> runLoad(std::weak_ptr<CaptureReview> weak, std::string loadID, SavedCapture capture,
                          bool restoreDraft);
    void applyRestoration(const struct ReviewRestoration* restoration);

    Options options_;
    std::string id_;

    Published<std::optional<SavedCapture>> capture_;
    Published<std::string> context_;
    Published<double> duration_{0};
    Published<double> start_{0};
    Published<double> end_{0};
    Published<std::shared_ptr<ClipPlayer>> player_;
    Published<std::optional<RgbaImage>> thumbnail_;
    Published<bool> playing_{false};
    Published<bool> previewing_{false};
    Published<double> playbackPosition_{0};
    Published<std::vector<RgbaImage>> filmstrip_;
    Published<bool> loading_{true};
    Published<bool> restoringDraft_{false};
    Published<bool> submitting_{false};
    Published<std::optional<std::string>> submittedReportURL_;
    bool progressWasReopened_ = false;
    Published<bool> prepared_{false};
    Published<bool> canRevisePrepared_{false};
    Published<bool> trimming_{false};
    Published<std::optional<std::string>> notice_;
    Published<std::optional<std::string>> error_;
    Published<bool> draftSaving_{false};
    Published<std::optional<std::string>> draftSaveError_;
    Published<std::string> progress_{savingClipProgress};

    Task<> loadTask_;
    std::string loadID_;
    Task<> revisionCheckTask_;
    Task<> editSelectionTask_;
    Task<> draftSaveTask_;
    std::optional<ReviewDraft> savedDraft_;
    bool draftRestorationRequired_ = false;
    bool draftRestorationComplete_ = false;
    bool disposed_ = false;
    Task<> thumbnailTask_;
    Task<> filmstripTask_;
    bool observingPlayback_ = false;
};

// The six pictures under the trim control.
struct CaptureFilmstrip {
    CaptureFilmstrip() = delete;

    enum class Failure { invalidDuration, nonLocalVideo };
    class Error : public std::runtime_error {
    public:
        explicit Error(Failure failure) : std::runtime_error("The filmstrip cannot be made."), failure(failure) {}
        Failure failure;
    };

    static constexpr int frameCount = 6;
    static constexpr ImageSize frameSize{240, 135};

    // The time of picture i: duration × (i + 0.5) / 6.
    static std::vector<double> times(double duration);
    // Throws Error (the duration is checked first: not finite or not above
    // 0; then a path that is not absolute), CancellationError, or the
    // extractor's error. Cancelling the calling task stops the extraction.
    static Task<std::vector<RgbaImage>> images(ExecutorRef media, std::filesystem::path clip, double duration);
};

} // namespace zelvor
