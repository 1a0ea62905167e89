#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelvor {

class AppState;

// What takes a clip or its report out of the application, removes a clip,
// and decides whether the application may quit: the share package offered to
// the desktop's SharePicker or copied where the user chooses, a clip's movie
// saved elsewhere or shown in Files, a clip moved to the Trash, the captures
// root opened, and the quit gate.
//
// Main executor only. Packaging, the copies and the Trash move run on the
// state's file work and report back to the main executor; `sharing` and
// `exportingVideo` (counted in AppState::busy()) serialise them instead of
// locks. Tasks hold the state through its lifetime and end quietly once it
// is gone.
class ReportSharing {
public:
    static constexpr const char* kPrepareFailure = "Could not prepare sharing: ";
    static constexpr const char* kShareUnshown =
        "Could not show the sharing choices because no Zelvornic window is open. Open the editor and share again.";
    static constexpr const char* kCopyFailure = "Could not save the shared copy: ";
    static constexpr const char* kExported = "Saved report and video. Unzip and open index.html.";
    static constexpr const char* kVideoFailure = "Could not save the video: ";
    static constexpr const char* kVideoSaved = "Video saved.";
    static constexpr const char* kClipsFolderFailure = "Could not open the clips folder: ";
    static constexpr const char* kClipsFolderUnopened = "Could not open the clips folder.";
    static constexpr const char* kRevealFailure = "Could not show the video in Files.";
    static constexpr const char* kTrashed = "Capture moved to Trash.";
    static constexpr const char* kTrashWhileSubmitting =
        "Finish creating this report before moving its clip to the Trash.";
    static constexpr const char* kWaitForVideo = "Please wait for the video to finish saving before quitting.";

    // `shareRoot`: where share folders are made (SharePackage).
    ReportSharing(AppState& state, std::filesystem::path shareRoot);
    ReportSharing(const ReportSharing&) = delete;
    ReportSharing& operator=(const ReportSharing&) = delete;

    // The share package is being built, or an exported one copied.
    Published<bool> sharing{false};
    // A clip's movie is being saved to a place the user chose.
    Published<bool> exportingVideo{false};

    // Builds the package of the shown report, its edits saved first; the
    // completion gets the archive, on the main executor, only on success.
    // Nothing happens without a shown report, while busy, while the original
    // is shown, when the edits cannot be saved or without a selected clip.
    void preparePackage(std::function<void(const std::filesystem::path& archive)> completion);
    // Offers the package to the desktop's share choice.
    void shareReport();
    // Asks where to save the package, then copies it there.
    void exportReport();
    // Copies a clip's movie (the selected clip's without one) where the user chooses.
    void saveVideo(std::optional<SavedCapture> capture);
    // Shows a clip's movie in Files: the listed clip with this id, else the selected one.
    void revealVideo(std::optional<std::string> captureID);
    // Opens the captures root in Files, made first when missing.
    void openClipsFolder();
    // Moves the selected clip to the Trash, the editor cleared at once.
    void discard();
    // The quit gate: true when the application may terminate now. Asks
    // everything it has to ask before it stops anything, so an answer that
    // keeps the application leaves every task running. `unattended`: nobody
    // is there to answer (a termination signal), so a draft that cannot be
    // saved is given up rather than shown.
    bool prepareToQuit(bool unattended = false);
    // Removes the share folders of earlier runs, on the file work.
    void removeLeftoverPackages();

    // The latest file work of each kind, for tests and teardown; kept after it ends.
    Task<> packageTask;
    Task<> copyTask;
    Task<> trashTask;
    Task<> fileManagerTask;

private:
    bool confirmStoppingRunningWork();
    bool confirmLosingUnsavedChanges();
    void stopRunningWork();
    // Shows `sentence` when the file manager could not take the request.
    void tellFileManagerFailure(Task<> request, const char* sentence);
    void copyExported(const std::filesystem::path& archive, const std::filesystem::path& destination);

    AppState& state_;
    std::filesystem::path shareRoot_;
};

} // namespace zelvor
