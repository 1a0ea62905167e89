/*
 * Saves a replay of the requested length. runCapture checks that a save may start, marks the
 * controller as exporting and takes a snapshot from the engine; writeCaptureDirectory then writes
 * the movie and manifest into staging and commits them. The controller is reached through a
 * lifetime token, so it may go away during the save.
 */
#include "ZelvorCore/Recording/CaptureController.hpp"

#include "ZelvorCore/Saving/CaptureDirectory.hpp"
#include "ZelvorCore/Capture/CaptureError.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

namespace zelvor {

namespace {

constexpr const char* kNotReceiving = "Rewind is not currently receiving screen frames.";
constexpr const char* kNoEngine = "Start recording before capturing a replay.";
constexpr const char* kAlreadySaving = "A clip is already being saved. Try again when it finishes.";
constexpr const char* kBadDuration = "Choose a positive replay duration.";

// Runs its action when the scope ends, by return or by exception. Copying is disabled so the
// action runs once; it must not throw, since it runs in a destructor.
template <class F>
class OnExit {
public:
    explicit OnExit(F action) : action_(std::move(action)) {}
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;
    ~OnExit() { action_(); }

private:
    F action_;
};

// Steps after the snapshot: everything is assembled in the staging directory,
// which is removed again when any of it fails.
Task<CaptureBundle> writeCaptureDirectory(CaptureSnapshot snapshot, double requestedSeconds,
                                          std::chrono::system_clock::time_point capturedAt,
                                          std::filesystem::path outputRoot, CaptureConfiguration configuration,
                                          CaptureController::MovieWriter writeMovie, FileCalls fileCalls) {
    const CaptureDirectory directory = CaptureDirectory::make(std::move(outputRoot), std::move(fileCalls));
    // A failure here leaves whatever the file system made; nothing is removed.
    directory.createStaging();

    // Held here so that a failed movie and a failed manifest or commit both reach the single
    // discard below.
    std::exception_ptr error;
    try {
        co_await writeMovie(snapshot.frames, snapshot.end, directory.stagingClip());
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        try {
            directory.writeManifest(directory.manifest(snapshot, requestedSeconds, capturedAt, configuration));
            co_return directory.commit();
        } catch (...) {
            error = std::current_exception();
        }
    }
    // Reached only with an error set, because a successful commit has already returned.
    directory.discard();
    std::rethrow_exception(error);
}

} // namespace

void CaptureController::checkCaptureAllowed(double seconds) const {
    // Both are needed: one is the actual state, the other what the user asked for. The order of
    // the checks decides which message is shown when several apply.
    if (!isRecording_.value() || !desiredRecording_.value()) throw CaptureError::unavailable(kNotReceiving);
    if (!engine_) throw CaptureError::unavailable(kNoEngine);
    if (isExporting_) throw CaptureError::unavailable(kAlreadySaving);
    // The finite test is needed for NaN, which compares false with <= 0 and would otherwise pass.
    if (!std::isfinite(seconds) || seconds <= 0) throw CaptureError::unavailable(kBadDuration);
}

Task<CaptureBundle> CaptureController::capture(double seconds, std::filesystem::path outputRoot,
                                               std::function<void()> onSnapshotReady) {
    // Passes a lifetime token instead of this, so a controller that is gone gives an error and not
    // a dangling pointer.
    return runCapture(lifetime(), seconds, std::move(outputRoot), std::move(onSnapshotReady));
}

Task<CaptureBundle> CaptureController::runCapture(Lifetime lifetime, double seconds, std::filesystem::path outputRoot,
                                                  std::function<void()> onSnapshotReady) {
    CaptureController* self = alive(lifetime);
    if (!self) throw CaptureError::unavailable(kNotReceiving);
    self->checkCaptureAllowed(seconds);

    // Set before the first suspension, so two saves never interleave; reset
    // on every way out, before the caller hears the outcome.
    self->isExporting_ = true;
    const OnExit exporting([lifetime] {
        if (CaptureController* controller = alive(lifetime)) controller->isExporting_ = false;
    });
    const auto capturedAt = std::chrono::system_clock::now();
    // From the snapshot on, the save depends on neither the engine nor the controller.
    const std::shared_ptr<CaptureSession> engine = self->engine_;
    CaptureConfiguration configuration = self->configuration_;
    MovieWriter writeMovie = self->writeMovie_;
    FileCalls fileCalls = self->fileCalls_;

    // self is not used after this await, since the controller may be destroyed meanwhile; the
    // copies above stand in for it.
    CaptureSnapshot snapshot = co_await engine->snapshot(seconds);
    // A save cancelled during the snapshot ends here, before the callback runs and before any
    // staging directory exists.
    checkCancellation();
    if (onSnapshotReady) onSnapshotReady();

    co_return co_await writeCaptureDirectory(std::move(snapshot), seconds, capturedAt, std::move(outputRoot),
                                             std::move(configuration), std::move(writeMovie),
                                             std::move(fileCalls));
}

} // namespace zelvor
