/*
 * Builds the editor's widgets and turns their clicks into commands on the state. The constructor
 * makes the menus, the toolbar, the empty state, the report column and the footer, and only then
 * starts watching the state's published values, each change of which leads to refresh(). Commands
 * mostly just call the state and let the watched values bring the result back. The editing and
 * details flags are the view's own and not published, so handlers that change them call refresh()
 * themselves.
 */
#include "ZelvornicDesktop/Editor/ContentView.hpp"

#include "ZelvornicDesktop/Editor/CaptureButton.hpp"
#include "ZelvornicDesktop/Editor/EditorText.hpp"
#include "ZelvornicDesktop/Editor/HistorySheet.hpp"
#include "ZelvornicDesktop/Editor/ReportPreview.hpp"
#include "ZelvornicDesktop/Editor/StatusFooter.hpp"
#include "ZelvornicDesktop/Platform/QtSharePicker.hpp"
#include "ZelvornicDesktop/Player/ReplayPlayer.hpp"
#include "ZelvornicDesktop/Theme/NativePrimaryButton.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvornicDesktop/Theme/ThemeIcons.hpp"
#include "ZelvorApp/Editor/EditorPresentation.hpp"
#include "ZelvorApp/State/AppState.hpp"

#include <QAction>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvor {

using Presentation = EditorPresentation;

namespace {

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// The empty state's symbol: a circle holding an arrow that turns back.
class TurnBackSymbol final : public QWidget {
public:
    explicit TurnBackSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(52, 52); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(NativeTheme::secondaryText(palette()), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        // The inset of 2 leaves room for the pen, which reaches 1 beyond the outline on either
        // side. From the fixed size of 52 this gives a circle 48 wide, so the centre is (26, 26)
        // and r is 24; the arrow is drawn in fractions of r.
        const QRectF bounds = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.drawEllipse(bounds);
        const QPointF c = bounds.center();
        const double r = bounds.width() / 2;
        QPainterPath arrow;
        arrow.moveTo(c.x() - r * 0.35, c.y() - r * 0.2);
        arrow.lineTo(c.x() + r * 0.15, c.y() - r * 0.2);
        // The arc's box is 14.4 square with its corner at (22.4, 21.2). Starting at 90 degrees,
        // its top is (29.6, 21.2), exactly where the line before it ended. The sweep of -180 runs
        // clockwise down the right side to (29.6, 35.6), which is the height of the closing line,
        // c.y() + r * 0.4.
        arrow.arcTo(QRectF(c.x() - r * 0.15, c.y() - r * 0.2, r * 0.6, r * 0.6), 90, -180);
        arrow.lineTo(c.x() - r * 0.2, c.y() + r * 0.4);
        painter.drawPath(arrow);
        QPainterPath head;
        // The head is an open chevron pointing left: its tip at (17.1, 21.2) lies on the upper
        // line, just beyond that line's start at x 17.6, with both arms ending 4.8 above and below
        // it.
        head.moveTo(c.x() - r * 0.15, c.y() - r * 0.4);
        head.lineTo(c.x() - r * 0.37, c.y() - r * 0.2);
        head.lineTo(c.x() - r * 0.15, c.y());
        painter.drawPath(head);
    }
};

// Keeps its one child at 16:9 of the width it is given.
class AspectBox final : public QWidget {
public:
    explicit AspectBox(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Only a starting height, 16:9 of the 640 in sizeHint(); the first resize to another width
        // replaces it.
        setFixedHeight(360);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    QSize sizeHint() const override { return {640, 360}; }

protected:
    // A scroll area's layout ignores height-for-width: the height follows each new width instead.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Integer division rounds down: a width of 640 gives 360, and 840 gives 472.
        const int height = event->size().width() * 9 / 16;
        // setFixedHeight() also sets the minimum height, so minimumHeight() tells the height set
        // last. It triggers another resize event, but one with the same width, which computes the
        // same height and stops here.
        if (minimumHeight() != height) setFixedHeight(height);
    }
};

QToolButton* toolButton(QWidget* parent, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    return button;
}

} // namespace

ContentView::ContentView(AppState& state, QWidget* parent)
    : QWidget(parent), state_(state), dates_(ClipDateFormat::current()), observation_([this] { refresh(); }) {
    NativeTheme::usePaperBackground(*this);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // Comes before the toolbar and the report column, since their menu buttons are given moreMenu_
    // and videoMenu_ as they are built.
    buildMenus();
    stack->addWidget(buildToolbar());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);
    // The empty state and the report column have the same stretch, but refresh() shows just one of
    // them at a time, so that one takes all the height between the divider and the footer.
    stack->addWidget(buildEmptyState(), 1);
    stack->addWidget(buildReportColumn(), 1);
    footer_ = new StatusFooter(state_, this);
    footer_->setObjectName(kFooterName);
    stack->addWidget(footer_);
    buildShortcuts();
    // Comes last because refresh() uses the widgets, menus and shortcut actions made above without
    // checking that they exist.
    observe();
}

ContentView::~ContentView() = default;

// The sheet is kept after it closes, so a pointer alone does not mean it is open; null is returned
// unless it is on screen.
HistorySheet* ContentView::historySheet() const {
    return historySheet_ && historySheet_->isVisible() ? historySheet_ : nullptr;
}

QWidget* ContentView::buildToolbar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(24, 18, 24, 18);
    row->setSpacing(14);
    QLabel* title = EditorText::plainLabel(bar);
    title->setText(text(Presentation::kTitle));
    EditorText::scaleFont(*title, 1.0, QFont::DemiBold);
    row->addWidget(title);
    row->addStretch(1);

    history_ = toolButton(bar, kHistoryName);
    history_->setText(text(Presentation::kHistory));
    history_->setIcon(ThemeIcons::tinted(ThemeIcons::kClock, palette().color(QPalette::ButtonText)));
    history_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(history_, &QToolButton::clicked, this, &ContentView::openHistory);
    row->addWidget(history_);

    QToolButton* settings = toolButton(bar, kSettingsName);
    settings->setIcon(ThemeIcons::tinted(ThemeIcons::kSettings, palette().color(QPalette::ButtonText)));
    settings->setAccessibleName(QStringLiteral("Settings"));
    settings->setToolTip(QStringLiteral("Settings"));
    connect(settings, &QToolButton::clicked, this, [this] {
        // The hook may be unset, and calling an empty one would throw; the click then does
        // nothing.
        if (state_.openPreferences) state_.openPreferences();
    });
    row->addWidget(settings);

    more_ = toolButton(bar, kMoreName);
    more_->setIcon(ThemeIcons::tinted(ThemeIcons::kMore, palette().color(QPalette::ButtonText)));
    more_->setAccessibleName(QStringLiteral("More"));
    more_->setToolTip(QStringLiteral("More"));
    // The button has no action of its own: a press opens the menu at once.
    more_->setPopupMode(QToolButton::InstantPopup);
    more_->setMenu(moreMenu_);
    // Qt marks a button that has a menu with a small arrow, which would be drawn over the icon.
    more_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    row->addWidget(more_);

    auto* capture = new CaptureButton(state_, false, bar);
    capture->setObjectName(kCaptureName);
    row->addWidget(capture);
    return bar;
}

// Creates the actions of both menus. The titles given here are placeholders for those that
// refresh() passes through apply(), which takes title, visibility and enabled state from the
// presentation. videoSave_ is a second action for saving the video and needs its own update there,
// since an action's state is not shared between the two.
void ContentView::buildMenus() {
    moreMenu_ = new QMenu(this);
    writeAgain_ = moreMenu_->addAction(text(Presentation::kWriteAgain), this, &ContentView::writeReport);
    addContext_ = moreMenu_->addAction(text(Presentation::kAddContext), this, [this] { state_.editContext(); });
    draftsMenu_ = moreMenu_->addMenu(text(Presentation::kEarlierDrafts));
    sourceToggle_ = moreMenu_->addAction(text(Presentation::kViewSource), this, &ContentView::toggleSource);
    export_ = moreMenu_->addAction(text(Presentation::kExport), this, [this] { state_.exportReport(); });
    saveVideo_ = moreMenu_->addAction(text(Presentation::kSaveVideo), this, [this] { state_.saveVideo(std::nullopt); });
    showVideo_ = moreMenu_->addAction(text(Presentation::kShowVideo), this, [this] { state_.revealVideo(std::nullopt); });
    discard_ = moreMenu_->addAction(text(Presentation::kDiscard), this, [this] { state_.discard(); });
    discard_->setProperty("destructive", true);

    videoMenu_ = new QMenu(this);
    videoSave_ = videoMenu_->addAction(text(Presentation::kSaveVideo), this, [this] { state_.saveVideo(std::nullopt); });
    videoMenu_->addAction(text(Presentation::kShowInFiles), this, [this] { state_.revealVideo(std::nullopt); });
}

// These actions are in no menu. addAction() ties them to this widget, without which their
// shortcuts would not fire, and the window context lets them work wherever the focus is in the
// window, the text editor included. refresh() disables them when their command does not apply.
void ContentView::buildShortcuts() {
    saveShortcut_ = new QAction(QStringLiteral("Save report"), this);
    saveShortcut_->setShortcut(QKeySequence::Save);
    saveShortcut_->setShortcutContext(Qt::WindowShortcut);
    connect(saveShortcut_, &QAction::triggered, this, [this] { state_.saveReport(); });
    addAction(saveShortcut_);
    exportShortcut_ = new QAction(QStringLiteral("Save report and video"), this);
    exportShortcut_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    exportShortcut_->setShortcutContext(Qt::WindowShortcut);
    connect(exportShortcut_, &QAction::triggered, this, [this] { state_.exportReport(); });
    addAction(exportShortcut_);
}

QWidget* ContentView::buildEmptyState() {
    empty_ = new QWidget(this);
    empty_->setObjectName(kEmptyName);
    auto* column = new QVBoxLayout(empty_);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(18);
    // Equal stretches here and at the end of the column keep the block in the vertical middle.
    column->addStretch(1);
    column->addWidget(new TurnBackSymbol(empty_), 0, Qt::AlignHCenter);
    QLabel* title = EditorText::plainLabel(empty_);
    title->setText(text(Presentation::kEmptyTitle));
    EditorText::scaleFont(*title, 1.9, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    QLabel* lines = EditorText::plainLabel(empty_);
    lines->setText(text(Presentation::kEmptyExplanation));
    lines->setAlignment(Qt::AlignCenter);
    EditorText::colour(*lines, NativeTheme::secondaryText(lines->palette()));
    column->addWidget(lines);
    auto* capture = new CaptureButton(state_, true, empty_);
    capture->setObjectName(kEmptyCaptureName);
    column->addWidget(capture, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty_;
}

// Builds the scrolling part: scroll_ holds the canvas, and the canvas holds a content column of
// limited width. Progress, editor, preview and the no-report block all sit in that one column;
// refresh() shows the one that matches the presentation's content, and the hidden ones take up no
// room.
QWidget* ContentView::buildReportColumn() {
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(kReportName);
    // The canvas follows the viewport's width, which is what makes the content and the player box
    // resize along with the window.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->viewport()->setAutoFillBackground(false); // the window's paper shows through
    auto* canvas = new QWidget(scroll_);
    canvas->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(28, 28, 28, 28);
    auto* content = new QWidget(canvas);
    // Past this width the column stays centred. On a canvas 1000 wide the margins leave 944, so
    // the content takes 840 with 52 to spare on each side; below 896 it fills what the margins
    // leave.
    content->setMaximumWidth(840);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    centring->addWidget(content, 1);

    playerBox_ = new AspectBox(content);
    playerBox_->setObjectName(kPlayerBoxName);
    column->addWidget(playerBox_);
    column->addWidget(buildHeader(content));

    column->addWidget(buildProgress(content));
    markdown_ = new QPlainTextEdit(content);
    markdown_->setObjectName(kMarkdownName);
    markdown_->setAccessibleName(text(Presentation::kEditorName));
    markdown_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    markdown_->setMinimumHeight(330);
    markdown_->document()->setDocumentMargin(12);
    // Carries typing into the state, which publishes it and so leads back to refresh(); that finds
    // the editor already holding the text and leaves it alone. Text equal to the state's is not
    // assigned, so a change that brings nothing new is not published.
    connect(markdown_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string typed = markdown_->toPlainText().toStdString();
        if (typed != state_.editing().markdown.value()) state_.editing().markdown = typed;
    });
    column->addWidget(markdown_);
    preview_ = new ReportPreview(state_.desktop().pages, content);
    preview_->setObjectName(kPreviewName);
    preview_->setShowRecording([this] { showRecording(); });
    column->addWidget(preview_);
    column->addWidget(buildNoReport(content));
    column->addStretch(1);
    scroll_->setWidget(canvas);
    return scroll_;
}

// Builds the row above the report: date and draft note on the left, video menu, save status, edit
// and share on the right. It hands videoMenu_ to its button, so buildMenus() must have run.
QWidget* ContentView::buildHeader(QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    date_ = EditorText::secondaryLabel(header, kDateName);
    sourceDraft_ = EditorText::secondaryLabel(header, kSourceDraftName);
    sourceDraft_->setText(text(Presentation::kSourceDraft));
    row->addWidget(date_);
    row->addWidget(sourceDraft_);
    row->addStretch(1);
    video_ = new QToolButton(header);
    video_->setObjectName(kVideoName);
    video_->setText(text(Presentation::kVideo));
    video_->setPopupMode(QToolButton::InstantPopup);
    video_->setMenu(videoMenu_);
    row->addWidget(video_);
    saveStatus_ = EditorText::secondaryLabel(header, kSaveStatusName);
    row->addWidget(saveStatus_);
    edit_ = new QPushButton(text(Presentation::kEdit), header);
    edit_->setObjectName(kEditName);
    connect(edit_, &QPushButton::clicked, this, &ContentView::editOrFinish);
    row->addWidget(edit_);
    share_ = new NativePrimaryButton(text(Presentation::kShare), header);
    share_->setObjectName(kShareName);
    share_->setProperty(QtSharePicker::kAnchorProperty, true);
    connect(share_, &QPushButton::clicked, this, [this] { state_.shareReport(); });
    row->addWidget(share_);
    return header;
}

QWidget* ContentView::buildProgress(QWidget* parent) {
    progress_ = new QWidget(parent);
    progress_->setObjectName(kProgressName);
    auto* column = new QVBoxLayout(progress_);
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(12);
    auto* row = new QHBoxLayout;
    auto* spinner = new QProgressBar(progress_);
    // An empty range turns the bar into a busy indicator, which moves without claiming a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 8);
    row->addWidget(spinner);
    headline_ = EditorText::plainLabel(progress_, kHeadlineName);
    EditorText::scaleFont(*headline_, 1.1, QFont::DemiBold);
    row->addWidget(headline_);
    row->addStretch(1);
    cancel_ = new QPushButton(text(Presentation::kCancel), progress_);
    cancel_->setObjectName(kCancelName);
    connect(cancel_, &QPushButton::clicked, this, [this] { state_.cancelGeneration(); });
    row->addWidget(cancel_);
    column->addLayout(row);
    explanation_ = EditorText::plainLabel(progress_, kExplanationName);
    EditorText::colour(*explanation_, NativeTheme::secondaryText(explanation_->palette()));
    explanation_->setWordWrap(true);
    column->addWidget(explanation_);
    details_ = new QToolButton(progress_);
    details_->setObjectName(kDetailsName);
    details_->setText(text(Presentation::kDetails));
    details_->setCheckable(true);
    details_->setAutoRaise(true);
    details_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    details_->setArrowType(Qt::RightArrow);
    // diagnostics_ is the lasting record of whether the details are open; refresh() derives the
    // arrow, the text's visibility and the button's checked state from it. The flag is not a
    // published value, hence the direct call.
    connect(details_, &QToolButton::toggled, this, [this](bool expanded) {
        diagnostics_ = expanded;
        refresh();
    });
    column->addWidget(details_);
    detailsText_ = EditorText::plainLabel(progress_, kDetailsTextName);
    EditorText::useCaptionFont(*detailsText_);
    EditorText::makeSelectable(*detailsText_);
    detailsText_->setWordWrap(true);
    column->addWidget(detailsText_);
    return progress_;
}

// Builds what is shown for a clip without a report. When a report cannot be written, refresh()
// puts the reason both in the button's tooltip and in the label below it.
QWidget* ContentView::buildNoReport(QWidget* parent) {
    noReport_ = new QWidget(parent);
    noReport_->setObjectName(kNoReportName);
    auto* column = new QVBoxLayout(noReport_);
    column->setContentsMargins(0, 20, 0, 20);
    column->setSpacing(12);
    QLabel* saved = EditorText::plainLabel(noReport_);
    saved->setText(text(Presentation::kRecordingSaved));
    EditorText::scaleFont(*saved, 1.35, QFont::DemiBold);
    column->addWidget(saved);
    writeReport_ = new NativePrimaryButton(text(Presentation::kWriteReport), noReport_);
    writeReport_->setObjectName(kWriteReportName);
    connect(writeReport_, &QPushButton::clicked, this, &ContentView::writeReport);
    column->addWidget(writeReport_, 0, Qt::AlignLeft);
    writeReportUnavailable_ = EditorText::secondaryLabel(noReport_, kWriteReportUnavailableName);
    writeReportUnavailable_->setWordWrap(true);
    column->addWidget(writeReportUnavailable_);
    return noReport_;
}

// Lists the published values that lead to a refresh. A value that the presentation starts to
// depend on has to be added here, or the view keeps showing its old state until something else
// changes. The editing and details flags are missing because they are plain members of the view.
void ContentView::observe() {
    const ReportEditing& editing = state_.editing();
    const CaptureController& recorder = state_.recorder();
    observation_.watch(editing.selectedID)
        .watch(editing.selectedReportID)
        .watch(editing.reportEntries)
        .watch(editing.markdown)
        .watch(editing.originalMarkdown)
        .watch(editing.showingOriginal)
        .watch(editing.saveError)
        .watch(editing.player)
        .watch(editing.generating)
        .watch(editing.cancelling)
        .watch(editing.generationMode)
        .watch(editing.progress)
        .watch(state_.sharing().sharing)
        .watch(state_.sharing().exportingVideo)
        .watch(state_.recording().capturing)
        .watch(state_.recording().startRequested)
        .watch(state_.inventory().captures)
        .watch(state_.lookback())
        .watch(state_.processingMode())
        .watch(state_.error)
        .watch(recorder.isRecording())
        .watch(recorder.phase())
        .watch(recorder.bufferedSeconds());
}

// --- commands ---

void ContentView::openHistory() {
    // Asked for before the sheet opens, on each opening, because the sheet itself is created once
    // and then reused.
    state_.services().refreshCaptures();
    if (!historySheet_) historySheet_ = new HistorySheet(state_, dates_, this);
    historySheet_->open();
}

// Serves both the menu's write-again action and the no-report button. The processing mode is read
// at the click, so a change made since the view was built counts.
void ContentView::writeReport() { state_.generate(rawValue(state_.processingMode().value())); }

void ContentView::toggleSource() {
    // Switching replaces the text in view, so the current one is saved first. If that fails,
    // nothing changes: the same side stays in view and editing goes on with the text as typed.
    if (!state_.saveReport()) return;
    editing_ = false;
    state_.editing().showingOriginal = !state_.editing().showingOriginal.value();
    refresh();
}

void ContentView::editOrFinish() {
    if (editing_) {
        // Editing ends only once the save has succeeded; after a failure the editor stays open
        // with the text, and refresh() shows the save status.
        if (state_.saveReport()) editing_ = false;
        refresh();
        return;
    }
    // Editing applies to the current report, so the view leaves the original first, before
    // refresh() fills the editor from the state.
    state_.editing().showingOriginal = false;
    editing_ = true;
    refresh();
    // Typing goes to the report, not to the Done button that had the focus.
    markdown_->setFocus(Qt::OtherFocusReason);
    // This has to follow refresh(), since replacing the editor's text there would put the cursor
    // back at the start.
    markdown_->moveCursor(QTextCursor::End);
}

void ContentView::chooseDraft(const std::string& id) {
    // A change of report already ends editing in refresh(), but choosing the draft that is
    // selected already changes no id, so the flag is cleared here too. If the selection is
    // refused, editing goes on.
    if (state_.selectReport(id)) editing_ = false;
    refresh();
}

void ContentView::showRecording() {
    // Without a player the box is hidden and there is nothing to scroll to. isVisibleTo() asks
    // only about the levels up to the canvas, so the answer does not depend on whether the window
    // itself is on screen.
    if (!playerBox_->isVisibleTo(scroll_->widget())) return;
    // A position measured on the canvas is also a scroll bar value, however far the view is
    // scrolled now. The box comes first in the column under the top margin of 28, so this is 28;
    // the scroll bar limits it to its maximum when the content is short.
    const QPoint top = playerBox_->mapTo(scroll_->widget(), QPoint(0, 0));
    scroll_->verticalScrollBar()->setValue(top.y());
}

} // namespace zelvor
