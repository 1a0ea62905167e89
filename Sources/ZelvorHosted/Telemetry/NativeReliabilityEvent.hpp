#pragma once
#include "ZelvorCore/Capture/RawValue.hpp"

#include <array>
#include <string_view>

namespace zelvor {

// The closed list of reliability events. Each raw value is an event name, a
// dot and an outcome; only these ever leave the machine.
enum class NativeReliabilityEvent {
    launchStarted,
    captureSaved,
    captureFailed,
    captureNotReady,
    reviewSubmitSubmitted,
    reviewSubmitFailed,
    reviewSubmitCancelled,
    reportUploadComplete,
    reportUploadFailed,
    reportUploadCancelled,
    recordingStateStarting,
    recordingStateRecording,
    recordingStatePaused,
    recordingStateRecovering,
    recordingStateRecovered,
    recordingStateSuspended,
    recordingStatePermissionRequired,
    recordingStateUnavailable,
    updateCheckAvailable,
    updateCheckCurrent,
    updateCheckFailed,
    updateDownloadComplete,
    updateDownloadFailed,
    updateDownloadCancelled,
    updateInstallScheduled,
    updateInstallInstalled,
    updateInstallFailed,
};

template <>
struct RawValues<NativeReliabilityEvent> {
    static constexpr std::array<std::string_view, 27> names{
        "launch.started",
        "capture.saved",
        "capture.failed",
        "capture.not_ready",
        "review_submit.submitted",
        "review_submit.failed",
        "review_submit.cancelled",
        "report_upload.complete",
        "report_upload.failed",
        "report_upload.cancelled",
        "recording_state.starting",
        "recording_state.recording",
        "recording_state.paused",
        "recording_state.recovering",
        "recording_state.recovered",
        "recording_state.suspended",
        "recording_state.permission_required",
        "recording_state.unavailable",
        "update_check.available",
        "update_check.current",
        "update_check.failed",
        "update_download.complete",
        "update_download.failed",
        "update_download.cancelled",
        "update_install.scheduled",
        "update_install.installed",
        "update_install.failed",
    };
};

// The event name, before the dot.
std::string_view eventName(NativeReliabilityEvent event);
// The outcome, after the dot.
std::string_view eventOutcome(NativeReliabilityEvent event);
// Whether the event may carry a duration: captures, review submissions,
// report uploads, update checks and update downloads.
bool permitsDuration(NativeReliabilityEvent event);

} // namespace zelvor
