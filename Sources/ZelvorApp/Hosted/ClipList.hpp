#pragma once
#include "ZelvorApp/Captures/ClipDateFormat.hpp"
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorApp/Hosted/ClipPresentation.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

class AppState;

// The clip list window's rules over the application state, with a hosted
// service configured: which clips the search shows, which need attention,
// what the connection notice says, what each row says and offers, and the
// one state command behind every control. The window only draws what this
// answers and forwards its input here.
//
// Holds nothing but the state and the date format; every answer is read
// afresh from the state, so the window recomputes it on each redraw. Main
// executor only, like the state.
class ClipList {
public:
    using Action = ClipPresentation::Action;

    explicit ClipList(AppState& state, ClipDateFormat dates = ClipDateFormat::current());

    // --- the window ---

    enum class MainArea {
        loading, // the first inventory load and selection restore are not done
        empty,   // no saved clips
        list,
    };
    MainArea mainArea() const;

    // The saved clips whose title or date text contains the trimmed query
    // (case-insensitive), in the state's order; every clip for a blank query.
    std::vector<SavedCapture> visibleClips(std::string_view query) const;
    // Every clip whose row needs attention, whatever the search.
    std::vector<SavedCapture> attentionClips() const;
    // "1 report needs attention", "3 reports need attention".
    static std::string attentionBannerText(std::size_t count);
    // The hint under "No clips yet", naming the shortcut when it works.
    std::string emptyClipGuidance() const;

    // The notice shown while the user is not signed in.
    struct ConnectionNotice {
        std::string title;
        std::string detail;
        std::string buttonTitle;
        bool buttonEnabled = true;
        // Empty: no pairing code row.
        std::string pairingCode;
        // "Start a new sign-in" is offered.
        bool offersNewSignIn = false;

        friend bool operator==(const ConnectionNotice&, const ConnectionNotice&) = default;
    };
    // None while signed in.
    std::optional<ConnectionNotice> connectionNotice() const;
    // The hosted error shown above the search while signed in.
    std::optional<std::string> signedInError() const;
    bool showsSearchField() const;
    // Signed in, no error and no clips: the connection section is empty and takes no room.
    bool connectionSectionIsEmpty() const;

    // The notice's primary button, whatever its title, and "Start a new sign-in".
    void signIn();
    void startNewSignIn();
    void openLibrary();
    void openPreferences();
    void tryRewind();
    bool canTryRewind() const;

    // --- selection and keys ---

    std::optional<std::string> selectedID() const;
    // The list's selection written by a click: nothing for none or the
    // current selection, else the state's select (which may refuse).
    void selectFromList(const std::optional<std::string>& captureID);
    // The up or down arrow: the clip to select, none when the key is not
    // handled (nothing visible). Nothing selected or the selection hidden
    // targets the first visible clip; otherwise one step, clamped.
    std::optional<SavedCapture> arrowTarget(std::string_view query, bool down) const;
    // Selects the arrow's target; the clip to scroll to, none when not handled.
    std::optional<SavedCapture> moveSelection(std::string_view query, bool down);
    // Return: activates the selected clip when it is visible; false when not handled.
    bool activateSelection(std::string_view query);
    // The clip a context menu or a double-click acts on: the first clip of
    // the state's list whose id is among `captureIDs`.
    std::optional<SavedCapture> firstActedOn(const std::set<std::string>& captureIDs) const;
    // The banner's "Show": selects the first clip that needs attention; the
    // clip to centre once the search is cleared.
    std::optional<SavedCapture> showAttention();

    // --- rows ---

    ClipPresentation presentation(const SavedCapture& capture) const;
    std::string title(const SavedCapture& capture) const;
    std::string dateText(const SavedCapture& capture) const;
    void perform(Action action, const SavedCapture& capture);
    bool canPerform(Action action) const;
    bool canCopyForAgent(const SavedCapture& capture) const;
    std::optional<std::string> attentionDetail(const SavedCapture& capture, const ClipPresentation& item) const;
    // Return, a double-click and the row's default action.
    void activate(const SavedCapture& capture);
    // An open review of this clip is being submitted.
    bool reviewIsSubmitting(const SavedCapture& capture) const;

    // What one row shows, computed from the state.
    struct Row {
        enum class Button { action, viewProgress, none };

        std::string captureID;
        std::string title;
        // The date text, " · " and the status label.
        std::string detailLine;
        ClipPresentation presentation;
        Button button = Button::none;
        std::string buttonTitle;
        bool buttonEnabled = false;
        std::string buttonAccessibleLabel;
        std::string moreAccessibleLabel;
        bool selected = false;
        // Shown under the row: only while selected.
        std::optional<std::string> attentionLine;
        bool canCopyForAgent = false;
        bool canSaveVideo = false;
        std::string accessibleLabel;

        friend bool operator==(const Row&, const Row&) = default;
    };
    Row row(const SavedCapture& capture) const;

    // Every command a row, its menus and its accessibility actions run.
    enum class Command { primary, viewProgress, copyForAgent, showInFiles, saveVideo };
    void run(Command command, const SavedCapture& capture);

    // A named action, a menu item or a button of a row.
    struct Item {
        std::string title;
        Command command;
        bool enabled = true;

        friend bool operator==(const Item&, const Item&) = default;
    };
    // "Show in Files" and "Save video…" (disabled while any video is saved).
    std::vector<Item> videoActions() const;
    // The more-actions menu: "Copy for agent" when it can, then the video actions.
    std::vector<Item> moreActions(const SavedCapture& capture) const;
    // The row's named accessibility actions, in order; a primary action
    // that cannot run is left out.
    std::vector<Item> accessibilityActions(const SavedCapture& capture) const;

    static constexpr const char* viewProgressTitle = "View progress";
    static constexpr const char* copyForAgentTitle = "Copy for agent";
    static constexpr const char* showInFilesTitle = "Show in Files";
    static constexpr const char* saveVideoTitle = "Save video…";
    static constexpr const char* moreActionsHelp = "Copy for agent, save video or show in Files";
    static constexpr const char* noMatchText = "No clips match your search.";

private:
    bool isWorking(const std::string& captureID) const;
    bool isSelected(const SavedCapture& capture) const;
    bool matches(const SavedCapture& capture, std::string_view trimmedQuery) const;

    AppState& state_;
    ClipDateFormat dates_;
};

} // namespace zelvor
