/*
 * Carries one report engine run from start to finish. generate() saves pending edits, builds the
 * command, marks the run active and launches the process, whose handlers come back through
 * engineSaid() and engineEnded(). Both compare the run's id with activeGenerationID, so output
 * from an earlier run changes nothing. engineEnded() first clears the run state, then settles on
 * one outcome: stopped, sandbox refused, not written, or loaded into the editor.
 */
#include "ZelvorApp/Editing/ReportEditing.hpp"

#include "ZelvorApp/Editing/ReportEngineError.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"
#include "ZelvorReports/ReportStore.hpp"

namespace zelvor {

namespace {

// Only a report that is certainly not there counts as unwritten; a folder
// that cannot be searched any more leaves it to the load, which says so.
bool outputMissing(const std::filesystem::path& output) {
    try {
        return itemTypeNoFollow(output) == ItemType::missing;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

ReportEngineSetup ReportEditing::engineSetup() const {
    ReportEngineSetup setup;
    // Without a workspace the engine is unavailable; nothing else is tried.
    setup.workspace = state_.workspace() ? state_.workspace()->string() : std::string();
    setup.nodePath = state_.nodePath();
    setup.bubblewrap = options_.bubblewrap;
    setup.environment = options_.environment;
    return setup;
}

void ReportEditing::generate(std::string_view mode) {
    generate(mode == rawValue(ProcessingMode::local) ? ProcessingMode::local : ProcessingMode::cloud);
}

void ReportEditing::generate(ProcessingMode mode) {
    const std::optional<SavedCapture> capture = state_.selected();
    // saveReport() comes last so that nothing is written without a selection or while busy. If
    // saving fails no run starts, and the reason is in saveError.
    if (!capture || state_.busy() || !saveReport()) return;

    bool prepared = false;
    try {
        prepared = CaptureReviewPreparation::preparedSelection(capture->directory).has_value();
    } catch (const std::exception& failure) {
        state_.error = std::string(failure.what());
        return;
    }
    // The engine gets the prepared input file when a prepared selection exists, otherwise the
    // whole capture directory.
    const std::filesystem::path input =
        prepared ? capture->directory / CaptureReviewPreparation::reportInputName : capture->directory;
    // One id serves both as part of the output file's name and as the mark by which the handlers
    // recognise their run.
    const Uuid generation = Uuid::random();
    const Run run{generation,
                  capture->directory / ReportEngineCommand::outputFileName(mode, state_.now(), generation),
                  capture->id()};
    ReportEngineCommand command;
    try {
        // Built before any run state changes, so an unavailable engine needs no undoing.
        command = ReportEngineCommand::make(engineSetup(), {mode, input, intent.value(), run.output});
    } catch (const ReportEngineError& unavailable) {
        state_.error = std::string(unavailable.what()); // nothing runs
        return;
    }

    // The run is marked active before the launch, because the handlers ignore a run whose id is
    // not in activeGenerationID.
    state_.error = std::nullopt;
    generating = true;
    cancelling = false;
    state_.message = "";
    generationMode = mode;
    activeGenerationID = generation;
    progress = mode == ProcessingMode::local ? localStartProgress : cloudStartProgress;

    // The handlers hold the state's lifetime instead of `this`: if the application state is gone
    // when they run, they do nothing.
    ReportEngineProcess::Handlers handlers{
        [lifetime = state_.lifetime(), generation](const std::string& line) {
            if (AppState* self = AppState::alive(lifetime)) self->editing().engineSaid(generation, line);
        },
        [lifetime = state_.lifetime(), run](const ReportEngineProcess::Exit& exit) {
            if (AppState* self = AppState::alive(lifetime)) self->editing().engineEnded(run, exit);
        },
    };
    try {
        generationProcess = ReportEngineProcess::launch(command, state_.main(), std::move(handlers));
    } catch (const std::exception& failure) {
        // No process exists to report an end, so engineEnded() will not come and the run is closed
        // here.
        generating = false;
        generationProcess.reset();
        activeGenerationID = std::nullopt;
        state_.error = startFailurePrefix + std::string(failure.what());
    }
}

void ReportEditing::engineSaid(const Uuid& generation, const std::string& line) {
    if (activeGenerationID != generation) return; // a run that has ended
    progress = line;
}

void ReportEditing::engineEnded(const Run& run, const ReportEngineProcess::Exit& exit) {
    if (activeGenerationID != run.generation) return;
    // Taken over before the outcome is chosen, because the failure texts below append progress.
    if (exit.lastLine) progress = *exit.lastLine;
    generating = false;
    generationProcess.reset();
    activeGenerationID = std::nullopt;

    // Checked before the exit status, so a run the user stopped is reported as stopped even if the
    // engine managed to exit with success.
    if (cancelling.value()) {
        // Whatever the engine wrote before it stopped stays, unshown.
        cancelling = false;
        progress = "";
        state_.message = stoppedMessage;
        return;
    }
    // Comes before the general failure check so that a refused sandbox reads as a failure to
    // start, not a failure to write.
    if (exit.sandboxRefused) {
        state_.error = startFailurePrefix + std::string(ReportEngineError::sandboxRefused().what()) + " " +
                       progress.value();
        return;
    }
    // A successful exit is not enough: with exit success but no output file, the user sees the
    // write failure followed by the engine's last line.
    if (!exit.succeeded() || outputMissing(run.output)) {
        state_.error = writeFailurePrefix + progress.value();
        return;
    }
    try {
        loadGeneratedReport(run.output, run.captureID);
    } catch (const std::exception& failure) {
        state_.error = openDraftFailurePrefix + std::string(failure.what());
        return;
    }
    state_.message = "";
    progress = "";
}

void ReportEditing::loadGeneratedReport(const std::filesystem::path& output, const std::string& captureID) {
    const std::optional<SavedCapture> capture = state_.selected();
    if (!capture || capture->id() != captureID) {
        // The report stays with its own clip; the inventory shows it has one.
        state_.services().refreshCaptures();
        return;
    }
    const ReportStore store = openStore(capture->directory);
    reportEntries = store.list();
    // The store knows a report by its file name, so the output path's last component serves as the
    // report id.
    apply(store.select(output.filename().string()));
    state_.services().refreshCaptures();
}

void ReportEditing::cancelGeneration() {
    if (!generating.value() || cancelling.value()) return;
    // Set before stop() so that the coming exit counts as a cancellation. generating stays true
    // until engineEnded(), which keeps the state busy while the process shuts down; a second call
    // in that time returns early.
    cancelling = true;
    if (generationProcess) generationProcess->stop();
    progress = stoppingProgress;
}

} // namespace zelvor
