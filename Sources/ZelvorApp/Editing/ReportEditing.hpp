#pragma once
#include "ZelvorApp/Editing/ProcessingMode.hpp"
#include "ZelvorApp/Editing/ReportEngineProcess.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorPlatform/Process/BubblewrapSandbox.hpp"
#include "ZelvorReports/ReportDocument.hpp"
#include "ZelvorReports/ReportEntry.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

class AppState;
class ClipPlayer;
struct SavedCapture;
class ReportStore;

// What the editor takes from its surroundings; tests replace parts.
struct ReportEditingOptions {
    using MakePlayer = std::function<std::shared_ptr<ClipPlayer>(const std::filesystem::path& clip)>;

    // The editor's player of a clip; default: one that decodes on a thread of its own.
    MakePlayer makePlayer;
    // The sandbox program of the local engine.
    std::filesystem::path bubblewrap = BubblewrapSandbox::kDefaultPath;
    // The engines' environment before their own changes; none: the
    // application's, read when each run starts.
    std::optional<ProcessEnvironment> environment;
    // The note and the report text are saved this long after their last change.
    double autosaveDelay = 0.6;
};

// The editor's side of the application state: the selected clip, its note
// and reports, the shown report's text with its last saved copies, the
// autosave of both, and the report engine's run (its flags, mode, progress
// line and identity).
//
// Edits are written through the clip's ReportStore and intent.txt; a new
// report comes from the report engine, an outside process (the local engine
// under bubblewrap without network, the cloud engine under the JavaScript
// runtime) whose output is read off the main executor and whose Markdown
// file is loaded when it exits with success.
//
// Main executor only. A run's late output is recognised by
// activeGenerationID, not by locks; at most one run exists, since a run
// makes the state busy and every command here refuses while it is.
class ReportEditing {
public:
    using MakePlayer = ReportEditingOptions::MakePlayer;
    using Options = ReportEditingOptions;

    explicit ReportEditing(AppState& state, Options options = {});
    ~ReportEditing();
    ReportEditing(const ReportEditing&) = delete;
    ReportEditing& operator=(const ReportEditing&) = delete;

    // --- selection and editing ---
    Published<std::optional<std::string>> selectedID;
    Published<std::shared_ptr<ClipPlayer>> player;
    // The selected clip's note, autosaved.
    Published<std::string> intent;
    // The shown report's editable text, autosaved, and its text as loaded.
    Published<std::string> markdown;
    Published<std::string> originalMarkdown;
    Published<std::vector<ReportEntry>> reportEntries;
    Published<std::optional<std::string>> selectedReportID;
    Published<bool> showingOriginal{false};
    Published<std::optional<std::string>> saveError;
    // The note and the report text as last saved.
    std::string savedIntent;
    std::string savedMarkdown;
    // Keeps the autosave pipeline alive.
    std::vector<Subscription> autosave;

    // --- the report engine's run ---
    Published<bool> generating{false};
    Published<bool> cancelling{false};
    Published<ProcessingMode> generationMode{ProcessingMode::cloud};
    Published<std::string> progress;
    std::optional<Uuid> activeGenerationID;
    // The running engine; null when none.
    std::unique_ptr<ReportEngineProcess> generationProcess;

    // --- operations ---
    // Shows the clip: saves edits first, then reads its note, its reports
    // and the report it had selected. True when the clip is now selected
    // (also when its report could not be opened); false when busy, when the
    // edits could not be saved or when the clip is not listed.
    bool select(const std::string& captureID);
    // Writes a changed note to intent.txt and changed text to the shown
    // report's working copy (or a new manual report). True when nothing
    // needed saving or everything was saved; the reason is in saveError otherwise.
    bool saveReport();
    // Shows a document as the editor's text.
    void apply(const ReportDocument& document);
    // Shows another report of the selected clip, after saving edits.
    bool selectReport(const std::string& reportID);
    // Shows the engine's new file when its clip is still selected; the
    // inventory is reloaded either way. Throws what the store throws.
    void loadGeneratedReport(const std::filesystem::path& output, const std::string& captureID);
    // Runs the report engine on the selected clip. Only the two modes ever
    // reach the report's file name: "local" runs the local engine, any
    // other text the cloud engine.
    void generate(ProcessingMode mode);
    void generate(std::string_view mode);
    // Asks the running engine to stop (SIGTERM, then SIGKILL after five
    // seconds); the run ends when the process has exited.
    void cancelGeneration();
    // Asks for the clip's note in an alert and saves it.
    void editContext();
    // Saves the note and the report text autosaveDelay after each change,
    // unless a run is under way. Called once by the state's initialiser.
    void installAutosave();

    // The texts of the outcomes.
    static constexpr const char* captureUnavailableError =
        "This capture is no longer available. The previous capture is still open.";
    static constexpr const char* openReportFailurePrefix = "Could not open the report: ";
    static constexpr const char* saveFailurePrefix = "Could not save report: ";
    static constexpr const char* switchFailurePrefix = "Could not switch reports: ";
    static constexpr const char* startFailurePrefix = "Could not start report engine: ";
    static constexpr const char* writeFailurePrefix = "Could not write the report. Your recording is saved. ";
    static constexpr const char* openDraftFailurePrefix = "The draft was generated but could not be opened: ";
    static constexpr const char* stoppedMessage = "Report stopped. Your recording is saved.";
    static constexpr const char* stoppingProgress = "Stopping…";
    static constexpr const char* localStartProgress = "Preparing local model…";
    static constexpr const char* cloudStartProgress = "Preparing the recording for cloud processing…";
    static constexpr const char* contextQuestion = "What were you trying to do?";
    static constexpr const char* contextExplanation = "Optional context for the next report.";
    // A report (or its working copy) larger than this is not opened, as the inventory reads nothing larger.
    static constexpr std::size_t maximumReportBytes = 1 << 20;

private:
    struct Run {
        Uuid generation;
        std::filesystem::path output;
        std::string captureID;
    };

    ReportEngineSetup engineSetup() const;
    // The clip's store, its reads capped at maximumReportBytes.
    static ReportStore openStore(const std::filesystem::path& captureDirectory);
    std::string readIntent(const SavedCapture& capture) const;
    void resetEditor(const std::string& captureID);
    void engineSaid(const Uuid& generation, const std::string& line);
    void engineEnded(const Run& run, const ReportEngineProcess::Exit& exit);
    void scheduleAutosave();

    AppState& state_;
    Options options_;
    TimerHandle autosaveTimer_;
};

} // namespace zelvor
