/*
 * Copies a clip's movie to a place the user picks, shows it in the file manager and opens the
 * captures folder. The copy runs on the file worker while exportingVideo is true, which keeps a
 * second one from starting. Requests to the file manager go through one helper that waits for them
 * and turns a failure into a sentence in the state's error.
 */
#include "ZelvorApp/Sharing/ReportSharing.hpp"

#include "ZelvorApp/Review/BackgroundFileWork.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <exception>
#include <system_error>

namespace zelvor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVideoTitle = "Save video";
constexpr const char* kMovieType = "video/mp4";
constexpr mode_t kCopyMode = 0600;

// Both standardised with every link resolved; the chosen one may not exist yet.
bool sameFile(const fs::path& a, const fs::path& b) {
    // With an error code, a path that cannot be resolved gives an empty result instead of a throw.
    // The test on left keeps two empty results from passing as the same file.
    std::error_code ignored;
    const fs::path left = fs::weakly_canonical(a, ignored);
    const fs::path right = fs::weakly_canonical(b, ignored);
    return !left.empty() && left == right;
}

} // namespace

void ReportSharing::saveVideo(std::optional<SavedCapture> capture) {
    if (!capture) capture = state_.selected();
    if (!capture || exportingVideo.value()) return;
    // An id that begins 1A2B3C4D suggests Zelvornic-1A2B3C4D.mp4; a shorter id is used whole.
    const std::string name = "Zelvornic-" + capture->id().substr(0, 8) + ".mp4";
    const std::optional<fs::path> destination =
        state_.desktop().savePanel.chooseSaveLocation(SaveRequest{kVideoTitle, name, kMovieType, true});
    if (!destination) return;
    // Writing the movie over itself would truncate the only copy.
    if (sameFile(*destination, capture->clip())) return;

    exportingVideo = true;
    copyTask = spawn(state_.main(), [lifetime = state_.lifetime(), worker = state_.fileWork(), clip = capture->clip(),
                                     destination = *destination]() -> Task<> {
        std::optional<std::string> failure;
        try {
            auto copying = BackgroundFileWork::run(worker, [clip, destination] {
                writeFileAtomically(destination, readRegularFileNoFollow(clip), kCopyMode);
            });
            co_await copying;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        AppState* self = AppState::alive(lifetime);
        if (!self) co_return;
        // Reset after success and failure alike: left true, it would block later saves and make
        // prepareToQuit refuse.
        self->sharing().exportingVideo = false;
        if (failure)
            self->error = std::string(kVideoFailure) + *failure;
        else
            self->message = kVideoSaved;
    });
}

void ReportSharing::revealVideo(std::optional<std::string> captureID) {
    std::optional<SavedCapture> capture;
    // An id the inventory does not find falls back to the selected clip, just as no id does.
    if (captureID)
        if (const SavedCapture* listed = state_.inventory().find(*captureID)) capture = *listed;
    if (!capture) capture = state_.selected();
    if (!capture) return;
    tellFileManagerFailure(state_.desktop().fileManager.showItems({capture->clip()}), kRevealFailure);
}

// The sentence is held as a bare pointer until the request settles, so callers must pass text with
// static storage, as the constants are.
void ReportSharing::tellFileManagerFailure(Task<> request, const char* sentence) {
    fileManagerTask = spawn(state_.main(), [lifetime = state_.lifetime(), request, sentence]() -> Task<> {
        bool failed = false;
        try {
            co_await request;
        } catch (const std::exception&) {
            failed = true; // the file manager's own words are in the log
        }
        AppState* self = AppState::alive(lifetime);
        if (self && failed) self->error = std::string(sentence);
    });
}

void ReportSharing::openClipsFolder() {
    try {
        createDirectories(state_.captureRoot(), 0700);
    } catch (const std::exception& failure) {
        state_.error = std::string(kClipsFolderFailure) + failure.what();
        return;
    }
    tellFileManagerFailure(state_.desktop().fileManager.openFolder(state_.captureRoot()), kClipsFolderUnopened);
}

} // namespace zelvor
