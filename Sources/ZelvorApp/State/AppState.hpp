#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorApp/Desktop/DesktopServices.hpp"
#include "ZelvorApp/Editing/ProcessingMode.hpp"
#include "ZelvorApp/Editing/ReportEditing.hpp"
#include "ZelvorApp/Hosted/HostedWorkflow.hpp"
#include "ZelvorApp/Integration/LaunchAtLogin.hpp"
#include "ZelvorApp/Inventory/ClipInventoryState.hpp"
#include "ZelvorApp/Practice/RewindPractice.hpp"
#include "ZelvorApp/Recording/RecordingCommands.hpp"
#include "ZelvorApp/Reliability/AppReliability.hpp"
#include "ZelvorApp/Review/ReviewCoordination.hpp"
#include "ZelvorApp/Sharing/ReportSharing.hpp"
#include "ZelvorApp/Shortcut/GlobalHotKey.hpp"
#include "ZelvorApp/State/BundleValues.hpp"
#include "ZelvorApp/State/StateReliabilityHost.hpp"
#include "ZelvorApp/State/StateServices.hpp"
#include "ZelvorCore/Recording/CaptureController.hpp"
#include "ZelvorHosted/Telemetry/NativeTelemetry.hpp"
#include "ZelvorPlatform/Async/MainExecutor.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Settings/UserDefaults.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

// The application's one observable model: the clip list and selection, the
// editor's report text, the activity flags, the user's settings, the hosted
// workflow's state and every user command. The desktop layer makes exactly
// one and keeps it for the life of the process; every window, menu and view
// reads and commands this one instance.
//
// It is a facade over cohesive parts, each in its own folder with its own
// fields and operations: the clip inventory, report editing and the engine
// run, review coordination, recording commands, sharing, the hosted
// workflow, the reliability events. The parts reach each other only through
// this class.
//
// Everything is confined to the main executor: create it, call it, read it
// and destroy it there; every task it starts runs there. Nothing is locked:
// late results are recognised by identities (the recorder's start request id,
// the review's id, the inventory revision, the report run's id, the hosted
// session revision). Tasks hold the state through lifetime(), never by
// pointer, and end quietly once it is gone.
class AppState {
public:
    using Lifetime = std::weak_ptr<AppState*>;
    // Makes the recording controller; the application's by default.
    using MakeRecorder = std::function<std::unique_ptr<CaptureController>(MainExecutor& main,
                                                                          CaptureConfiguration configuration)>;
    // Makes a fresh review model; one on the state's executors by default.
    using MakeReview = std::function<std::shared_ptr<CaptureReview>()>;
    using Date = SavedCapture::Date;

    // Every collaborator, with a production default where there is one.
    struct Dependencies {
        MainExecutor& main;
        DesktopServices desktop;
        // Null: the standard store, owned by the state.
        UserDefaults* defaults = nullptr;
        // Empty: queues of the state's own for file work and media work.
        ExecutorRef fileWork{};
        ExecutorRef media{};
        // Empty: CaptureController::defaultCapturesRoot().
        std::filesystem::path captureRoot{};
        BundleValues bundle = BundleValues::fromBuild();
        MakeRecorder makeRecorder{};
        // Null: the X11 grabber of the session's display.
        std::unique_ptr<HotKeyGrabber> hotKeyGrabber{};
        // Null: the XDG autostart entry.
        std::unique_ptr<LoginItemService> loginItem{};
        // False: report-ready notifications are not shown (their actions still work).
        bool useDesktopNotifications = true;
        // The session bus when absent.
        std::optional<std::string> notificationBus{};
        MakeReview makeReview{};
        // Empty: the production client, on the main executor.
        HostedWorkflow::MakeClient makeHostedClient{};
        // The wall clock of dates the state writes.
        std::function<Date()> now = [] { return std::chrono::system_clock::now(); };
        // The editor's player, sandbox and engine environment; production defaults.
        ReportEditingOptions editing{};
        // Empty: the parts wired to each other (LinkedStateServices).
        std::function<std::unique_ptr<StateServices>(AppState&)> makeServices{};
        // Where share packages are made; empty: SharePackage::defaultShareRoot().
        std::filesystem::path shareRoot{};
        // Where the system's reasons behind the sentences users see go; null: the system log.
        std::shared_ptr<LogSink> log{};
    };

    explicit AppState(Dependencies dependencies);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // --- collaborators ---
    MainExecutor& main() const { return main_; }
    const DesktopServices& desktop() const { return desktop_; }
    UserDefaults& defaults() const { return defaults_; }
    CaptureController& recorder() const { return *recorder_; }
    GlobalHotKey& hotKey() const { return *hotKey_; }
    LaunchAtLogin& launchAtLogin() const { return *launchAtLogin_; }
    RewindPractice& rewindPractice() const { return *rewindPractice_; }
    ReportNotifications& reportNotifications() const { return hosted_->reportNotifications(); }
    const std::optional<HostedServiceConfiguration>& hostedConfiguration() const {
        return hosted_->hostedConfiguration();
    }
    // Made on first use; null for good when no service is configured.
    HostedServiceClient* hostedClient() const { return hosted_->hostedClient(); }
    // The reliability telemetry recorder, made on first use; it sends with
    // the hosted client, and nothing while there is none.
    NativeTelemetry& reliability() { return reliability_->reliability(); }
    // A fresh review model (loading, "Saving your clip…").
    std::shared_ptr<CaptureReview> makeReview() const;
    Date now() const { return now_(); }
    // Where file work runs off the main executor.
    const ExecutorRef& fileWork() const { return fileWork_; }
    // The operations the parts call on each other.
    StateServices& services() const { return *services_; }
    // Lines of `category` in the state's log.
    Logger logger(std::string category) const { return Logger(log_, std::move(category)); }

    // --- parts ---
    ClipInventoryState& inventory() const { return *inventory_; }
    ReportEditing& editing() const { return *editing_; }
    ReviewCoordination& review() const { return *review_; }
    RecordingCommands& recording() const { return *recording_; }
    ReportSharing& sharing() const { return *sharing_; }
    HostedWorkflow& hosted() const { return *hosted_; }
    AppReliability& reliabilityEvents() const { return *reliability_; }

    // --- fixed at start-up ---
    // Where capture directories are written; nothing is created here.
    const std::filesystem::path& captureRoot() const { return captureRoot_; }
    // The report engine's workspace; absent when the build has none (the
    // engine is then unavailable, it never falls back to the current directory).
    const std::optional<std::filesystem::path>& workspace() const { return workspace_; }
    // The JavaScript runtime of cloud reports.
    const std::string& nodePath() const { return nodePath_; }
    const BundleValues& bundle() const { return bundle_; }

    // --- settings: each assignment stores its user default ---
    static constexpr const char* clipLengthKey = "clipLength";
    static constexpr const char* processingModeKey = "processingMode";
    static constexpr const char* shareReliabilityDataKey = "shareReliabilityData";
    static constexpr const char* pendingUpdateFromBuildKey = "pendingUpdateFromBuild";
    static constexpr const char* selectedCaptureIDKey = "selectedCaptureID";

    // Seconds saved per clip: 60 when "clipLength" reads exactly 60, else 30.
    const Published<double>& lookback() const { return lookback_; }
    void setLookback(double seconds);
    // "local" gives local; anything else, or nothing, gives cloud.
    const Published<ProcessingMode>& processingMode() const { return processingMode_; }
    void setProcessingMode(ProcessingMode mode);
    // True unless a Bool false is stored.
    const Published<bool>& shareReliabilityData() const { return shareReliabilityData_; }
    void setShareReliabilityData(bool share);

    // --- status texts, written by every part ---
    Published<std::string> message;
    Published<std::optional<std::string>> error;
    // One notification for every change of the practice guide, so observers
    // of the state redraw for it as well.
    Published<std::uint64_t> practiceChanges{0};

    // --- derived (no side effects) ---
    // A clip is saved, a report runs, a share package or a movie copy is made.
    bool busy() const;
    bool canCapture() const;
    bool canRetryRecording() const;
    bool canStartRewindPractice() const;
    bool canInstallUpdate() const;
    bool canShare() const;
    std::optional<SavedCapture> selected() const;
    bool hasUnsavedChanges() const;
    bool canViewSource() const;
    // Calls `changed` on every assignment of a field busy(),
    // canStartRewindPractice() or canInstallUpdate() reads, for views that
    // show what they allow; the subscriptions end with the returned tokens.
    [[nodiscard]] std::vector<Subscription> observeActivity(const std::function<void()>& changed) const;

    // --- recording commands ---
    void capture(bool writeReport) { recording_->capture(writeReport); }
    void start() { recording_->start(); }
    void pause() { recording_->pause(); }
    void cancelPendingRecorderStart() { recording_->cancelPendingRecorderStart(); }
    void clear() { recording_->clear(); }

    // --- report selection, editing and the report engine ---
    bool select(const std::string& captureID) { return editing_->select(captureID); }
    bool saveReport() { return editing_->saveReport(); }
    bool selectReport(const std::string& reportID) { return editing_->selectReport(reportID); }
    void generate(std::string_view mode) { editing_->generate(mode); }
    void cancelGeneration() { editing_->cancelGeneration(); }
    void editContext() { editing_->editContext(); }

    // --- review coordination ---
    void reviewCapture(const SavedCapture& capture) { review_->reviewCapture(capture); }
    std::optional<SavedCapture> resumableReviewCapture() const { return review_->resumableReviewCapture(); }
    void dismissCaptureReview(const CaptureReview& review) { review_->dismissCaptureReview(review); }
    void submitCaptureReview(const CaptureReview& review, CaptureReviewSubmission action) {
        review_->submitCaptureReview(review, action);
    }

    // --- sharing, export, video, Trash and quitting ---
    void preparePackage(std::function<void(const std::filesystem::path& archive)> completion) {
        sharing_->preparePackage(std::move(completion));
    }
    void shareReport() { sharing_->shareReport(); }
    void exportReport() { sharing_->exportReport(); }
    void saveVideo(std::optional<SavedCapture> capture) { sharing_->saveVideo(std::move(capture)); }
    void revealVideo(std::optional<std::string> captureID) { sharing_->revealVideo(std::move(captureID)); }
    void openClipsFolder() { sharing_->openClipsFolder(); }
    void discard() { sharing_->discard(); }
    bool prepareToQuit(bool unattended = false) { return sharing_->prepareToQuit(unattended); }

    // --- reliability events ---
    // Pushes the sharing choice, the sign-in and the session to the
    // recorder; called by the sharing setter and after every change of the
    // sign-in, and by the hosted workflow after a session reset.
    void configureReliability() { reliability_->configureReliability(); }
    void recordRecordingState(CapturePhase phase) { reliability_->recordRecordingState(phase); }
    void recordReliability(NativeReliabilityEvent event, std::optional<double> since = std::nullopt,
                           std::optional<Uuid> session = std::nullopt) {
        reliability_->recordReliability(event, since, session);
    }
    // Every event the software updater reports.
    void recordUpdateEvent(MacUpdateEvent event) { reliability_->recordUpdateEvent(event); }

    // --- start-up and the practice guide ---
    // What launch does about recording while the user has not decided.
    RewindPractice::StartupAction rewindStartupAction() const;
    // Opens the practice guide by itself once, when launch and the first
    // inventory load are done and the start-up decision asks for it.
    void offerRewindPracticeIfNeeded();
    void beginRewindPractice(bool automatically);
    // A window the user asked for rules out the automatic practice guide.
    void prioritizeExplicitWindow();
    void reviewPracticeClip();
    // The start-up task, started by the initialiser; runs once.
    const Task<>& startupTask() const { return startupTask_; }

    // --- windows ---
    static constexpr const char* mainWindowTitle = "Zelvornic";
    // The main window forward: the delegate's opener, then the application
    // activated and the window titled mainWindowTitle raised.
    void showWindow();

    // Installed by the desktop layer when launch finishes; until then the
    // state's window requests do nothing.
    std::function<void()> openMainWindow;
    std::function<void()> openPreferences;
    std::function<void()> openCaptureReview;
    std::function<void()> closeCaptureReview;
    std::function<void()> openRewindPractice;
    std::function<void()> closeRewindPractice;

    // --- launch ---
    // Set by the desktop layer once launching has finished.
    bool nativeInterfaceIsReady = false;
    // An explicit window request ruled out the automatic practice guide for this run.
    bool automaticPracticeSuppressed = false;
    Task<> automaticPracticeTask;

    Lifetime lifetime() const { return lifetime_; }
    // The state behind a lifetime handle; null once it is gone.
    static AppState* alive(const Lifetime& lifetime);

private:
    static void call(const std::function<void()>& callback) {
        if (callback) callback();
    }
    void observePractice();
    // Every change of the sign-in reconfigures the telemetry.
    void observeSignInForReliability();
    // The initialiser's steps after every field has its value.
    void connect();
    static Task<> runStartup(Lifetime lifetime);

    MainExecutor& main_;
    DesktopServices desktop_;
    std::unique_ptr<UserDefaults> ownedDefaults_;
    UserDefaults& defaults_;
    std::unique_ptr<SerialQueue> ownedFileWork_;
    std::unique_ptr<SerialQueue> ownedMedia_;
    ExecutorRef fileWork_;
    ExecutorRef media_;
    BundleValues bundle_;
    MakeReview makeReview_;
    std::function<Date()> now_;
    std::shared_ptr<LogSink> log_;

    std::unique_ptr<CaptureController> recorder_;
    std::unique_ptr<GlobalHotKey> hotKey_;
    std::unique_ptr<LaunchAtLogin> launchAtLogin_;
    std::unique_ptr<RewindPractice> rewindPractice_;

    Published<double> lookback_{30};
    Published<ProcessingMode> processingMode_{ProcessingMode::cloud};
    Published<bool> shareReliabilityData_{true};

    std::unique_ptr<ClipInventoryState> inventory_;
    std::unique_ptr<ReportEditing> editing_;
    std::unique_ptr<ReviewCoordination> review_;
    std::unique_ptr<RecordingCommands> recording_;
    std::unique_ptr<ReportSharing> sharing_;
    std::unique_ptr<HostedWorkflow> hosted_;
    std::unique_ptr<StateReliabilityHost> reliabilityHost_;
    std::unique_ptr<AppReliability> reliability_;

    std::unique_ptr<StateServices> services_;
    std::vector<Subscription> practiceObservation_;
    Subscription signedInReliability_;
    Task<> startupTask_;

    std::filesystem::path captureRoot_;
    std::optional<std::filesystem::path> workspace_;
    std::string nodePath_;

    // Last: tasks and callbacks hold it weakly, so it goes first.
    std::shared_ptr<AppState*> lifetime_;
};

} // namespace zelvor
