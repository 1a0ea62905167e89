/*
 * Decides what the preferences show in two steps: of() copies the needed state into a plain
 * snapshot, and make() derives sections, texts and enabled flags from that snapshot alone. The
 * same snapshot therefore gives the same presentation, and no live state is needed to compute one.
 * A snapshot does not follow later changes, so an up-to-date presentation takes both steps again.
 * The recording toggle, in contrast, reads the live state when it is called.
 */
#include "ZelvorApp/Settings/PreferencesPresentation.hpp"

#include "ZelvorApp/Editing/ReportAvailability.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorApp/Updates/MacUpdater.hpp"

namespace zelvor {

PreferencesSituation PreferencesSituation::of(const AppState& state, const MacUpdater& updater) {
    const CaptureController& recorder = state.recorder();
    const HostedWorkflow& hosted = state.hosted();
    PreferencesSituation s;
    s.startRequested = state.recording().startRequested.value();
    s.recorderStarting = recorder.isStarting();
    s.capturing = state.recording().capturing.value();
    s.desiredRecording = recorder.desiredRecording().value();
    s.bufferedBytes = recorder.bufferedBytes().value();
    s.hostedConfigured = state.hostedConfiguration().has_value();
    s.makesReports = ReportAvailability::inBuild(state);
    s.signedIn = hosted.hostedSignedIn.value();
    s.sessionPending = hosted.hostedSessionPending.value();
    s.signingIn = hosted.hostedSigningIn.value();
    s.loginStatus = state.launchAtLogin().status().value();
    s.updaterConfigured = updater.isConfigured().value();
    s.installationDeferred = updater.installationDeferred().value();
    s.canCheck = updater.canCheck().value();
    s.canInstallUpdate = state.canInstallUpdate();
    s.automaticallyUpdates = updater.automaticallyUpdates();
    s.shortVersion = state.bundle().shortVersion;
    return s;
}

PreferencesPresentation PreferencesPresentation::make(const PreferencesSituation& s) {
    PreferencesPresentation p;
    p.sections.push_back(kRecording);
    // Account and Privacy take the place of Reports. The fields for all three are still filled in
    // below, whichever sections are listed.
    if (s.hostedConfigured) {
        p.sections.push_back(kAccount);
        p.sections.push_back(kPrivacy);
    } else {
        p.sections.push_back(kReports);
    }
    if (s.updaterConfigured) p.sections.push_back(kUpdates);

    // Covers the whole way from the request through starting to capturing, so the picker does not
    // become usable between these stages.
    p.pickerEnabled = !s.startRequested && !s.recorderStarting && !s.capturing;
    // Must stay the same condition as recordingWanted(), or the button's title would promise
    // something other than what toggleRecording() does. A start that is requested but not yet
    // running already counts as recording.
    p.recordingButtonPauses = s.startRequested || s.desiredRecording;
    p.recordingButtonTitle = p.recordingButtonPauses ? kPauseRewind : kResumeRewind;
    p.clearEnabled = s.bufferedBytes != 0 && !s.capturing;
    p.showsLoginApproval = s.loginStatus == LoginItemStatus::requiresApproval;

    p.reportsNote = s.makesReports ? kReportsNote : ReportAvailability::kNoReports;
    p.processingModeEnabled = s.makesReports;
    if (!s.makesReports) p.processingModeHelp = ReportAvailability::kWhy;

    p.accountText = s.signedIn ? kConnected : kConnectAccount;
    p.offersSignOut = s.signedIn;
    p.signInTitle = s.sessionPending ? kCheckConnection : kSignIn;
    p.signInEnabled = !s.signingIn;
    p.showsAccountLink = s.signedIn;

    p.versionText = "Version " + s.shortVersion;
    p.offersRestart = s.installationDeferred;
    p.updateButtonTitle = s.installationDeferred ? kRestartToUpdate : kCheckForUpdates;
    // A deferred installation changes title, enabling test and note together. With canCheck false
    // and canInstallUpdate true, the button is enabled when an installation is deferred and
    // disabled otherwise.
    p.updateButtonEnabled = s.installationDeferred ? s.canInstallUpdate : s.canCheck;
    p.updateNote = s.installationDeferred ? kDeferredNote : s.automaticallyUpdates ? kAutomaticNote : kManualNote;
    return p;
}

bool PreferencesPresentation::recordingWanted(const AppState& state) {
    return state.recording().startRequested.value() || state.recorder().desiredRecording().value();
}

void PreferencesPresentation::toggleRecording(AppState& state) {
    // Decided from the state at the moment of the call, not from the snapshot the button was drawn
    // with, so a change in between is respected.
    if (recordingWanted(state))
        state.pause();
    else
        state.start();
}

} // namespace zelvor
