#include "ZelvorApp/State/AppState.hpp"

#include <utility>

namespace zelvor {

namespace {

constexpr const char* kShortcutUnavailable =
    "Shortcut unavailable. Choose a different shortcut in Settings or save a clip from the tray.";

} // namespace

// The initialiser's last steps, in their order.
void AppState::connect() {
    hotKey_->action = [lifetime = lifetime()] {
        if (AppState* self = alive(lifetime)) self->capture(true);
    };
    // The controller's own changes of intent; holds no reference to the state.
    recorder_->setOnRecordingIntentChanged([&defaults = defaults_](bool desired) {
        defaults.set(RecordingCommands::recordingEnabledKey, desired);
    });
    hosted_->hostedRestoringSession = hosted_->hostedConfiguration().has_value();
    // Begins once the initialiser has returned and the main executor is free.
    startupTask_ = spawn(main_, [lifetime = lifetime()] { return runStartup(lifetime); });
    editing_->installAutosave();

    // A shortcut the user kept but that does not work is said at once;
    // saving from the menu still works.
    if (hotKey_->shortcut().value() && !hotKey_->isInForce()) message = kShortcutUnavailable;
    observePractice();
    // Packages an earlier run left for the desktop's sharing services.
    sharing_->removeLeftoverPackages();
    if (defaults_.boolean(RecordingCommands::recordingEnabledKey) == true) start();
    observeSignInForReliability();
    reliability_->observeRecordingReliability();
}

void AppState::observeSignInForReliability() {
    // Every assignment, the same value too: a session check that leaves the
    // device signed in records the recording state again. The value at
    // subscription is none; the telemetry is made at its first real use.
    signedInReliability_ = hosted_->hostedSignedIn.subscribe(
        [lifetime = lifetime(), initial = true](const bool&) mutable {
            if (std::exchange(initial, false)) return;
            if (AppState* self = alive(lifetime)) self->configureReliability();
        });
}

Task<> AppState::runStartup(Lifetime lifetime) {
    AppState* self = alive(lifetime);
    if (!self) co_return;
    auto loading = self->services().reloadCaptures(true);
    co_await loading.settled();
    self = alive(lifetime);
    if (!self) co_return;

    // The last selection, only when nothing is selected yet and its clip is still listed.
    if (!self->editing().selectedID.value()) {
        const auto stored = self->defaults().string(selectedCaptureIDKey);
        if (stored && self->inventory().find(*stored)) self->services().select(*stored);
    }
    if (self->hostedConfiguration()) self->services().restoreHostedSession();
    self->inventory().initialInventoryRestored = true;
    self->reportNotifications().retryPendingAction();
    if (!self->defaults().boolean(RecordingCommands::recordingEnabledKey) &&
        self->rewindStartupAction() == RewindPractice::StartupAction::startRecording)
        self->start();
    self->offerRewindPracticeIfNeeded();
    self->hosted().hostedSignInReturnInventoryReady = true;
    self->services().presentHostedSignInReturnIfReady();
}

RewindPractice::StartupAction AppState::rewindStartupAction() const {
    using Action = RewindPractice::StartupAction;
    const std::optional<bool> intent = defaults_.boolean(RecordingCommands::recordingEnabledKey);
    if (!inventory_->captures.value().empty()) return intent == false ? Action::stayPaused : Action::startRecording;
    const bool started = defaults_.boolean(RewindPractice::startedKey).value_or(false);
    const bool seen = defaults_.boolean(RewindPractice::seenKey).value_or(false);
    if (started && !seen) return Action::openPractice;
    if (!intent) return seen ? Action::stayPaused : Action::openPractice;
    return *intent ? Action::startRecording : Action::stayPaused;
}

void AppState::offerRewindPracticeIfNeeded() {
    if (!inventory_->initialInventoryRestored.value() || !nativeInterfaceIsReady || automaticPracticeSuppressed ||
        rewindStartupAction() != RewindPractice::StartupAction::openPractice ||
        rewindPractice_->phase().value() != RewindPractice::Phase::inactive || automaticPracticeTask)
        return;
    automaticPracticeTask = spawn(main_, [lifetime = lifetime()]() -> Task<> {
        // Yields once, so an explicit window request queued by the same launch runs first.
        try {
            co_await sleepFor(0);
        } catch (const CancellationError&) {
            co_return; // the explicit request cleared the task itself
        }
        AppState* self = alive(lifetime);
        if (!self) co_return;
        if (!self->automaticPracticeSuppressed &&
            self->rewindStartupAction() == RewindPractice::StartupAction::openPractice)
            self->beginRewindPractice(true);
        self->automaticPracticeTask = Task<>();
    });
}

void AppState::beginRewindPractice(bool automatically) {
    if (rewindPractice_->phase().value() == RewindPractice::Phase::inactive) {
        if (!canStartRewindPractice()) return;
        rewindPractice_->begin(automatically);
    }
    call(openRewindPractice);
}

void AppState::prioritizeExplicitWindow() {
    automaticPracticeSuppressed = true;
    automaticPracticeTask.cancel();
    automaticPracticeTask = Task<>();
    if (rewindPractice_->phase().value() == RewindPractice::Phase::inactive) return;
    // A guide the user opened counts as seen; one that opened by itself does not.
    rewindPractice_->dismiss(!rewindPractice_->openedAutomatically());
    call(closeRewindPractice);
}

void AppState::reviewPracticeClip() {
    const std::optional<SavedCapture> clip = rewindPractice_->capture().value();
    if (!clip || !canStartRewindPractice()) return;
    rewindPractice_->dismiss(true);
    call(closeRewindPractice);
    reviewCapture(*clip);
}

} // namespace zelvor
