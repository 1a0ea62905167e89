#pragma once
#include "ZelvorApp/Integration/LoginItemService.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvor {

class AppState;
class MacUpdater;

// What Settings reads of the state, the recorder, the login item and the
// updater; one value, so its rules are tested without the window.
struct PreferencesSituation {
    bool startRequested = false;
    bool recorderStarting = false;
    bool capturing = false;
    bool desiredRecording = false;
    std::int64_t bufferedBytes = 0;
    bool hostedConfigured = false;
    // Through the hosted service or the workspace's report engine.
    bool makesReports = true;
    bool signedIn = false;
    bool sessionPending = false;
    bool signingIn = false;
    LoginItemStatus loginStatus = LoginItemStatus::notRegistered;
    bool updaterConfigured = false;
    bool installationDeferred = false;
    bool canCheck = false;
    bool canInstallUpdate = false;
    bool automaticallyUpdates = false;
    std::string shortVersion;

    static PreferencesSituation of(const AppState& state, const MacUpdater& updater);
};

// The Settings window's sections, texts and enabled states for a situation.
struct PreferencesPresentation {
    static constexpr const char* kRecording = "Recording";
    static constexpr const char* kReports = "Reports";
    static constexpr const char* kAccount = "Account";
    static constexpr const char* kPrivacy = "Privacy";
    static constexpr const char* kUpdates = "Updates";

    static constexpr const char* kSaveTheLast = "Save the last";
    static constexpr const char* kThirtySeconds = "30 seconds";
    static constexpr const char* kSixtySeconds = "60 seconds";
    static constexpr const char* kShortcut = "Shortcut";
    static constexpr const char* kOpenAtLogin = "Open at login";
    static constexpr const char* kLoginApproval = "Allow Zelvornic in Login Items in system settings.";
    static constexpr const char* kPauseRewind = "Pause rewind";
    static constexpr const char* kResumeRewind = "Resume rewind";
    static constexpr const char* kClearRecentVideo = "Clear recent video";
    static constexpr const char* kRecordingNote =
        "Rewind keeps recent video in memory. Clearing it leaves saved clips untouched. Audio and typed keys are "
        "not recorded.";
    static constexpr const char* kCreateReports = "Create reports";
    static constexpr const char* kInTheCloud = "In the cloud";
    static constexpr const char* kOnThisComputer = "On this computer";
    static constexpr const char* kReportsNote =
        "Review your clip before creating a report. Save video only keeps the recording on your computer.";
    static constexpr const char* kConnected = "This computer is connected";
    static constexpr const char* kConnectAccount = "Connect your account";
    static constexpr const char* kSignOut = "Sign out";
    static constexpr const char* kCheckConnection = "Check connection";
    static constexpr const char* kSignIn = "Sign in";
    static constexpr const char* kAccountLink = "Account ↗";
    static constexpr const char* kAccountNote =
        "Only the video you choose is uploaded when you create a report. Reports are private until you share them.";
    static constexpr const char* kShareReliabilityData = "Share reliability data";
    static constexpr const char* kPrivacyNote =
        "Send app version, action results and performance timings while connected. Never recordings, notes, "
        "screen content or browsing activity.";
    static constexpr const char* kPrivacyPolicy = "Privacy policy ↗";
    static constexpr const char* kAutomaticallyUpdate = "Automatically update Zelvornic";
    static constexpr const char* kRestartToUpdate = "Restart to Update";
    static constexpr const char* kCheckForUpdates = "Check for Updates…";
    static constexpr const char* kDeferredNote = "Finish your clip or upload, then restart when you’re ready.";
    static constexpr const char* kAutomaticNote = "Updates download automatically and install when you quit.";
    static constexpr const char* kManualNote = "Check for Updates to install a new version.";

    std::vector<std::string> sections;

    bool pickerEnabled = true;
    // The recording button pauses (else it resumes); its title says which.
    bool recordingButtonPauses = false;
    std::string recordingButtonTitle;
    bool clearEnabled = false;
    bool showsLoginApproval = false;

    // A build without a report engine promises no report and offers no
    // choice of where reports are made.
    std::string reportsNote;
    bool processingModeEnabled = true;
    std::string processingModeHelp;

    std::string accountText;
    // Signed in: "Sign out"; otherwise the sign-in button, with its title.
    bool offersSignOut = false;
    std::string signInTitle;
    bool signInEnabled = true;
    bool showsAccountLink = false;

    std::string versionText;
    // Deferred: "Restart to Update"; otherwise "Check for Updates…".
    bool offersRestart = false;
    std::string updateButtonTitle;
    bool updateButtonEnabled = false;
    std::string updateNote;

    static PreferencesPresentation make(const PreferencesSituation& situation);

    // Whether recording is wanted now: a start was requested or the
    // recorder's intent is set; the recording button pauses exactly then.
    static bool recordingWanted(const AppState& state);
    // The recording button's action, deciding again at the moment of the press.
    static void toggleRecording(AppState& state);
};

} // namespace zelvor
