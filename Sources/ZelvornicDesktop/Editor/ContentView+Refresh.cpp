/*
 * Brings the editor's widgets in line with the state. refresh() takes one Presentation snapshot of
 * the state, the editing flag and the date format, then copies it into the toolbar, menus, header
 * and the content area that fits. The player and the drafts menu are compared with what was last
 * shown and touched only when they differ. Widgets whose signals write back to the state or call
 * refresh() again are set with those signals blocked, so a refresh does not set off another
 * through them.
 */
#include "ZelvornicDesktop/Editor/ContentView.hpp"

#include "ZelvornicDesktop/Editor/EditorText.hpp"
#include "ZelvornicDesktop/Editor/ReportPreview.hpp"
#include "ZelvornicDesktop/Player/ReplayPlayer.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvorApp/Editor/EditorPresentation.hpp"
#include "ZelvorApp/State/AppState.hpp"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvor {

using Presentation = EditorPresentation;

namespace {

// An action's text shows "&" as written instead of taking it for a mnemonic.
QString actionText(const std::string& title) { return QString::fromStdString(title).replace('&', QStringLiteral("&&")); }

// A command that is present but not enabled stays in the menu greyed out; one that is not present
// disappears from it.
void apply(QAction& action, const Presentation::Command& command) {
    action.setText(actionText(command.title));
    action.setVisible(command.present);
    action.setEnabled(command.enabled);
}

void apply(QPushButton& button, const Presentation::Command& command) {
    button.setText(QString::fromStdString(command.title));
    button.setVisible(command.present);
    button.setEnabled(command.enabled);
}

} // namespace

// Ends editing once another clip or another report is selected, so the edit mode of one text is
// not carried over to the next. The first call has nothing to compare with and only records the
// two ids.
void ContentView::endEditingOnChange() {
    const auto& selectedID = state_.editing().selectedID.value();
    const auto& reportID = state_.editing().selectedReportID.value();
    if ((lastSelectedID_ && *lastSelectedID_ != selectedID) || (lastReportID_ && *lastReportID_ != reportID))
        editing_ = false;
    lastSelectedID_ = selectedID;
    lastReportID_ = reportID;
}

void ContentView::refresh() {
    // Must come before the snapshot, which takes editing_ as an input; the other way round, a
    // newly selected clip would be presented once more as being edited.
    endEditingOnChange();
    const Presentation view = Presentation::of(state_, editing_, dates_);

    history_->setEnabled(view.history.enabled);
    more_->setVisible(view.showsMoreMenu);
    saveShortcut_->setEnabled(view.saveShortcutEnabled);
    exportShortcut_->setEnabled(view.exportShortcutEnabled);

    const bool hasClip = view.content != Presentation::Content::empty;
    empty_->setVisible(!hasClip);
    scroll_->setVisible(hasClip);
    // With no clip the whole scroll area is hidden, so its widgets may keep their old contents.
    // The player is still refreshed, so that a clip that is gone does not stay held and loaded
    // here.
    if (!hasClip) {
        refreshPlayer();
        return;
    }

    apply(*writeAgain_, view.writeAgain);
    apply(*addContext_, view.addContext);
    // A submenu appears in its parent menu through its menuAction(), so the title, visibility and
    // enabled state go there and not to the QMenu.
    apply(*draftsMenu_->menuAction(), view.earlierDrafts);
    std::vector<std::pair<std::string, std::string>> drafts;
    for (const auto& draft : view.drafts) drafts.emplace_back(draft.id, draft.label);
    refreshDrafts(drafts);
    apply(*sourceToggle_, view.sourceToggle);
    apply(*export_, view.exportReport);
    apply(*saveVideo_, view.saveVideo);
    apply(*showVideo_, view.showVideo);
    apply(*discard_, view.discard);

    refreshPlayer();
    date_->setText(QString::fromStdString(view.date));
    sourceDraft_->setVisible(view.showsSourceDraft);
    videoSave_->setEnabled(view.saveVideo.enabled);
    EditorText::show(*saveStatus_, view.saveStatus);
    EditorText::colour(*saveStatus_,
                       view.saveStatusIsError ? EditorText::red() : NativeTheme::secondaryText(palette()));
    apply(*edit_, view.edit);
    apply(*share_, view.share);

    using Content = Presentation::Content;
    progress_->setVisible(view.content == Content::progress);
    headline_->setText(QString::fromStdString(view.progressHeadline));
    apply(*cancel_, view.cancel);
    explanation_->setText(QString::fromStdString(view.progressExplanation));
    {
        // setChecked() would emit toggled, whose handler calls refresh() again from inside this
        // one.
        const QSignalBlocker blocker(details_);
        details_->setChecked(diagnostics_);
    }
    details_->setArrowType(diagnostics_ ? Qt::DownArrow : Qt::RightArrow);
    detailsText_->setVisible(diagnostics_);
    detailsText_->setText(QString::fromStdString(view.progressDetails));

    markdown_->setVisible(view.content == Content::editor);
    const QString typed = QString::fromStdString(state_.editing().markdown.value());
    // Typing has already stored the same text in the state, so the editor is left alone then.
    // Setting it regardless would move the cursor to the start and drop the undo history at each
    // keystroke. The blocker keeps text that came from the state from being written back to it.
    if (markdown_->toPlainText() != typed) {
        const QSignalBlocker blocker(markdown_);
        markdown_->setPlainText(typed);
    }

    preview_->setVisible(view.content == Content::preview);
    if (view.content == Content::preview) {
        preview_->setReport(view.previewMarkdown, state_.selected()->directory);
        preview_->setPlayer(state_.editing().player.value());
    }
    noReport_->setVisible(view.content == Content::noReport);
    apply(*writeReport_, view.writeReport);
    writeReport_->setToolTip(QString::fromStdString(view.writeReportUnavailable.value_or("")));
    EditorText::show(*writeReportUnavailable_, view.writeReportUnavailable);
}

// Shows the selected clip's player. The ReplayPlayer widget is made when the first player arrives
// and then reused; a later null is passed on to it as well, so it lets go of the clip while its
// box is hidden.
void ContentView::refreshPlayer() {
    const std::shared_ptr<ClipPlayer>& player = state_.editing().player.value();
    playerBox_->setVisible(player != nullptr);
    // refresh() runs for every watched change, such as progress or typing; the same player is not
    // handed over again.
    if (player == shownPlayer_) return;
    shownPlayer_ = player;
    if (!player_ && player) {
        player_ = new ReplayPlayer(player, true, playerBox_);
        playerBox_->layout()->addWidget(player_);
    } else if (player_) {
        player_->setPlayer(player);
    }
}

void ContentView::refreshDrafts(const std::vector<std::pair<std::string, std::string>>& drafts) {
    // An unchanged list keeps its actions, so a menu that is open is not rebuilt under the pointer
    // by an unrelated refresh.
    if (drafts == drafts_) return;
    drafts_ = drafts;
    // An entry may be the one being chosen right now: the event loop removes the old ones.
    for (QAction* old : draftsMenu_->actions()) {
        draftsMenu_->removeAction(old);
        old->deleteLater();
    }
    for (const auto& [id, label] : drafts_) {
        QAction* entry = new QAction(actionText(label), draftsMenu_);
        // The id is copied into the handler: a reference would point into drafts_, which the next
        // change replaces.
        connect(entry, &QAction::triggered, this, [this, id = id] { chooseDraft(id); });
        draftsMenu_->addAction(entry);
    }
}

} // namespace zelvor
