#pragma once
#include "ZelvorApp/Captures/ClipDateFormat.hpp"
#include "ZelvorApp/Review/CaptureReviewProgressMenu.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/X11/DisplayInfo.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvor {

class AppState;
class CaptureReview;
class MacUpdater;

// What a menu entry does when chosen.
enum class RecorderMenuCommand {
    none,
    saveClip,
    saveVideoOnly,
    continueDraft,
    showProgress,
    openLatestReport,
    copyLatestReportForAgent,
    showWindow,
    openClipsFolder,
    openReports,
    signIn,
    setLookback,
    toggleRecording,
    retryRecording,
    openSettings,     // the tray menu's entry: the state's settings opener
    showPreferences,  // the command group's entry: the application's own
    tryRewind,
    restartToUpdate,
    offerUpdate,
    checkForUpdates,
    quit,
};

// One option of a choice submenu.
struct RecorderMenuOption {
    std::string title;
    double value = 0;
    bool selected = false;

    friend bool operator==(const RecorderMenuOption&, const RecorderMenuOption&) = default;
};

// One line of a menu as the desktop layer draws it: an inactive text, a
// command, a divider or a choice submenu with a check mark on the current
// option. Titles are shown verbatim.
struct RecorderMenuEntry {
    enum class Kind { text, command, divider, choice };

    Kind kind = Kind::text;
    std::string title;
    RecorderMenuCommand command = RecorderMenuCommand::none;
    bool enabled = true;
    // A tooltip; empty for none.
    std::string help;
    // The key that chooses it ("Ctrl+,"); empty for none.
    std::string keyEquivalent;
    std::vector<RecorderMenuOption> options;

    static RecorderMenuEntry text(std::string title);
    static RecorderMenuEntry divider();
    static RecorderMenuEntry button(std::string title, RecorderMenuCommand command, bool enabled = true,
                                    std::string help = {});

    friend bool operator==(const RecorderMenuEntry&, const RecorderMenuEntry&) = default;
};

// True when both lists hold the same rows in the same order (kind, command
// and option values alike), so a drawn menu can take the new texts, tooltips,
// keys and states row by row without being built again.
bool sameRows(const std::vector<RecorderMenuEntry>& drawn, const std::vector<RecorderMenuEntry>& next);

// The tray menu and the main menu's two command groups as values, computed
// afresh from the application state, the recorder, the hot key, the updater
// and the open review at every call, and the commands behind them. Every
// rule of the menus is here (the shortcut in force, the save title, which
// entries show, which are enabled); the desktop layer only draws the rows
// and hands a chosen command back to perform().
//
// It follows every published value those rows read and calls `changed`
// after each change (not while subscribing); the open review is followed
// from the moment it opens until it closes or is replaced.
//
// Main executor only. The state and the updater outlive it.
class RecorderMenuEntries {
public:
    struct Options {
        // The application's terminate request, which passes the quit decision.
        std::function<void()> quit;
        // The application's own settings opener ("Settings…" command group).
        std::function<void()> showPreferences;
        // Called after every change of what the rows read.
        std::function<void()> changed;
        // Dates of the draft entry's help text.
        std::optional<ClipDateFormat> dates;
    };

    RecorderMenuEntries(AppState& state, MacUpdater& updater, Options options);
    RecorderMenuEntries(const RecorderMenuEntries&) = delete;
    RecorderMenuEntries& operator=(const RecorderMenuEntries&) = delete;

    // The tray menu, top to bottom; `displays` are the attached screens.
    std::vector<RecorderMenuEntry> menu(const DisplayList& displays) const;
    // The main menu's recorder commands.
    std::vector<RecorderMenuEntry> recorderCommands() const;
    // The main menu's update commands.
    std::vector<RecorderMenuEntry> updateCommands() const;
    // The main menu's "Settings…" (Ctrl+,).
    RecorderMenuEntry settingsCommand() const;

    // The hot key is registered, has its handler, both statuses are 0 and a shortcut is set.
    bool shortcutInForce() const;
    // "Save last 30 seconds", with two spaces and the shortcut's text when asked.
    std::string saveTitle(bool withShortcut) const;

    // Carries out a chosen command; `value` is a choice's option value.
    // Commands whose target may have changed read it again here.
    void perform(RecorderMenuCommand command, double value = 0);

    static constexpr const char* settingsKey = "Ctrl+,";
    static constexpr const char* shortcutUnavailableText = "Shortcut unavailable — choose another in Settings";
    static constexpr const char* copyForAgentHelp =
        "Copy a link for Claude Code, Codex or Cursor. Anyone with the link can view the report.";
    static constexpr const char* continueDraftHelpPrefix = "Return to your note and trim from ";

private:
    void follow();
    void followReview(const std::shared_ptr<CaptureReview>& review);
    void notify() const;
    static void call(const std::function<void()>& callback);
    bool recordingWanted() const;
    // Rows 6 and 7 of the tray menu, and the command group's second row.
    void appendDraft(std::vector<RecorderMenuEntry>& entries, bool withHelp) const;
    void appendProgress(std::vector<RecorderMenuEntry>& entries) const;
    void appendLatestReport(std::vector<RecorderMenuEntry>& entries) const;
    void appendAccount(std::vector<RecorderMenuEntry>& entries) const;
    RecorderMenuEntry windowEntry() const;
    RecorderMenuEntry tryRewindEntry() const;
    // "Restart to Update" for a downloaded update whose relaunch waits, else
    // the found update that was not downloaded ("Install Update 2.0…").
    std::optional<RecorderMenuEntry> restartEntry() const;

    AppState& state_;
    MacUpdater& updater_;
    Options options_;
    ClipDateFormat dates_;
    bool subscribing_ = true;
    std::vector<Subscription> subscriptions_;
    std::shared_ptr<CaptureReview> review_;
    std::vector<Subscription> reviewSubscriptions_;
    std::unique_ptr<CaptureReviewProgressMenu> progress_;
};

} // namespace zelvor
