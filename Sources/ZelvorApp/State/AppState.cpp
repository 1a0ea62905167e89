/*
 * Assembles the application's state from the dependencies given, with production parts where one
 * is left out, and answers questions about it. The constructor creates the parts in an order that
 * lets later ones use earlier ones, reads the stored settings and ends in connect(), which wires
 * the callbacks and may start recording. Setters change the value in memory first and the stored
 * one after it. Predicates such as busy() and canInstallUpdate() combine the parts' current values
 * and keep nothing themselves, while observeActivity() tells a caller when to ask again.
 */
#include "ZelvorApp/State/AppState.hpp"

#include "ZelvorApp/Sharing/SharePackage.hpp"
#include "ZelvorApp/State/LinkedStateServices.hpp"
#include "ZelvorPlatform/X11/X11HotKeyGrabber.hpp"

#include <stdexcept>
#include <utility>

namespace zelvor {

namespace {

std::unique_ptr<UserDefaults> standardDefaultsUnless(const UserDefaults* given) {
    // Null here means the caller's defaults are used and stay the caller's to keep alive; the
    // constructor binds its reference to whichever exists.
    return given ? nullptr : std::make_unique<UserDefaults>(UserDefaults::standardLocation());
}

std::unique_ptr<SerialQueue> queueUnless(const ExecutorRef& given, const char* label) {
    return given.isAlive() ? nullptr : std::make_unique<SerialQueue>(label);
}

std::optional<HostedServiceConfiguration> configurationOf(const BundleValues& bundle) {
    // Any error means the build has no hosted service; nothing is reported.
    try {
        return HostedServiceConfiguration::fromSetting(bundle.serviceURL);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The build's own number; a batch waits 2 s and batches start at least 30 s apart.
AppReliability::Options reliabilityOptions(const BundleValues& bundle) {
    return {NativeTelemetryBatch::parseBuild(bundle.buildNumber), NativeTelemetry::hostOperatingSystemMajor(), 2.0,
            30.0};
}

AppState::MakeRecorder productionRecorder() {
    return [](MainExecutor& main, CaptureConfiguration configuration) {
        return std::make_unique<CaptureController>(main, std::move(configuration));
    };
}

} // namespace

// Members are initialised in declaration order, whatever the order here, so each owned fallback
// must be declared before the reference or executor taken from it.
AppState::AppState(Dependencies dependencies)
    : main_(dependencies.main),
      desktop_(dependencies.desktop),
      ownedDefaults_(standardDefaultsUnless(dependencies.defaults)),
      defaults_(dependencies.defaults ? *dependencies.defaults : *ownedDefaults_),
      ownedFileWork_(queueUnless(dependencies.fileWork, "com.zelvornic.file-work")),
      ownedMedia_(queueUnless(dependencies.media, "com.zelvornic.media")),
      fileWork_(ownedFileWork_ ? ownedFileWork_->ref() : dependencies.fileWork),
      media_(ownedMedia_ ? ownedMedia_->ref() : dependencies.media),
      bundle_(std::move(dependencies.bundle)),
      makeReview_(std::move(dependencies.makeReview)),
      now_(std::move(dependencies.now)),
      log_(dependencies.log ? std::move(dependencies.log) : makeSystemLogSink()),
      lifetime_(std::make_shared<AppState*>(this)) {
    // The recorder, the shortcut, the login item and the practice guide first.
    MakeRecorder makeRecorder = dependencies.makeRecorder ? std::move(dependencies.makeRecorder) : productionRecorder();
    recorder_ = makeRecorder(main_, CaptureConfiguration::applicationDefault());
    std::unique_ptr<HotKeyGrabber> grabber = std::move(dependencies.hotKeyGrabber);
    if (!grabber) grabber = std::make_unique<X11HotKeyGrabber>();
    hotKey_ = std::make_unique<GlobalHotKey>(
        GlobalHotKey::Options{defaults_, "captureShortcut.v1", std::move(grabber), main_.ref()});
    launchAtLogin_ = dependencies.loginItem ? std::make_unique<LaunchAtLogin>(std::move(dependencies.loginItem))
                                            : std::make_unique<LaunchAtLogin>();
    rewindPractice_ = std::make_unique<RewindPractice>(RewindPractice::Options{defaults_});

    // The settings, as stored; nothing is rewritten until the next assignment.
    lookback_ = defaults_.number(clipLengthKey) == 60.0 ? 60.0 : 30.0;
    // Only the exact string "local" selects local processing; a missing or unknown value gives
    // cloud.
    processingMode_ = defaults_.string(processingModeKey) == "local" ? ProcessingMode::local : ProcessingMode::cloud;
    shareReliabilityData_ = defaults_.boolean(shareReliabilityDataKey).value_or(true);

    // The scans run on a queue of the inventory's own unless file work was given one.
    inventory_ = std::make_unique<ClipInventoryState>(*this, dependencies.fileWork);
    editing_ = std::make_unique<ReportEditing>(*this, std::move(dependencies.editing));
    review_ = std::make_unique<ReviewCoordination>(*this);
    recording_ = std::make_unique<RecordingCommands>(*this);
    sharing_ = std::make_unique<ReportSharing>(
        *this, dependencies.shareRoot.empty() ? SharePackage::defaultShareRoot() : std::move(dependencies.shareRoot));
    ReportNotifications::Options notifications{main_.ref(), dependencies.useDesktopNotifications,
                                               std::move(dependencies.notificationBus)};
    hosted_ = std::make_unique<HostedWorkflow>(*this, configurationOf(bundle_), std::move(dependencies.makeHostedClient),
                                               std::move(notifications));
    // The host is created first because AppReliability is given a reference to it, along with the
    // phase of the recorder made above.
    reliabilityHost_ = std::make_unique<StateReliabilityHost>(*this);
    reliability_ = std::make_unique<AppReliability>(main_, *reliabilityHost_, recorder_->phase(),
                                                    reliabilityOptions(bundle_));

    captureRoot_ = dependencies.captureRoot.empty() ? CaptureController::defaultCapturesRoot()
                                                    : std::move(dependencies.captureRoot);
    workspace_ = bundle_.workspace();
    nodePath_ = bundle_.javaScriptRuntime();

    // A custom factory receives this object with its parts, settings and paths already filled in,
    // so it may read them.
    services_ = dependencies.makeServices ? dependencies.makeServices(*this)
                                          : std::make_unique<LinkedStateServices>(*this);
    // This has to stay last: it uses the parts made above and can call start() at once when
    // recording was left enabled.
    connect();
}

AppState::~AppState() = default;

// The result is a plain pointer that keeps nothing alive, so code that suspends must ask again
// afterwards, as runStartup() does after its co_await.
AppState* AppState::alive(const Lifetime& lifetime) {
    const auto self = lifetime.lock();
    return self ? *self : nullptr;
}

void AppState::observePractice() {
    auto forward = [lifetime = lifetime()](const auto&) {
        // Adding 1 gives watchers a new value for each change, whichever practice field it came
        // from.
        if (AppState* self = alive(lifetime)) self->practiceChanges = self->practiceChanges.value() + 1;
    };
    // Each subscription hears the current value first; the state's own
    // notifications begin with the first real change.
    practiceObservation_.push_back(rewindPractice_->phase().subscribe(forward));
    practiceObservation_.push_back(rewindPractice_->capture().subscribe(forward));
    practiceObservation_.push_back(rewindPractice_->error().subscribe(forward));
    practiceObservation_.push_back(rewindPractice_->offersLaunchAtLogin().subscribe(forward));
    // The four first calls above have each added 1, so the count goes back to 0 before real
    // changes are counted.
    practiceChanges = 0;
}

std::shared_ptr<CaptureReview> AppState::makeReview() const {
    // A supplied maker replaces the whole construction; the options below are then not used.
    if (makeReview_) return makeReview_();
    CaptureReview::Options options;
    options.main = main_.ref();
    options.fileWork = fileWork_;
    options.media = media_;
    options.now = now_;
    options.log = log_;
    return CaptureReview::make(std::move(options));
}

// --- settings ---

void AppState::setLookback(double seconds) {
    // Use 30 or 60 seconds: the constructor reads 60 back as 60 and anything else as 30, so 45
    // would last only until the next launch.
    lookback_ = seconds;
    defaults_.set(clipLengthKey, seconds);
}

void AppState::setProcessingMode(ProcessingMode mode) {
    processingMode_ = mode;
    // The constructor compares this text with "local", so changing that raw value would make a
    // stored local choice load as cloud.
    defaults_.set(processingModeKey, std::string(rawValue(mode)));
}

void AppState::setShareReliabilityData(bool share) {
    shareReliabilityData_ = share;
    defaults_.set(shareReliabilityDataKey, share);
    // Opting out drops the pending update before reliability is configured again, and by then the
    // new choice is already in memory and stored.
    if (!share) reliability_->forgetPendingUpdate();
    configureReliability();
}

// --- derived ---

bool AppState::busy() const {
    // Hosted uploads and sign-in are not counted here; callers that must wait for those test them
    // separately.
    return recording_->capturing.value() || editing_->generating.value() || sharing_->sharing.value() ||
           sharing_->exportingVideo.value();
}

// Recording must be running with at least one second buffered: 0.9 is refused, 1.0 is enough. A
// start still under way also refuses.
bool AppState::canCapture() const {
    return !recording_->capturing.value() && !recording_->startRequested.value() && !recorder_->isStarting() &&
           recorder_->isRecording().value() && recorder_->bufferedSeconds().value() >= 1.0;
}

// A retry is offered only in the two phases where recording is blocked, and not while an earlier
// request is still being handled.
bool AppState::canRetryRecording() const {
    const CapturePhase phase = recorder_->phase().value();
    return !recording_->startRequested.value() && !recorder_->isStarting() &&
           (phase == CapturePhase::permissionRequired || phase == CapturePhase::unavailable);
}

// The captureReviewTask test also covers a review that is still being prepared, before
// captureReview itself has a value.
bool AppState::canStartRewindPractice() const {
    return inventory_->initialInventoryRestored.value() && !busy() && !hosted_->hostedSigningIn.value() &&
           !review_->captureReview.value() && !review_->captureReviewTask.value() &&
           hosted_->hostedUploads.value().empty();
}

// Recording in progress does not block an update, but a start under way does, as does a practice
// guide in any phase but inactive.
bool AppState::canInstallUpdate() const {
    return !busy() && !recording_->startRequested.value() && !recorder_->isStarting() &&
           !hosted_->hostedSigningIn.value() && !review_->captureReview.value() &&
           !review_->captureReviewTask.value() && hosted_->hostedUploads.value().empty() &&
           rewindPractice_->phase().value() == RewindPractice::Phase::inactive;
}

std::vector<Subscription> AppState::observeActivity(const std::function<void()>& changed) const {
    std::vector<Subscription> subscriptions;
    const auto watch = [&](const auto& field) {
        // The callback is copied into each subscription because the reference passed in may not
        // outlive this call. As a subscription hears its current value first, the caller should
        // expect a call for each field during set-up.
        subscriptions.push_back(field.subscribe([changed](const auto&) { changed(); }));
    };
    watch(recording_->capturing);
    watch(recording_->startRequested);
    watch(editing_->generating);
    watch(sharing_->sharing);
    watch(sharing_->exportingVideo);
    watch(inventory_->initialInventoryRestored);
    watch(hosted_->hostedSigningIn);
    watch(hosted_->hostedUploads);
    watch(review_->captureReview);
    watch(review_->captureReviewTask);
    // This one counter stands for the practice guide's phase, capture, error and login offer.
    watch(practiceChanges);
    return subscriptions;
}

bool AppState::canShare() const {
    return editing_->selectedReportID.value().has_value() && !busy() && !editing_->showingOriginal.value();
}

std::optional<SavedCapture> AppState::selected() const {
    const auto& id = editing_->selectedID.value();
    if (!id) return std::nullopt;
    // The clip is copied out, so the caller does not depend on the inventory's storage. A selected
    // id that is no longer listed gives none.
    if (const SavedCapture* capture = inventory_->find(*id)) return *capture;
    return std::nullopt;
}

bool AppState::hasUnsavedChanges() const {
    // The texts themselves are compared, so typing a change and then undoing it by hand counts as
    // unsaved no longer.
    return editing_->intent.value() != editing_->savedIntent || editing_->markdown.value() != editing_->savedMarkdown;
}

bool AppState::canViewSource() const {
    const auto& shown = editing_->selectedReportID.value();
    if (!shown) return false;
    // A report id that is not among the entries falls through to false, the same answer a manual
    // report gets.
    for (const ReportEntry& entry : editing_->reportEntries.value())
        if (entry.id == *shown) return entry.kind != ReportKind::manual;
    return false;
}

// --- windows ---

void AppState::showWindow() {
    // Opening comes first because the last step looks the window up by its title.
    call(openMainWindow);
    desktop_.windows.activate();
    desktop_.windows.raiseWindowTitled(mainWindowTitle);
}

} // namespace zelvor
