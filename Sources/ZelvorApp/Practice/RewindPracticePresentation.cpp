/*
 * Works out what the practice window shows in two stages. `of` copies the needed values out of the
 * application state into a plain situation, and `make` derives texts, visible parts and enabled
 * buttons from that copy alone. The phase picks the content; the two step helpers run only for the
 * setup content, and the preview and login fields are filled only once a clip is saved. Fields
 * that a phase does not set keep their defaults.
 */
#include "ZelvorApp/Practice/RewindPracticePresentation.hpp"

#include "ZelvorApp/State/AppState.hpp"

#include <cmath>

namespace zelvor {

RewindPracticeSituation RewindPracticeSituation::of(const AppState& state, bool changingShortcut) {
    const RewindPractice& practice = state.rewindPractice();
    const CaptureController& recorder = state.recorder();
    const GlobalHotKey& hotKey = state.hotKey();
    RewindPracticeSituation situation;
    situation.phase = practice.phase().value();
    situation.hasCapture = practice.capture().value().has_value();
    situation.offersLaunchAtLogin = practice.offersLaunchAtLogin().value();
    situation.error = practice.error().value();
    situation.startRequested = state.recording().startRequested.value();
    situation.recorderStarting = recorder.isStarting();
    situation.desiredRecording = recorder.desiredRecording().value();
    situation.canRetryRecording = state.canRetryRecording();
    situation.needsScreenAccess = recorder.needsScreenAccess();
    situation.shortcutInForce = hotKey.isInForce();
    // Without a shortcut the name keeps its default; describeStepTwo reads it only when the
    // shortcut is in force.
    if (const auto& shortcut = hotKey.shortcut().value()) situation.shortcutName = hotKey.displayName(*shortcut);
    situation.changingShortcut = changingShortcut;
    situation.lookback = state.lookback().value();
    situation.canCapture = state.canCapture();
    situation.canStartRewindPractice = state.canStartRewindPractice();
    situation.loginStatus = state.launchAtLogin().status().value();
    return situation;
}

namespace {

using P = RewindPracticePresentation;
using Phase = RewindPractice::Phase;

void describeStepOne(const RewindPracticeSituation& s, P& p) {
    // Either signal is enough: a start that has been requested or a recorder that is already
    // starting disables the picker and hides the action row.
    const bool starting = s.startRequested || s.recorderStarting;
    p.pickerEnabled = !starting;
    p.showsStarting = starting;
    // Recording is wanted and no retry is offered (recording, recovering): the title and the picker only.
    p.showsActionRow = !starting && !(s.desiredRecording && !s.canRetryRecording);
    if (!p.showsActionRow) return;
    // Three cases while not starting: a possible retry gives kTryAgain, recording not wanted gives
    // kEnableRewind, and recording wanted without a retry has already returned above.
    p.actionTitle = s.canRetryRecording ? P::kTryAgain : P::kEnableRewind;
    // The screen access note takes precedence over the memory note. A retry with access in place
    // and recording still wanted gets no note.
    if (s.needsScreenAccess)
        p.setupNote = P::kDisplayNote;
    else if (!s.desiredRecording)
        p.setupNote = P::kMemoryNote;
}

void describeStepTwo(const RewindPracticeSituation& s, P& p) {
    if (s.shortcutInForce) {
        p.shortcutBox = s.shortcutName;
        p.shortcutAccessibleName = P::kShortcutLabelPrefix + s.shortcutName;
        p.shortcutPrompt = P::kPressShortcut;
        p.changeTitle = s.changingShortcut ? P::kKeepShortcut : P::kChange;
    } else {
        p.shortcutPrompt = P::kChooseShortcut;
    }
    // A broken or missing shortcut shows the recorder whatever the window chose.
    p.showsShortcutRecorder = s.changingShortcut || !s.shortcutInForce;
    // llround goes to the nearest whole second, with halves away from zero: 29.6 reads as 30 and
    // 30.5 as 31.
    p.lookbackCaption = "Saves the last " + std::to_string(static_cast<long long>(std::llround(s.lookback))) +
                        " seconds, or as much as is available. Your test clip stays on this computer.";
    p.saveEnabled = s.canCapture;
    p.error = s.error;
}

} // namespace

RewindPracticePresentation RewindPracticePresentation::make(const RewindPracticeSituation& s) {
    P p;
    const bool saved = s.phase == Phase::saved;
    p.title = saved ? kSavedTitle : kWindowTitle;
    p.subtitle = saved ? kSavedSubtitle : kSubtitle;
    switch (s.phase) {
    case Phase::inactive: p.content = Content::none; break;
    case Phase::trying: p.content = Content::setup; break;
    case Phase::saving: p.content = Content::saving; break;
    case Phase::saved: p.content = Content::saved; break;
    }
    // A failed save puts the guide back in the trying phase, so its error text is shown through
    // step two here and not in the saving content.
    if (p.content == Content::setup) {
        describeStepOne(s, p);
        describeStepTwo(s, p);
    }
    if (saved) {
        p.showsPreview = s.hasCapture;
        p.showsLoginOffer = s.offersLaunchAtLogin;
        p.loginStatusText = loginStatusLine(s.loginStatus);
    }
    p.footerOffersReview = saved;
    // Review needs both a saved clip and the state's permission to start another practice; the
    // footer can therefore offer it while it is disabled.
    p.reviewEnabled = saved && s.canStartRewindPractice;
    // The last choice covers trying and also inactive, where no content is shown.
    p.closeTitle = saved ? kDone : s.phase == Phase::saving ? kCloseGuide : kSkipForNow;
    return p;
}

std::string RewindPracticePresentation::loginStatusLine(LoginItemStatus status) {
    switch (status) {
    case LoginItemStatus::notRegistered: return "Does not open at login.";
    case LoginItemStatus::enabled: return "Opens automatically when you log in.";
    case LoginItemStatus::requiresApproval: return "Allow Zelvornic in Login Items in system settings.";
    case LoginItemStatus::notFound: return "The system could not find this app as a login item.";
    }
    // Reached only when the status matches none of the cases above.
    return "Launch-at-login status is unavailable.";
}

} // namespace zelvor
