/*
 * Builds the practice guide once, with the widgets of all its phases, and afterwards only shows,
 * hides, enables and relabels them. Changes in the recorder, the shortcut, the login item and the
 * practice activity all lead to refresh(), which computes a new presentation from the state and
 * applies it to the widgets. Clicks go the other way: they call an operation of the state, and the
 * result comes back through the subscriptions. Since texts wrap and phases differ in height, each
 * refresh ends by measuring the height again and telling the layout above when it changed.
 */
#include "ZelvornicDesktop/Practice/RewindPracticeView.hpp"

#include "ZelvornicDesktop/Practice/RewindPracticePreview.hpp"
#include "ZelvornicDesktop/Screens/RecorderDisplayPicker.hpp"
#include "ZelvornicDesktop/Screens/X11DisplayDirectory.hpp"
#include "ZelvornicDesktop/Shortcut/ShortcutRecorder.hpp"
#include "ZelvornicDesktop/Theme/NativePrimaryButton.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvornicDesktop/Theme/RewindMark.hpp"
#include "ZelvorApp/State/AppState.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace zelvor {

namespace {

using P = RewindPracticePresentation;

// Both overloads read UTF-8, so presentation texts can be passed alike whether they are constants
// or built strings.
QString text(const std::string& value) { return QString::fromStdString(value); }
QString text(const char* value) { return QString::fromUtf8(value); }

// Plain text keeps characters such as < in a shortcut or an error message from being read as
// markup. Word wrap makes the label's height depend on its width, which is why fittingHeight() has
// to measure at a given width.
QLabel* plainLabel(const QString& value, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel* captionLabel(const QString& value, QWidget* parent) {
    QLabel* label = plainLabel(value, parent);
    NativeTheme::styleAsCaption(*label);
    return label;
}

// The callout size (a little below the body text), optionally in the secondary colour.
QLabel* calloutLabel(const QString& value, QWidget* parent, bool secondary = true) {
    QLabel* label = plainLabel(value, parent);
    QFont font = label->font();
    // Relative to the label's own font, so it follows the user's font size: 10 points become 9.3.
    font.setPointSizeF(font.pointSizeF() * 0.93);
    label->setFont(font);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, NativeTheme::secondaryText(palette));
        label->setPalette(palette);
    }
    return label;
}

QLabel* headlineLabel(const QString& value, QWidget* parent) {
    QLabel* label = plainLabel(value, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// Failure texts are red in both appearances.
void styleAsFailure(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText,
                     NativeTheme::isDark(palette) ? QColor(255, 105, 97) : QColor(215, 0, 21));
    label.setPalette(palette);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    // A plain frame line is drawn in the WindowText colour, so the softer Mid colour is put into
    // that role.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
    line->setPalette(palette);
    return line;
}

// Writes the new text label to `label` unconditionally, so callers must pass a valid pointer even
// when they have no use for the label. The row owns both the bar and the label.
QWidget* progressLine(const QString& value, QWidget* parent, QLabel** label) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* busy = new QProgressBar(row);
    // An empty range turns the bar into a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 8);
    layout->addWidget(busy, 0, Qt::AlignVCenter);
    *label = calloutLabel(value, row, false);
    layout->addWidget(*label, 1);
    return row;
}

// Returns the widget with its own type, so that a control can be made, named and stored in its
// member in one expression.
template <class Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromUtf8(name));
    return widget;
}

} // namespace

// `state` is held by reference and must outlive the view. `finish` must hold a callable, because
// the closing buttons call it unchecked and an empty std::function throws. The display directory
// is made in the initialiser list because buildSetup() already hands it to the picker.
RewindPracticeView::RewindPracticeView(AppState& state, std::function<void()> finish, QWidget* parent)
    : QWidget(parent), state_(state), finish_(std::move(finish)), displays_(std::make_unique<X11DisplayDirectory>()) {
    NativeTheme::usePaperBackground(*this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    // The content takes the viewport's width, so its labels wrap there instead of needing the
    // horizontal bar that is switched off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget(scroll);
    NativeTheme::usePaperBackground(*content_);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(20);
    stack->addWidget(buildHeader());
    // The three phases share one column. refresh() leaves at most one of them visible, and the
    // layout gives hidden ones no space.
    stack->addWidget(setup_ = buildSetup());
    stack->addWidget(saving_ = buildSaving());
    stack->addWidget(saved_ = buildSaved());
    stack->addStretch(1);
    scroll->setWidget(content_);
    // The divider and the footer stay outside the scroll area, so the closing buttons remain in
    // view however long the content is.
    column->addWidget(scroll, 1);
    column->addWidget(divider_ = divider(this));
    column->addWidget(footer_ = buildFooter());

    // Comes last because refresh() uses the widgets without null checks; an earlier subscription
    // could call it while some are still missing.
    observe();
}

// Defaulted here and not in the header, where X11DisplayDirectory is only declared: the unique_ptr
// needs the complete type to delete it.
RewindPracticeView::~RewindPracticeView() = default;

QWidget* RewindPracticeView::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* mark = new RewindMark(header);
    mark->setFixedSize(32, 32);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(6);
    // Title and subtitle start empty; refresh() fills them from the presentation.
    title_ = named(plainLabel({}, header), kTitleName);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setAccessibleDescription(QStringLiteral("heading"));
    lines->addWidget(title_);
    subtitle_ = named(calloutLabel({}, header), kSubtitleName);
    lines->addWidget(subtitle_);
    row->addLayout(lines, 1);
    return header;
}

QWidget* RewindPracticeView::buildSetup() {
    auto* setup = named(new QWidget(this), kSetupName);
    auto* steps = new QVBoxLayout(setup);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(16);

    auto* one = new QVBoxLayout;
    one->setSpacing(10);
    one->addWidget(headlineLabel(text(P::kChooseScreen), setup));
    picker_ = new RecorderDisplayPicker(state_.recorder(), *displays_, state_.main().ref(), setup);
    // Maximum makes the size hint the upper limit, so spare height does not stretch the picker.
    picker_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    one->addWidget(picker_);
    // Only the row is kept, to be shown or hidden; its text never changes.
    QLabel* startingText = nullptr;
    starting_ = named(progressLine(text(P::kStarting), setup, &startingText), kStartingName);
    one->addWidget(starting_);
    // The button sits in a row of its own so that refresh() can hide it together with the stretch
    // that keeps it at the left.
    actionRow_ = new QWidget(setup);
    auto* actions = new QHBoxLayout(actionRow_);
    actions->setContentsMargins(0, 0, 0, 0);
    action_ = named(new NativePrimaryButton(text(P::kEnableRewind), actionRow_), kActionName);
    // The button's title changes with the presentation, but a click is the same start operation
    // under every title.
    connect(action_, &QPushButton::clicked, this, [this] { state_.start(); });
    actions->addWidget(action_);
    actions->addStretch(1);
    one->addWidget(actionRow_);
    setupNote_ = named(captionLabel({}, setup), kSetupNoteName);
    one->addWidget(setupNote_);
    steps->addLayout(one);

    steps->addWidget(divider(setup));

    auto* two = new QVBoxLayout;
    two->setSpacing(10);
    two->addWidget(headlineLabel(text(P::kSaveWhatHappened), setup));
    shortcutPrompt_ = named(calloutLabel({}, setup), kShortcutPromptName);
    two->addWidget(shortcutPrompt_);
    shortcutRow_ = new QWidget(setup);
    auto* shortcutLine = new QHBoxLayout(shortcutRow_);
    shortcutLine->setContentsMargins(0, 0, 0, 0);
    shortcutBox_ = named(new QLabel(shortcutRow_), kShortcutBoxName);
    shortcutBox_->setTextFormat(Qt::PlainText);
    QFont boxFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    boxFont.setPixelSize(20);
    boxFont.setWeight(QFont::Medium);
    shortcutBox_->setFont(boxFont);
    const QPalette palette = QApplication::palette();
    // The style sheet takes colours as text, so the palette's colours are written in by name; a
    // palette set on the label would not give it the border and padding.
    shortcutBox_->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 6px; "
                                               "padding: 8px 12px; color: %3; }")
                                    .arg(palette.color(QPalette::Base).name(), palette.color(QPalette::Mid).name(),
                                         palette.color(QPalette::Text).name()));
    shortcutLine->addWidget(shortcutBox_);
    shortcutLine->addStretch(1);
    changeShortcut_ = named(new QPushButton(text(P::kChange), shortcutRow_), kChangeShortcutName);
    // The wish to change the shortcut lives only in this view and is not a published value, so no
    // subscription reports it and refresh() is called by hand. A second click takes the wish back.
    connect(changeShortcut_, &QPushButton::clicked, this, [this] {
        changingShortcut_ = !changingShortcut_;
        refresh();
    });
    shortcutLine->addWidget(changeShortcut_);
    two->addWidget(shortcutRow_);
    shortcutRecorder_ = new ShortcutRecorder(state_.hotKey(), setup);
    two->addWidget(shortcutRecorder_);
    lookback_ = named(captionLabel({}, setup), kLookbackName);
    two->addWidget(lookback_);
    save_ = named(new NativePrimaryButton(text(P::kSaveTestClip), setup), kSaveName);
    connect(save_, &QPushButton::clicked, this, [this] { state_.capture(false); });
    two->addWidget(save_, 0, Qt::AlignLeft);
    // Made without the secondary colour, since styleAsFailure() sets the same palette role. The
    // text can be selected, so that a message can be copied.
    error_ = named(calloutLabel({}, setup, false), kErrorName);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    styleAsFailure(*error_);
    two->addWidget(error_);
    steps->addLayout(two);
    return setup;
}

QWidget* RewindPracticeView::buildSaving() {
    auto* saving = named(new QWidget(this), kSavingName);
    auto* lines = new QVBoxLayout(saving);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(12);
    QLabel* label = nullptr;
    lines->addWidget(progressLine(text(P::kSaving), saving, &label));
    lines->addWidget(calloutLabel(text(P::kSavingNote), saving));
    return saving;
}

QWidget* RewindPracticeView::buildSaved() {
    auto* saved = named(new QWidget(this), kSavedName);
    auto* lines = new QVBoxLayout(saved);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(12);
    preview_ = new RewindPracticePreview(state_.main().ref(), saved);
    lines->addWidget(preview_);
    // The note and the link have their own container so that refresh() can hide them along with
    // the preview while the login offer below stays.
    previewLines_ = new QWidget(saved);
    auto* previewColumn = new QVBoxLayout(previewLines_);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->addWidget(calloutLabel(text(P::kSavedNote), previewLines_));
    auto* showClip = named(new QPushButton(text(P::kShowClip), previewLines_), kShowClipName);
    showClip->setFlat(true);
    showClip->setCursor(Qt::PointingHandCursor);
    QPalette link = showClip->palette();
    link.setColor(QPalette::ButtonText, NativeTheme::accent(link));
    showClip->setPalette(link);
    // Without border and padding the button reads as a link, in line with the note above it.
    showClip->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: %1; }")
                                .arg(NativeTheme::accent().name()));
    connect(showClip, &QPushButton::clicked, this, &RewindPracticeView::showClipInFiles);
    previewColumn->addWidget(showClip, 0, Qt::AlignLeft);
    lines->addWidget(previewLines_);

    loginOffer_ = named(new QWidget(saved), kLoginOfferName);
    auto* offer = new QVBoxLayout(loginOffer_);
    offer->setContentsMargins(0, 0, 0, 0);
    offer->setSpacing(6);
    openAtLogin_ = named(new QCheckBox(text(P::kOpenAtLogin), loginOffer_), kOpenAtLoginName);
    // clicked() reports only what the user does, whereas toggled() would also fire when refresh()
    // sets the box from the state and would write that value back.
    connect(openAtLogin_, &QCheckBox::clicked, this,
            [this](bool checked) { state_.launchAtLogin().setEnabled(checked); });
    offer->addWidget(openAtLogin_);
    loginStatus_ = named(captionLabel({}, loginOffer_), kLoginStatusName);
    offer->addWidget(loginStatus_);
    loginError_ = named(captionLabel({}, loginOffer_), kLoginErrorName);
    styleAsFailure(*loginError_);
    offer->addWidget(loginError_);
    lines->addWidget(loginOffer_);
    return saved;
}

// Makes two alternative rows, one with review and done, the other with the closing button and the
// tray note. refresh() always shows exactly one of them.
QWidget* RewindPracticeView::buildFooter() {
    auto* footer = new QWidget(this);
    auto* stack = new QVBoxLayout(footer);
    stack->setContentsMargins(24, 16, 24, 16);

    savedFooter_ = new QWidget(footer);
    auto* savedRow = new QHBoxLayout(savedFooter_);
    savedRow->setContentsMargins(0, 0, 0, 0);
    savedRow->addStretch(1);
    review_ = named(new QPushButton(text(P::kReviewClip), savedFooter_), kReviewName);
    connect(review_, &QPushButton::clicked, this, [this] { state_.reviewPracticeClip(); });
    savedRow->addWidget(review_);
    done_ = named(new NativePrimaryButton(text(P::kDone), savedFooter_), kDoneName);
    connect(done_, &QPushButton::clicked, this, [this] { finish_(); });
    savedRow->addWidget(done_);
    stack->addWidget(savedFooter_);

    otherFooter_ = new QWidget(footer);
    auto* otherRow = new QHBoxLayout(otherFooter_);
    otherRow->setContentsMargins(0, 0, 0, 0);
    close_ = named(new QPushButton(text(P::kSkipForNow), otherFooter_), kCloseName);
    connect(close_, &QPushButton::clicked, this, [this] { finish_(); });
    otherRow->addWidget(close_);
    otherRow->addStretch(1);
    QLabel* always = captionLabel(text(P::kAlwaysInTray), otherFooter_);
    // Unlike other captions this one stays on one line; wrapped, it could be squeezed narrow
    // beside the stretch.
    always->setWordWrap(false);
    otherRow->addWidget(always);
    stack->addWidget(otherFooter_);
    return footer;
}

void RewindPracticeView::observe() {
    // Takes any published type and ignores the value delivered: refresh() reads the whole state
    // again, so it does not matter which value changed. The callbacks capture `this`, so the
    // subscriptions are kept as a member of the view.
    const auto watch = [this](const auto& published) {
        subscriptions_.push_back(published.subscribe([this](const auto&) { refresh(); }));
    };
    const CaptureController& recorder = state_.recorder();
    watch(recorder.isRecording());
    watch(recorder.desiredRecording());
    watch(recorder.phase());
    watch(recorder.bufferedSeconds());
    watch(recorder.lastFailure());
    watch(state_.hotKey().shortcut());
    watch(state_.hotKey().registrationStatus());
    watch(state_.launchAtLogin().status());
    watch(state_.launchAtLogin().error());
    watch(state_.lookback());
    // What decides whether the practice clip can be reviewed.
    for (Subscription& activity : state_.observeActivity([this] { refresh(); }))
        subscriptions_.push_back(std::move(activity));
    // The login item may have been changed in the session's settings meanwhile.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState active) {
        if (active == Qt::ApplicationActive) state_.launchAtLogin().refreshStatus();
    });
}

// Applies the complete presentation each time instead of tracking differences, so a control added
// to the view has to be set here for every phase. The new presentation is also stored, because
// keyPressEvent() decides by it.
void RewindPracticeView::refresh() {
    presentation_ = P::make(RewindPracticeSituation::of(state_, changingShortcut_));
    const P& p = presentation_;
    title_->setText(text(p.title));
    subtitle_->setText(text(p.subtitle));
    setup_->setVisible(p.content == P::Content::setup);
    saving_->setVisible(p.content == P::Content::saving);
    saved_->setVisible(p.content == P::Content::saved);

    picker_->setEnabled(p.pickerEnabled);
    starting_->setVisible(p.showsStarting);
    actionRow_->setVisible(p.showsActionRow);
    action_->setText(text(p.actionTitle));
    setupNote_->setVisible(p.setupNote.has_value());
    // A missing text hides its label and also empties it, so no earlier note is left behind. The
    // shortcut box and the error below work the same way.
    setupNote_->setText(text(p.setupNote.value_or("")));

    shortcutPrompt_->setText(text(p.shortcutPrompt));
    shortcutRow_->setVisible(p.shortcutBox.has_value());
    shortcutBox_->setText(text(p.shortcutBox.value_or("")));
    shortcutBox_->setAccessibleName(text(p.shortcutAccessibleName));
    changeShortcut_->setText(text(p.changeTitle.value_or("")));
    shortcutRecorder_->setVisible(p.showsShortcutRecorder);
    lookback_->setText(text(p.lookbackCaption));
    save_->setEnabled(p.saveEnabled);
    error_->setVisible(p.error.has_value());
    error_->setText(text(p.error.value_or("")));

    preview_->setVisible(p.showsPreview);
    previewLines_->setVisible(p.showsPreview);
    // Passing the capture again on each refresh is harmless, as the preview ignores one with the
    // same id and playback goes on. When the preview is not shown it gets an empty capture and so
    // releases the earlier one.
    preview_->setCapture(p.showsPreview ? state_.rewindPractice().capture().value() : std::nullopt);
    loginOffer_->setVisible(p.showsLoginOffer);
    {
        // The box follows the actual registration, not the last click, so a change that did not
        // take effect shows as unticked again. The blocker keeps this update from being signalled
        // as a toggle.
        const QSignalBlocker blocker(openAtLogin_);
        openAtLogin_->setChecked(state_.launchAtLogin().isRegistered());
    }
    loginStatus_->setText(text(p.loginStatusText));
    // The error comes straight from the login item's state, not from the presentation.
    const auto& loginError = state_.launchAtLogin().error().value();
    loginError_->setVisible(loginError.has_value());
    loginError_->setText(text(loginError.value_or("")));

    savedFooter_->setVisible(p.footerOffersReview);
    otherFooter_->setVisible(!p.footerOffersReview);
    review_->setEnabled(p.reviewEnabled);
    close_->setText(text(p.closeTitle));
    // Has to follow all changes of text and visibility above, since these decide the height.
    refreshFittingHeight();
}

// Adds the heights of the content, the divider and the footer. With a width of 480 and a scroll
// bar of 16, the content is measured at 464 and the footer at the full 480; heights of 500, 1 and
// 60 then give 561.
int RewindPracticeView::fittingHeight(int width) const {
    // A scroll area never makes its content shorter than the content's
    // minimum, and decides whether it still needs its scroll bar with the bar
    // taking its width: the scrolled part is measured that much narrower.
    const auto heightAt = [](const QWidget& part, int at) {
        // heightForWidth() is negative for a part whose height does not depend on its width; the
        // size hint is used then.
        const int forWidth = part.heightForWidth(at);
        return std::max(part.minimumSizeHint().height(), forWidth >= 0 ? forWidth : part.sizeHint().height());
    };
    const int scrolled = width - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return heightAt(*content_, scrolled) + divider_->sizeHint().height() + heightAt(*footer_, width);
}

QSize RewindPracticeView::sizeHint() const { return {QWidget::sizeHint().width(), fittingHeight(width())}; }

void RewindPracticeView::refreshFittingHeight() {
    const int fitting = fittingHeight(width());
    // Many refreshes leave the height as it was, and announcing only real changes spares the
    // window a new layout each time. The stored height starts at 0, so the first measured one is
    // announced.
    if (fitting == fittingHeight_) return;
    fittingHeight_ = fitting;
    // The scroll area keeps its content's changes to itself; the window learns them here.
    updateGeometry();
}

void RewindPracticeView::showEvent(QShowEvent* event) {
    // The login item may have changed while the guide was hidden; a new status reaches the
    // controls through the subscriptions made in observe().
    state_.launchAtLogin().refreshStatus();
    QWidget::showEvent(event);
}

void RewindPracticeView::keyPressEvent(QKeyEvent* event) {
    // Done is the default button of the saved guide.
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Key_Return is the main key and Key_Enter the one on the keypad. Keys arrive here only when
    // the focused child has not accepted them. click() takes the same path as the mouse, so the
    // guide finishes the same way; in other phases the key goes on to the base class.
    if (returnKey && presentation_.footerOffersReview) {
        done_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RewindPracticeView::showClipInFiles() {
    // The clip may be gone by the time of the click; without a capture nothing happens.
    if (const auto& capture = state_.rewindPractice().capture().value())
        state_.desktop().fileManager.showItems({capture->clip()});
}

} // namespace zelvor
