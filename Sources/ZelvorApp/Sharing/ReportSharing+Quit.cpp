#include "ZelvorApp/Sharing/ReportSharing.hpp"

#include "ZelvorApp/State/AppState.hpp"

#include <exception>

namespace zelvor {

namespace {

constexpr const char* kStillPrepared = "Your report is still being prepared";
constexpr const char* kStillSent = "Your report is still being sent";
constexpr const char* kQuittingStopsIt =
    "Quitting now will stop it. Your clip stays saved on this computer, so you can try again later.";
constexpr const char* kKeepRunning = "Keep running";
constexpr const char* kQuitAnyway = "Quit anyway";

constexpr const char* kChangesNotSaved = "Your latest changes could not be saved";
constexpr const char* kChangesAdvice =
    "Cancel to keep editing or copy your changes from the editor. Quitting now will discard only the unsaved changes.";
constexpr const char* kCancel = "Cancel";
constexpr const char* kQuitWithoutSaving = "Quit without saving";

bool isRunning(const Task<>& task) { return task && !task.isSettled(); }

} // namespace

bool ReportSharing::prepareToQuit(bool unattended) {
    if (const auto review = state_.review().captureReview.value()) {
        // A draft with nowhere to go holds nothing back; one nobody can be
        // shown the reason for is given up.
        if (state_.review().keepDraft(*review) == ReviewCoordination::DraftKept::refused && !unattended) {
            if (state_.openCaptureReview) state_.openCaptureReview();
            return false;
        }
    }
    if (state_.recording().capturing.value() || exportingVideo.value()) {
        state_.message = kWaitForVideo;
        state_.showWindow();
        return false;
    }
    // Every question comes before anything is stopped: an answer that keeps
    // the application leaves the submission, the uploads and the engine running.
    if (!confirmStoppingRunningWork()) return false;
    if (!confirmLosingUnsavedChanges()) return false;
    stopRunningWork();
    return true;
}

bool ReportSharing::confirmStoppingRunningWork() {
    const bool submitting = isRunning(state_.review().captureReviewTask.value());
    const bool uploading = !state_.hosted().hostedUploads.value().empty();
    // The delegate stops a report run of either engine once quitting is allowed; the user is asked first.
    const bool engineRunning = state_.editing().generating.value();
    if (!submitting && !uploading && !engineRunning) return true;

    const bool sending = (submitting || uploading) && state_.hostedConfiguration().has_value();
    state_.desktop().windows.activate();
    const AlertAnswer answer = state_.desktop().alerts.present(
        Alert{sending ? kStillSent : kStillPrepared, kQuittingStopsIt, {kKeepRunning, kQuitAnyway}, std::nullopt});
    return answer.button == 1;
}

bool ReportSharing::confirmLosingUnsavedChanges() {
    if (state_.services().saveReport()) return true;
    state_.showWindow();
    const AlertAnswer answer = state_.desktop().alerts.present(
        Alert{kChangesNotSaved, kChangesAdvice, {kCancel, kQuitWithoutSaving}, std::nullopt});
    return answer.button == 1;
}

void ReportSharing::stopRunningWork() {
    if (const Task<>& submission = state_.review().captureReviewTask.value()) submission.cancel();
    for (const auto& [captureID, task] : state_.hosted().hostedTasks)
        if (task) task.cancel();
}

} // namespace zelvor
