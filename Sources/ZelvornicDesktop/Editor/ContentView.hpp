#pragma once
#include "ZelvornicDesktop/Editor/StateObservation.hpp"
#include "ZelvorApp/Captures/ClipDateFormat.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace zelvor {

class AppState;
class CaptureButton;
class ClipPlayer;
class HistorySheet;
class ReplayPlayer;
class ReportPreview;
class StatusFooter;

// The main window's content without a hosted service: pick a saved clip
// (History), play it, have a report written about it on this computer or in
// the cloud, read it rendered, edit it as Markdown, switch between its
// reports, share, export, save or show its video, and move it to the Trash.
//
// It keeps no model data: what it shows is EditorPresentation of the state
// and its own three switches (the History sheet is open, the report is being
// edited, the progress details are expanded); every control calls one
// operation of the state, which guards itself. It redraws on every change of
// a field it reads. Editing ends whenever the selected clip or report changes.
class ContentView final : public QWidget {
public:
    explicit ContentView(AppState& state, QWidget* parent = nullptr);
    ~ContentView() override;

    bool isEditing() const { return editing_; }
    bool diagnosticsExpanded() const { return diagnostics_; }
    // The History sheet while it is open; null otherwise.
    HistorySheet* historySheet() const;

    QMenu& moreMenu() const { return *moreMenu_; }
    QMenu& videoMenu() const { return *videoMenu_; }
    QMenu& draftsMenu() const { return *draftsMenu_; }
    ReportPreview& preview() const { return *preview_; }
    ReplayPlayer* player() const { return player_; }
    QScrollArea& column() const { return *scroll_; }

    static constexpr const char* kHistoryName = "editorHistory";
    static constexpr const char* kSettingsName = "editorSettings";
    static constexpr const char* kMoreName = "editorMore";
    static constexpr const char* kCaptureName = "editorCapture";
    static constexpr const char* kEmptyName = "editorEmpty";
    static constexpr const char* kEmptyCaptureName = "editorEmptyCapture";
    static constexpr const char* kReportName = "editorReport";
    static constexpr const char* kPlayerBoxName = "recording";
    static constexpr const char* kDateName = "editorDate";
    static constexpr const char* kSourceDraftName = "editorSourceDraft";
    static constexpr const char* kVideoName = "editorVideo";
    static constexpr const char* kSaveStatusName = "editorSaveStatus";
    static constexpr const char* kEditName = "editorEdit";
    static constexpr const char* kShareName = "editorShare";
    static constexpr const char* kProgressName = "editorProgress";
    static constexpr const char* kHeadlineName = "editorHeadline";
    static constexpr const char* kCancelName = "editorCancel";
    static constexpr const char* kExplanationName = "editorExplanation";
    static constexpr const char* kDetailsName = "editorDetails";
    static constexpr const char* kDetailsTextName = "editorDetailsText";
    static constexpr const char* kMarkdownName = "editorMarkdown";
    static constexpr const char* kPreviewName = "editorPreview";
    static constexpr const char* kNoReportName = "editorNoReport";
    static constexpr const char* kWriteReportName = "editorWriteReport";
    static constexpr const char* kWriteReportUnavailableName = "editorWriteReportUnavailable";
    static constexpr const char* kFooterName = "editorFooter";

    // The More menu's actions and the two shortcuts, by their titles.
    QAction& writeAgainAction() const { return *writeAgain_; }
    QAction& addContextAction() const { return *addContext_; }
    QAction& sourceToggleAction() const { return *sourceToggle_; }
    QAction& exportAction() const { return *export_; }
    QAction& saveVideoAction() const { return *saveVideo_; }
    QAction& showVideoAction() const { return *showVideo_; }
    QAction& discardAction() const { return *discard_; }
    QAction& saveShortcut() const { return *saveShortcut_; }
    QAction& exportShortcut() const { return *exportShortcut_; }

private:
    QWidget* buildToolbar();
    QWidget* buildEmptyState();
    QWidget* buildReportColumn();
    QWidget* buildHeader(QWidget* parent);
    QWidget* buildProgress(QWidget* parent);
    QWidget* buildNoReport(QWidget* parent);
    void buildMenus();
    void buildShortcuts();
    void observe();

    void refresh();
    void refreshPlayer();
    void refreshDrafts(const std::vector<std::pair<std::string, std::string>>& drafts);
    void endEditingOnChange();

    // The commands that do more than one call.
    void openHistory();
    void toggleSource();
    void editOrFinish();
    void writeReport();
    void chooseDraft(const std::string& id);
    void showRecording();

    AppState& state_;
    ClipDateFormat dates_;
    bool editing_ = false;
    bool diagnostics_ = false;
    std::optional<std::optional<std::string>> lastSelectedID_;
    std::optional<std::optional<std::string>> lastReportID_;
    std::vector<std::pair<std::string, std::string>> drafts_;
    std::shared_ptr<ClipPlayer> shownPlayer_;

    // toolbar
    QToolButton* history_ = nullptr;
    QToolButton* more_ = nullptr;
    QMenu* moreMenu_ = nullptr;
    QMenu* draftsMenu_ = nullptr;
    QAction* writeAgain_ = nullptr;
    QAction* addContext_ = nullptr;
    QAction* sourceToggle_ = nullptr;
    QAction* export_ = nullptr;
    QAction* saveVideo_ = nullptr;
    QAction* showVideo_ = nullptr;
    QAction* discard_ = nullptr;
    QAction* saveShortcut_ = nullptr;
    QAction* exportShortcut_ = nullptr;

    // main area
    QWidget* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* playerBox_ = nullptr;
    ReplayPlayer* player_ = nullptr;
    QLabel* date_ = nullptr;
    QLabel* sourceDraft_ = nullptr;
    QToolButton* video_ = nullptr;
    QMenu* videoMenu_ = nullptr;
    QAction* videoSave_ = nullptr;
    QLabel* saveStatus_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* share_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* headline_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* explanation_ = nullptr;
    QToolButton* details_ = nullptr;
    QLabel* detailsText_ = nullptr;
    QPlainTextEdit* markdown_ = nullptr;
    ReportPreview* preview_ = nullptr;
    QWidget* noReport_ = nullptr;
    QPushButton* writeReport_ = nullptr;
    QLabel* writeReportUnavailable_ = nullptr;
    StatusFooter* footer_ = nullptr;
    HistorySheet* historySheet_ = nullptr;

    StateObservation observation_;
};

} // namespace zelvor
