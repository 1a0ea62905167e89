/*
 * Lays out the clip window and keeps it in step with the application state. Clicks, keys and
 * commands go to list_, which answers what to show and acts on the state; changes in the observed
 * values come back through subscriptions that schedule a redraw. A redraw reads everything from
 * list_ again, so the widgets hold no state of their own apart from the search text. Several
 * changes in one turn of the event loop share a single redraw.
 */
#include "ZelvornicDesktop/Clips/ServiceView.hpp"

#include "ZelvorApp/State/AppState.hpp"
#include "ZelvornicDesktop/Clips/ClipListStyle.hpp"
#include "ZelvornicDesktop/Clips/ClipRowList.hpp"
#include "ZelvornicDesktop/Theme/NativePrimaryButton.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvornicDesktop/Theme/RewindMark.hpp"
#include "ZelvornicDesktop/Theme/ThemeIcons.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvor {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A QLabel left to itself guesses whether its text is rich text. Plain text is set so that titles,
// error messages and codes appear letter for letter, even when they contain tags.
QLabel* plainLabel(QWidget* parent, const char* name = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    if (name) label->setObjectName(QString::fromUtf8(name));
    return label;
}

// A plain QFrame line is drawn in the WindowText colour, so that colour at 15 per cent opacity
// gives a faint rule that suits light and dark palettes.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.15f);
    palette.setColor(QPalette::WindowText, colour);
    line->setPalette(palette);
    return line;
}

// The caller passes the colour, so the icon can match the text beside it; it is drawn at 16 by 16.
QLabel* symbol(QWidget* parent, std::string_view name, const QColor& colour) {
    auto* label = new QLabel(parent);
    label->setPixmap(ThemeIcons::tinted(name, colour).pixmap(16, 16));
    label->setAccessibleName(QString());
    return label;
}

} // namespace

// Builds the window from top to bottom: header, connection section, divider, the stacked main
// area, divider and footer. The main area takes all the spare height.
ServiceView::ServiceView(AppState& state, QWidget* parent) : QWidget(parent), state_(state), list_(state) {
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    NativeTheme::usePaperBackground(*this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(*column);
    buildConnection(*column);
    column->addWidget(divider(this));
    main_ = new QStackedWidget(this);
    loading_ = buildLoading();
    empty_ = buildEmpty();
    listArea_ = buildListArea();
    main_->addWidget(loading_);
    main_->addWidget(empty_);
    main_->addWidget(listArea_);
    column->addWidget(main_, 1);
    column->addWidget(divider(this));
    // An empty slot takes no height; setStatusFooter fills it later.
    footerSlot_ = new QVBoxLayout;
    footerSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(footerSlot_);

    // Ctrl+F moves the focus into the search field whenever there is one.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        // isVisible is also false when a parent is hidden, so the shortcut does nothing while the
        // whole connection section is away.
        if (search_->isVisible()) search_->setFocus(Qt::ShortcutFocusReason);
    });

    // Both steps need the widgets built above. The first redraw is made directly, so the window
    // has its contents before the event loop runs.
    observe();
    redraw();
}

// The callbacks capture this, so their subscriptions are dropped while the members they use still
// exist.
ServiceView::~ServiceView() {
    subscriptions_.clear();
    reviewSubscriptions_.clear();
}

// The order of the items matters to setCaptureButton, which finds its place by counting back from
// the end: the reports and settings buttons have to stay the last two.
void ServiceView::buildHeader(QVBoxLayout& column) {
    header_ = new QHBoxLayout;
    header_->setContentsMargins(20, 20, 20, 20);
    header_->setSpacing(12);
    auto* mark = new RewindMark(this);
    mark->setFixedSize(24, 24);
    header_->addWidget(mark);
    auto* title = plainLabel(this);
    title->setText(QStringLiteral("Clips"));
    title->setAccessibleDescription(QStringLiteral("heading"));
    ClipListStyle::useTitleFont(*title);
    header_->addWidget(title);
    header_->addStretch(1);
    auto* reports = new QPushButton(QStringLiteral("Reports ↗"), this);
    reports->setObjectName(kReportsName);
    reports->setFlat(true);
    ClipListStyle::useAccentText(*reports);
    connect(reports, &QPushButton::clicked, this, [this] { list_.openLibrary(); });
    header_->addWidget(reports);
    auto* settings = new QToolButton(this);
    settings->setObjectName(kSettingsName);
    settings->setAutoRaise(true);
    settings->setIcon(ThemeIcons::tinted(ThemeIcons::kSettings, palette().color(QPalette::WindowText)));
    settings->setIconSize(QSize(18, 18));
    settings->setAccessibleName(QStringLiteral("Settings"));
    settings->setToolTip(QStringLiteral("Settings"));
    connect(settings, &QToolButton::clicked, this, [this] { list_.openPreferences(); });
    header_->addWidget(settings);
    column.addLayout(header_);
}

// Stacks the sign-in notice, the error row and the search field in one section. All three are
// built here once, and redrawConnection shows or hides each and sets the column's outer margins,
// which depend on whether anything is left to show.
void ServiceView::buildConnection(QVBoxLayout& column) {
    connection_ = new QWidget(this);
    connectionColumn_ = new QVBoxLayout(connection_);
    connectionColumn_->setSpacing(12);

    notice_ = new QWidget(connection_);
    auto* noticeColumn = new QVBoxLayout(notice_);
    noticeColumn->setContentsMargins(0, 0, 0, 0);
    noticeColumn->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    noticeTitle_ = plainLabel(notice_, kNoticeTitleName);
    ClipListStyle::useHeadlineFont(*noticeTitle_);
    noticeDetail_ = plainLabel(notice_, kNoticeDetailName);
    noticeDetail_->setWordWrap(true);
    ClipListStyle::useCalloutFont(*noticeDetail_);
    ClipListStyle::useSecondaryColour(*noticeDetail_);
    texts->addWidget(noticeTitle_);
    texts->addWidget(noticeDetail_);
    top->addLayout(texts, 1);
    noticeButton_ = new NativePrimaryButton(QString(), notice_);
    noticeButton_->setObjectName(kNoticeButtonName);
    // The button's title changes with the notice but its action does not: whatever it says, a
    // click goes to signIn.
    connect(noticeButton_, &QPushButton::clicked, this, [this] { list_.signIn(); });
    top->addWidget(noticeButton_, 0, Qt::AlignTop);
    noticeColumn->addLayout(top);

    // A child of the notice, so it disappears with it; within a visible notice it is shown while
    // there is a pairing code.
    pairingRow_ = new QWidget(notice_);
    auto* pairing = new QHBoxLayout(pairingRow_);
    pairing->setContentsMargins(0, 0, 0, 0);
    pairing->setSpacing(12);
    pairingCode_ = plainLabel(pairingRow_, kPairingCodeName);
    // The code can be selected with the mouse, for copying it into the browser.
    pairingCode_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ClipListStyle::usePairingCodeFont(*pairingCode_);
    auto* pairingHint = plainLabel(pairingRow_);
    pairingHint->setText(QStringLiteral("Enter this code in your browser and choose Connect this computer."));
    pairingHint->setWordWrap(true);
    ClipListStyle::useCaptionFont(*pairingHint);
    ClipListStyle::useSecondaryColour(*pairingHint);
    pairing->addWidget(pairingCode_);
    pairing->addWidget(pairingHint, 1);
    noticeColumn->addWidget(pairingRow_);

    newSignIn_ = new QPushButton(QStringLiteral("Start a new sign-in"), notice_);
    newSignIn_->setObjectName(kNewSignInName);
    newSignIn_->setFlat(true);
    newSignIn_->setCursor(Qt::PointingHandCursor);
    ClipListStyle::useAccentText(*newSignIn_);
    connect(newSignIn_, &QPushButton::clicked, this, [this] { list_.startNewSignIn(); });
    noticeColumn->addWidget(newSignIn_, 0, Qt::AlignLeft);
    connectionColumn_->addWidget(notice_);

    errorRow_ = new QWidget(connection_);
    auto* error = new QHBoxLayout(errorRow_);
    error->setContentsMargins(0, 0, 0, 0);
    error->setSpacing(6);
    hostedError_ = plainLabel(errorRow_, kHostedErrorName);
    hostedError_->setWordWrap(true);
    hostedError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ClipListStyle::useCalloutFont(*hostedError_);
    ClipListStyle::useErrorColour(*hostedError_);
    // The icon takes its colour from the label's palette, so useErrorColour has to be called
    // before this.
    error->addWidget(symbol(errorRow_, ThemeIcons::kWarning, hostedError_->palette().color(QPalette::WindowText)), 0,
                     Qt::AlignTop);
    error->addWidget(hostedError_, 1);
    connectionColumn_->addWidget(errorRow_);

    search_ = new QLineEdit(connection_);
    search_->setObjectName(kSearchName);
    search_->setPlaceholderText(QString::fromUtf8(kSearchPlaceholder));
    search_->setAccessibleName(QString::fromUtf8(kSearchPlaceholder));
    search_->setClearButtonEnabled(true);
    QPalette field = search_->palette();
    field.setColor(QPalette::PlaceholderText, NativeTheme::secondaryText(field));
    search_->setPalette(field);
    // Typing, the clear button and setQuery all arrive here. The text itself is not passed on,
    // because the redraw reads it through query().
    connect(search_, &QLineEdit::textChanged, this, [this] { scheduleRedraw(); });
    connectionColumn_->addWidget(search_);
    column.addWidget(connection_);
}

// The page shown while list_ reports its main area as loading. It holds nothing that a redraw has
// to fill in, so it needs no member for its parts.
QWidget* ServiceView::buildLoading() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->addStretch(1);
    auto* progress = new QProgressBar(page);
    progress->setObjectName(kLoadingName);
    // An equal minimum and maximum of 0 makes Qt show a busy indicator instead of a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(240);
    progress->setAccessibleName(QStringLiteral("Loading clips…"));
    column->addWidget(progress, 0, Qt::AlignHCenter);
    auto* label = plainLabel(page);
    label->setText(QStringLiteral("Loading clips…"));
    ClipListStyle::useSecondaryColour(*label);
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

// The page for a list without clips. The guidance text and the state of the rewind button are
// filled in by redrawMain each time the page is shown.
QWidget* ServiceView::buildEmpty() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    column->addStretch(1);
    auto* title = plainLabel(page);
    title->setText(QStringLiteral("No clips yet"));
    ClipListStyle::useEmptyTitleFont(*title);
    column->addWidget(title, 0, Qt::AlignHCenter);
    emptyGuidance_ = plainLabel(page, kEmptyGuidanceName);
    emptyGuidance_->setWordWrap(true);
    emptyGuidance_->setAlignment(Qt::AlignHCenter);
    // The fixed width settles where the text wraps, and with it the height the layout has to give.
    emptyGuidance_->setFixedWidth(340);
    ClipListStyle::useSecondaryColour(*emptyGuidance_);
    // Centred by stretches, not by alignment, so its wrapped height counts.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(emptyGuidance_);
    centred->addStretch(1);
    column->addLayout(centred);
    tryRewind_ = new QPushButton(QStringLiteral("Try rewind…"), page);
    tryRewind_->setObjectName(kTryRewindName);
    connect(tryRewind_, &QPushButton::clicked, this, [this] { list_.tryRewind(); });
    column->addWidget(tryRewind_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

// Builds the attention banner above a second stack, which holds either the rows or the no-match
// text. The handlers made here turn a capture id from a row into a clip through list_ when they
// run, so rows never hold a clip that has since changed or gone.
QWidget* ServiceView::buildListArea() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    banner_ = new QWidget(page);
    auto* bannerColumn = new QVBoxLayout(banner_);
    bannerColumn->setContentsMargins(0, 0, 0, 0);
    bannerColumn->setSpacing(0);
    auto* bannerLine = new QHBoxLayout;
    bannerLine->setContentsMargins(20, 10, 20, 10);
    bannerLine->setSpacing(6);
    bannerText_ = plainLabel(banner_, kBannerTextName);
    ClipListStyle::useCalloutFont(*bannerText_);
    bannerLine->addWidget(symbol(banner_, ThemeIcons::kWarning, bannerText_->palette().color(QPalette::WindowText)));
    bannerLine->addWidget(bannerText_);
    bannerLine->addStretch(1);
    auto* show = new QPushButton(QStringLiteral("Show"), banner_);
    show->setObjectName(kBannerShowName);
    connect(show, &QPushButton::clicked, this, [this] { showAttention(); });
    bannerLine->addWidget(show);
    bannerColumn->addLayout(bannerLine);
    bannerColumn->addWidget(divider(banner_));
    column->addWidget(banner_);

    listOrNoMatch_ = new QStackedWidget(page);
    ClipRowView::Handlers handlers;
    // A row does not take the focus itself. Moving it to the list lets the arrow keys and Return
    // work straight after a click. rows_ is assigned further down, before any click can call this.
    handlers.clicked = [this](const std::string& captureID) {
        rows_->setFocus(Qt::MouseFocusReason);
        list_.selectFromList(captureID);
    };
    // When no clip is found for the id, the double click or press action is dropped.
    handlers.activated = [this](const std::string& captureID) {
        if (const auto capture = list_.firstActedOn({captureID})) list_.activate(*capture);
    };
    handlers.run = [this](const std::string& captureID, ClipList::Command command) { run(captureID, command); };
    handlers.moreActions = [this](const std::string& captureID) { return itemsFor(captureID, &ClipList::moreActions); };
    // The lookup decides whether there is a menu at all: no clip found means no items, which the
    // row takes as no menu. The items themselves come from videoActions, which takes no clip.
    handlers.contextActions = [this](const std::string& captureID) {
        if (!list_.firstActedOn({captureID})) return std::vector<ClipList::Item>{};
        return list_.videoActions();
    };
    handlers.accessibilityActions = [this](const std::string& captureID) {
        return itemsFor(captureID, &ClipList::accessibilityActions);
    };
    ClipRowList::Keys keys;
    // The search text goes along, as it does to visibleClips in redrawMain, and is read at the key
    // press. The id returned makes the list scroll there at once; the highlight follows with the
    // redraw that the change of selection schedules. None lets the scroll area handle the key.
    keys.arrow = [this](bool down) -> std::optional<std::string> {
        const auto target = list_.moveSelection(query(), down);
        if (!target) return std::nullopt;
        return target->id();
    };
    // A false answer hands Return back to the scroll area's own key handling.
    keys.confirm = [this] { return list_.activateSelection(query()); };
    rows_ = new ClipRowList(std::move(handlers), std::move(keys), listOrNoMatch_);
    noMatch_ = plainLabel(listOrNoMatch_, kNoMatchName);
    noMatch_->setText(QString::fromUtf8(ClipList::noMatchText));
    noMatch_->setAlignment(Qt::AlignCenter);
    ClipListStyle::useSecondaryColour(*noMatch_);
    listOrNoMatch_->addWidget(rows_);
    listOrNoMatch_->addWidget(noMatch_);
    column->addWidget(listOrNoMatch_, 1);
    return page;
}

// The header is built with five items, so the first button goes in at 5 - 2 = 3, just after the
// stretch. A second one would go in at 4, to the right of the first.
void ServiceView::setCaptureButton(QWidget* button) {
    // Between the flexible space and "Reports ↗".
    header_->insertWidget(header_->count() - 2, button);
}

// Adds to the slot without replacing, so a second footer would stand below the first.
void ServiceView::setStatusFooter(QWidget* footer) { footerSlot_->addWidget(footer); }

std::string ServiceView::query() const { return search_->text().toStdString(); }

// setText emits textChanged when the text differs, so a new query schedules its own redraw and the
// same query does nothing.
void ServiceView::setQuery(const std::string& value) { search_->setText(text(value)); }

// The new value is ignored, because the redraw asks list_ for everything again. That is what lets
// one redraw answer for any number of changes.
template <class T>
void ServiceView::watch(const Published<T>& value) {
    subscriptions_.push_back(value.subscribe([this](const T&) { scheduleRedraw(); }));
}

// Lists the values whose change has to redraw the view. When the view starts to depend on another
// published value, it needs a watch here too, or the window stays out of date until something else
// causes a redraw.
void ServiceView::observe() {
    const HostedWorkflow& hosted = state_.hosted();
    watch(state_.inventory().captures);
    watch(state_.inventory().initialInventoryRestored);
    watch(state_.editing().selectedID);
    watch(state_.editing().generating);
    watch(state_.lookback());
    watch(state_.recording().capturing);
    watch(state_.sharing().exportingVideo);
    watch(state_.sharing().sharing);
    watch(state_.review().captureReviewTask);
    watch(state_.practiceChanges);
    watch(state_.hotKey().shortcut());
    watch(state_.hotKey().registrationStatus());
    watch(hosted.hostedSignedIn);
    watch(hosted.hostedSigningIn);
    watch(hosted.hostedRestoringSession);
    watch(hosted.hostedSessionOffline);
    watch(hosted.hostedSessionPending);
    watch(hosted.hostedPairingCode);
    watch(hosted.hostedError);
    watch(hosted.hostedJobs);
    watch(hosted.hostedLinks);
    watch(hosted.hostedTitles);
    watch(hosted.hostedFailures);
    watch(hosted.hostedUploads);
    watch(hosted.hostedTaskChanges);
    // The review is itself an object with published values, so a new one has to be observed in
    // turn, besides causing a redraw.
    subscriptions_.push_back(state_.review().captureReview.subscribe(
        [this](const std::shared_ptr<CaptureReview>& review) {
            observeReview(review);
            scheduleRedraw();
        }));
}

// Clearing first ends the subscriptions to the former review, so they neither pile up nor redraw
// for a review that is no longer shown. They have a list of their own for that reason. A null
// review leaves nothing to observe.
void ServiceView::observeReview(const std::shared_ptr<CaptureReview>& review) {
    reviewSubscriptions_.clear();
    if (!review) return;
    reviewSubscriptions_.push_back(review->capture().subscribe([this](const auto&) { scheduleRedraw(); }));
    reviewSubscriptions_.push_back(review->submitting().subscribe([this](bool) { scheduleRedraw(); }));
}

// Collects changes: if a sign-in changes five values in a row, the first call starts the timer and
// the other four return at once. The flag has no lock, so calls belong on the GUI thread.
void ServiceView::scheduleRedraw() {
    if (redrawPending_) return;
    redrawPending_ = true;
    // Zero delay means the next pass of the event loop, and naming this as context cancels the
    // call if the view is destroyed. A direct redraw in between clears the flag, and the timer
    // then finds nothing to do.
    QTimer::singleShot(0, this, [this] {
        if (redrawPending_) redraw();
    });
}

void ServiceView::redraw() {
    // Cleared before drawing, so a change caused by the redraw itself schedules another one
    // instead of being lost.
    redrawPending_ = false;
    redrawConnection();
    redrawMain();
}

// Without a notice its old texts stay in the hidden widgets; they are overwritten before it is
// shown again.
void ServiceView::redrawConnection() {
    const auto notice = list_.connectionNotice();
    notice_->setVisible(notice.has_value());
    if (notice) {
        noticeTitle_->setText(text(notice->title));
        noticeDetail_->setText(text(notice->detail));
        noticeButton_->setText(text(notice->buttonTitle));
        noticeButton_->setEnabled(notice->buttonEnabled);
        pairingRow_->setVisible(!notice->pairingCode.empty());
        pairingCode_->setText(text(notice->pairingCode));
        newSignIn_->setVisible(notice->offersNewSignIn);
    }
    const auto error = list_.signedInError();
    errorRow_->setVisible(error.has_value());
    hostedError_->setText(text(error.value_or("")));
    search_->setVisible(list_.showsSearchField());
    const bool empty = list_.connectionSectionIsEmpty();
    // With something to show, 12 pixels separate the section from the divider below. An empty
    // section has no bottom margin and is hidden as a whole.
    connectionColumn_->setContentsMargins(20, 0, 20, empty ? 0 : 12);
    connection_->setVisible(!empty);
}

// Picks the page and fills it before or as it is shown. The loading and empty pages return early,
// so the rows behind them stay as they were last drawn.
void ServiceView::redrawMain() {
    switch (list_.mainArea()) {
    case ClipList::MainArea::loading:
        main_->setCurrentWidget(loading_);
        return;
    case ClipList::MainArea::empty:
        emptyGuidance_->setText(text(list_.emptyClipGuidance()));
        tryRewind_->setEnabled(list_.canTryRewind());
        main_->setCurrentWidget(empty_);
        return;
    case ClipList::MainArea::list:
        break;
    }
    main_->setCurrentWidget(listArea_);
    // Counts what list_ reports for attention without passing the search text, unlike the rows
    // below.
    const auto attention = list_.attentionClips();
    banner_->setVisible(!attention.empty());
    bannerText_->setText(text(ClipList::attentionBannerText(attention.size())));
    // Rows are rebuilt as plain data on each redraw; the list widget compares them with what it
    // shows and touches only what differs, so frequent redraws stay cheap and keep the scroll
    // position when the order is unchanged.
    std::vector<ClipList::Row> rows;
    for (const SavedCapture& capture : list_.visibleClips(query()))
        rows.push_back(list_.row(capture));
    rows_->show(rows);
    // The list is also given an empty set of rows, which clears it behind the no-match text. The
    // cast gives both branches of the condition one pointer type.
    listOrNoMatch_->setCurrentWidget(rows.empty() ? static_cast<QWidget*>(noMatch_) : rows_);
}

// The search is cleared first so that it cannot filter out the clip to be shown. The direct redraw
// then creates its row at once, rather than waiting for the redraw that clearing the field
// scheduled. If there is no clip to show, that scheduled redraw still brings back the unfiltered
// list.
void ServiceView::showAttention() {
    search_->clear();
    const auto shown = list_.showAttention();
    if (!shown) return;
    redraw();
    // A turn later, once the list was laid out without the search.
    QTimer::singleShot(0, this, [this, id = shown->id()] { rows_->scrollToRow(id, true); });
}

// Rows and menus know clips by id alone; the clip is looked up when the command runs, and a
// command for one that is not found is dropped.
void ServiceView::run(const std::string& captureID, ClipList::Command command) {
    if (const auto capture = list_.firstActedOn({captureID})) list_.run(command, *capture);
}

// The member pointer lets moreActions and accessibilityActions share the lookup: the one named by
// the caller is called on list_ with the clip found, and no clip gives no items.
std::vector<ClipList::Item> ServiceView::itemsFor(
    const std::string& captureID, std::vector<ClipList::Item> (ClipList::*items)(const SavedCapture&) const) {
    const auto capture = list_.firstActedOn({captureID});
    if (!capture) return {};
    return (list_.*items)(*capture);
}

} // namespace zelvor
