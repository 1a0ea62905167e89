#pragma once
#include "ZelvorApp/Editing/ProcessingMode.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorReports/ReportEntry.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvor {

class AppState;
class ClipPlayer;

// The editor's side of the application state: the selected clip, its note
// and reports, the shown report's text with its last saved copies, and the
// report engine's run (its flags, mode, progress line and identity).
//
// Main executor only. A run's late output is recognised by
// activeGenerationID, not by locks.
class ReportEditing {
public:
    explicit ReportEditing(AppState& state) : state_(state) {}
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
    // The running engine process is held here by the engine runner.

private:
    [[maybe_unused]] AppState& state_;
};

} // namespace zelvor
