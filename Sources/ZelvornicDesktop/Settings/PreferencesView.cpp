/*
 * Builds the settings form out of Qt widgets and keeps it in step with the application state, the
 * login item and the updater. The constructor computes a presentation, adds section after section
 * to a scrolling column and then subscribes to the published values. A notification runs
 * refresh(), which computes the presentation again and writes it into the widgets. User input goes
 * the other way, from a control's signal to an operation of the value's owner. Which sections
 * exist is settled during construction; pointers to controls of a section that was not built stay
 * null, and refresh() tests those before use.
 */
#include "ZelvornicDesktop/Settings/PreferencesView.hpp"

#include "ZelvornicDesktop/Screens/RecorderDisplayPicker.hpp"
#include "ZelvornicDesktop/Screens/X11DisplayDirectory.hpp"
#include "ZelvornicDesktop/Shortcut/ShortcutRecorder.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorApp/Updates/MacUpdater.hpp"

#include <QApplication>
#include <algorithm>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvor {

namespace {

using P = PreferencesPresentation;

QString text(const std::string& value) { return QString::fromStdString(value); }
QString text(const char* value) { return QString::fromUtf8(value); }

// Plain text keeps Qt from guessing at markup: a value holding "<b>" is shown with its brackets.
QLabel* plainLabel(const QString& value, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* captionLabel(const QString& value, QWidget* parent) {
    QLabel* label = plainLabel(value, parent);
    NativeTheme::styleAsCaption(*label);
    return label;
}

// Changes only the window text role, in a copy of the label's palette, so the other roles stay as
// they were. Dark backgrounds get the lighter red.
void styleAsFailure(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText,
                     NativeTheme::isDark(palette) ? QColor(255, 105, 97) : QColor(215, 0, 21));
    label.setPalette(palette);
}

// A link-styled button in the caption size and the accent colour.
QPushButton* linkButton(const QString& value, QWidget* parent) {
    auto* button = new QPushButton(value, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    // Scales the button's own font, so 13 points become 11.05.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                              .arg(NativeTheme::accent().name()));
    return button;
}

// The layout has no parent yet: the caller has to add it to another layout, which then owns it.
QHBoxLayout* row() {
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    return line;
}

// Returns the pointer it was given, with its own type, so a control can be created, named and
// assigned in one expression.
template <class Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromUtf8(name));
    return widget;
}

// One group of the form: rows on a rounded panel a shade off the paper.
class FormPanel final : public QFrame {
public:
    // The build methods fetch this layout through panel->layout() and cast it to QVBoxLayout
    // without a check, so it has to stay one.
    explicit FormPanel(QWidget* parent) : QFrame(parent) {
        auto* rows = new QVBoxLayout(this);
        rows->setContentsMargins(14, 12, 14, 12);
        rows->setSpacing(10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A pen one pixel wide is centred on its path, so the half pixel inset puts the line on
        // whole pixels: in a panel 100 wide the path runs from 0.5 to 99.5 and the line covers 0
        // to 100.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        const bool dark = NativeTheme::isDark(palette());
        // In the dark the fill is white at 14 of 255, about 5.5 percent, which only lightens the
        // paper beneath; in the light it is solid white.
        painter.fillPath(shape, dark ? QColor(255, 255, 255, 14) : QColor(255, 255, 255));
        painter.setPen(QPen(dark ? QColor(255, 255, 255, 30) : QColor(0, 0, 0, 26), 1));
        painter.drawPath(shape);
    }
};

} // namespace

// The order of the steps matters. presentation_ is filled first because buildReports() reads it,
// form_ and its column must exist before addSection() appends to them, and observe() comes last
// because refresh() uses the recording and update controls without testing them for null.
PreferencesView::PreferencesView(AppState& state, MacUpdater& updater, QWidget* parent)
    : QWidget(parent), state_(state), updater_(updater), displays_(std::make_unique<X11DisplayDirectory>()) {
    // What the sections are built from; refresh() keeps it current.
    presentation_ = P::make(PreferencesSituation::of(state_, updater_));
    NativeTheme::usePaperBackground(*this);
    setFixedWidth(kWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The form scrolls when its sections need more than the window's height.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the scroll area stretch the form to the viewport; the spare height then goes to the
    // stretch at the column's end.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    form_ = new QWidget(scroll_);
    NativeTheme::usePaperBackground(*form_);
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(20, 12, 20, 12);
    column->setSpacing(6);
    buildRecording();
    // Asked once, so the set of built sections is fixed for the life of the view; refresh() can
    // hide or show them but adds none.
    if (state_.hostedConfiguration()) {
        buildAccount();
        buildPrivacy();
    } else {
        buildReports();
    }
    buildUpdates();
    // Has to follow the last section: addSection() appends to the same column, so a section added
    // later would land below the stretch.
    column->addStretch(1);
    scroll_->setWidget(form_);
    outer->addWidget(scroll_);
    observe();
}

// A layout gives hidden widgets no room, so the height follows the sections that refresh() leaves
// visible. The width does not depend on the content.
QSize PreferencesView::sizeHint() const {
    // The whole form, as tall as its sections are.
    return {kWidth, form_->sizeHint().height()};
}

// Defined here, where X11DisplayDirectory is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
PreferencesView::~PreferencesView() = default;

// Asks isHidden() and not isVisible(): a section in a window that is not on screen is not visible,
// yet it is not hidden either and belongs in the list.
std::vector<std::string> PreferencesView::shownSections() const {
    std::vector<std::string> shown;
    for (const auto& [title, panel] : sections_)
        if (!panel->isHidden()) shown.push_back(title);
    return shown;
}

// Returns the inner panel, whose layout takes the rows, while sections_ records the outer widget
// with the header, so hiding a section hides its title too. The title is also the key by which
// refresh() finds the section in the presentation's list.
QWidget* PreferencesView::addSection(const char* title) {
    auto* section = new QWidget(form_);
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 8, 0, 8);
    stack->setSpacing(6);
    QLabel* header = plainLabel(text(title), section);
    QFont font = header->font();
    font.setWeight(QFont::DemiBold);
    header->setFont(font);
    stack->addWidget(header);
    auto* panel = new FormPanel(section);
    stack->addWidget(panel);
    static_cast<QVBoxLayout*>(form_->layout())->addWidget(section);
    sections_.emplace_back(title, section);
    return panel;
}

void PreferencesView::buildRecording() {
    QWidget* panel = addSection(P::kRecording);
    auto* rows = static_cast<QVBoxLayout*>(panel->layout());

    picker_ = new RecorderDisplayPicker(state_.recorder(), *displays_, state_.main().ref(), panel);
    // Maximum keeps the picker from growing taller than its size hint when the panel has height to
    // spare.
    picker_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    rows->addWidget(picker_);

    auto* lookbackRow = row();
    lookbackRow->addWidget(plainLabel(text(P::kSaveTheLast), panel));
    lookbackRow->addStretch(1);
    lookback_ = new QButtonGroup(this);
    // One of the two stays checked. Clicking the checked one again leaves it checked but still
    // sends clicked, so setLookback() may get the value it already has.
    lookback_->setExclusive(true);
    // The helper captures by reference because it is used only inside this method; the click
    // handler outlives the call and therefore copies seconds.
    const auto segment = [&](const char* title, const char* name, double seconds) {
        auto* button = named(new QToolButton(panel), name);
        button->setText(text(title));
        button->setCheckable(true);
        button->setAutoRaise(false);
        lookback_->addButton(button);
        lookbackRow->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, seconds] { state_.setLookback(seconds); });
        return button;
    };
    thirtySeconds_ = segment(P::kThirtySeconds, kThirtySecondsName, 30);
    sixtySeconds_ = segment(P::kSixtySeconds, kSixtySecondsName, 60);
    // Without spacing the two buttons touch and read as one segmented control.
    lookbackRow->setSpacing(0);
    rows->addLayout(lookbackRow);

    auto* shortcutRow = row();
    // Aligned to the top, so the label stays beside the recorder's first line when the recorder is
    // taller than the label.
    shortcutRow->addWidget(plainLabel(text(P::kShortcut), panel), 0, Qt::AlignTop);
    shortcutRow->addStretch(1);
    shortcutRecorder_ = new ShortcutRecorder(state_.hotKey(), panel);
    shortcutRow->addWidget(shortcutRecorder_);
    rows->addLayout(shortcutRow);

    openAtLogin_ = named(new QCheckBox(text(P::kOpenAtLogin), panel), kOpenAtLoginName);
    // clicked follows a user's press and not setChecked(), so refresh() can write the box without
    // calling setEnabled() again.
    connect(openAtLogin_, &QCheckBox::clicked, this,
            [this](bool checked) { state_.launchAtLogin().setEnabled(checked); });
    rows->addWidget(openAtLogin_);
    // The approval hint and the error are built up front, and refresh() shows or hides them, so
    // the rows never have to be rebuilt.
    loginApproval_ = named(captionLabel(text(P::kLoginApproval), panel), kLoginApprovalName);
    rows->addWidget(loginApproval_);
    loginError_ = named(captionLabel({}, panel), kLoginErrorName);
    styleAsFailure(*loginError_);
    rows->addWidget(loginError_);

    auto* buttons = row();
    // Created without a title, since the title depends on the recording state; refresh() sets it.
    recordingButton_ = named(new QPushButton(panel), kRecordingButtonName);
    connect(recordingButton_, &QPushButton::clicked, this, [this] { P::toggleRecording(state_); });
    buttons->addWidget(recordingButton_);
    buttons->addStretch(1);
    clear_ = named(new QPushButton(text(P::kClearRecentVideo), panel), kClearName);
    connect(clear_, &QPushButton::clicked, this, [this] { state_.clear(); });
    buttons->addWidget(clear_);
    rows->addLayout(buttons);
    rows->addWidget(captionLabel(text(P::kRecordingNote), panel));
}

void PreferencesView::buildReports() {
    // Whether this build makes reports is settled when it starts.
    const P& p = presentation_;
    QWidget* panel = addSection(P::kReports);
    auto* rows = static_cast<QVBoxLayout*>(panel->layout());
    auto* modeRow = row();
    QLabel* label = plainLabel(text(P::kCreateReports), panel);
    modeRow->addWidget(label);
    modeRow->addStretch(1);
    processingMode_ = named(new QComboBox(panel), kProcessingModeName);
    // Each entry carries its mode as item data. The handler and refresh() go by that data and not
    // by position, so the entries can be reordered without touching either.
    processingMode_->addItem(text(P::kInTheCloud), static_cast<int>(ProcessingMode::cloud));
    processingMode_->addItem(text(P::kOnThisComputer), static_cast<int>(ProcessingMode::local));
    // The enabled state, the tooltip and the note below are written once, here; refresh() updates
    // only the selected entry.
    processingMode_->setEnabled(p.processingModeEnabled);
    processingMode_->setToolTip(text(p.processingModeHelp));
    label->setBuddy(processingMode_);
    // activated is sent for a user's choice and not for setCurrentIndex(), so refresh() does not
    // set the mode again.
    connect(processingMode_, &QComboBox::activated, this, [this](int index) {
        state_.setProcessingMode(static_cast<ProcessingMode>(processingMode_->itemData(index).toInt()));
    });
    modeRow->addWidget(processingMode_);
    rows->addLayout(modeRow);
    rows->addWidget(named(captionLabel(text(p.reportsNote), panel), kReportsNoteName));
}

void PreferencesView::buildAccount() {
    QWidget* panel = addSection(P::kAccount);
    auto* rows = static_cast<QVBoxLayout*>(panel->layout());
    auto* accountRow = row();
    accountText_ = named(plainLabel({}, panel), kAccountTextName);
    accountRow->addWidget(accountText_);
    accountRow->addStretch(1);
    // Sign out and sign in share the row, and refresh() shows exactly one of them, according to
    // offersSignOut.
    signOut_ = named(new QPushButton(text(P::kSignOut), panel), kSignOutName);
    connect(signOut_, &QPushButton::clicked, this, [this] { state_.hosted().signOutOfService(); });
    accountRow->addWidget(signOut_);
    signIn_ = named(new QPushButton(panel), kSignInName);
    connect(signIn_, &QPushButton::clicked, this, [this] {
        // The sign-in shows its code in the main window.
        state_.showWindow();
        state_.hosted().signInToService(false);
    });
    accountRow->addWidget(signIn_);
    rows->addLayout(accountRow);

    // The link row is a widget and not a bare layout because a layout cannot be hidden as a whole;
    // refresh() toggles this widget.
    accountLinkRow_ = new QWidget(panel);
    auto* linkRow = new QHBoxLayout(accountLinkRow_);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->addStretch(1);
    QPushButton* account = named(linkButton(text(P::kAccountLink), accountLinkRow_), kAccountLinkName);
    connect(account, &QPushButton::clicked, this, [this] { state_.hosted().openHostedAccount(std::nullopt); });
    linkRow->addWidget(account);
    rows->addWidget(accountLinkRow_);
    rows->addWidget(captionLabel(text(P::kAccountNote), panel));
}

void PreferencesView::buildPrivacy() {
    QWidget* panel = addSection(P::kPrivacy);
    auto* rows = static_cast<QVBoxLayout*>(panel->layout());
    shareReliability_ = named(new QCheckBox(text(P::kShareReliabilityData), panel), kShareReliabilityName);
    connect(shareReliability_, &QCheckBox::clicked, this,
            [this](bool checked) { state_.setShareReliabilityData(checked); });
    rows->addWidget(shareReliability_);
    rows->addWidget(captionLabel(text(P::kPrivacyNote), panel));
    // Left out when the build's address is not a plain https page.
    if (const auto page = state_.bundle().privacyPolicyPage()) {
        QPushButton* policy = named(linkButton(text(P::kPrivacyPolicy), panel), kPrivacyPolicyName);
        // The address is copied into the handler, since page is gone by the time of a click.
        connect(policy, &QPushButton::clicked, this, [this, address = *page] { state_.desktop().pages.openPage(address); });
        rows->addWidget(policy, 0, Qt::AlignLeft);
    }
}

// Built in either configuration; refresh() decides from the presentation's section list whether it
// is shown.
void PreferencesView::buildUpdates() {
    QWidget* panel = addSection(P::kUpdates);
    auto* rows = static_cast<QVBoxLayout*>(panel->layout());
    automaticUpdates_ = named(new QCheckBox(text(P::kAutomaticallyUpdate), panel), kAutomaticUpdatesName);
    connect(automaticUpdates_, &QCheckBox::clicked, this,
            [this](bool checked) { updater_.setAutomaticallyUpdates(checked); });
    rows->addWidget(automaticUpdates_);
    auto* versionRow = row();
    version_ = named(captionLabel({}, panel), kVersionName);
    // Keeps the version on one line; a wrapping label could be squeezed into several beside the
    // stretch.
    version_->setWordWrap(false);
    versionRow->addWidget(version_);
    versionRow->addStretch(1);
    updateButton_ = named(new QPushButton(panel), kUpdateButtonName);
    // Reads presentation_ at the time of the click. refresh() took the button's title from the
    // same presentation, so the action matches what the button says.
    connect(updateButton_, &QPushButton::clicked, this, [this] {
        if (presentation_.offersRestart)
            updater_.installNow();
        else
            updater_.checkForUpdates();
    });
    versionRow->addWidget(updateButton_);
    rows->addLayout(versionRow);
    updateNote_ = named(captionLabel({}, panel), kUpdateNoteName);
    rows->addWidget(updateNote_);
}

// Every source leads to the same full refresh(), so a further value the form depends on needs just
// one more watch() line. The callbacks hold a bare pointer to the view, which is why their handles
// are kept in the view itself.
void PreferencesView::observe() {
    // Generic because the published values differ in type. The value passed in is ignored:
    // refresh() reads everything from the owners.
    const auto watch = [this](const auto& published) {
        subscriptions_.push_back(published.subscribe([this](const auto&) { refresh(); }));
    };
    const CaptureController& recorder = state_.recorder();
    watch(recorder.phase());
    watch(recorder.desiredRecording());
    watch(recorder.bufferedBytes());
    watch(state_.lookback());
    watch(state_.processingMode());
    watch(state_.shareReliabilityData());
    watch(state_.hosted().hostedSignedIn);
    watch(state_.hosted().hostedSessionPending);
    watch(state_.launchAtLogin().status());
    watch(state_.launchAtLogin().error());
    watch(updater_.isConfigured());
    watch(updater_.canCheck());
    watch(updater_.installationDeferred());
    watch(updater_.changed());
    // What decides whether a postponed update can be installed now.
    for (Subscription& activity : state_.observeActivity([this] { refresh(); }))
        subscriptions_.push_back(std::move(activity));
    // The login item may have been changed in the session's settings meanwhile.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState active) {
        // Only the change to active matters, as that is when the user comes back from another
        // program.
        if (active == Qt::ApplicationActive) state_.launchAtLogin().refreshStatus();
    });
}

// Rewrites all controls whichever value changed, so the result does not depend on the order in
// which notifications arrive.
void PreferencesView::refresh() {
    presentation_ = P::make(PreferencesSituation::of(state_, updater_));
    const P& p = presentation_;
    // Sections are matched by title: a built section missing from the presentation is hidden, and
    // a listed title that was never built is passed over.
    for (const auto& [title, section] : sections_)
        section->setVisible(std::find(p.sections.begin(), p.sections.end(), title) != p.sections.end());

    picker_->setEnabled(p.pickerEnabled);
    {
        // Only 60 selects the sixty second button; any other value, say 45, selects the thirty
        // second one. The exclusive group unchecks the other.
        const QSignalBlocker blocker(lookback_);
        (state_.lookback().value() == 60 ? sixtySeconds_ : thirtySeconds_)->setChecked(true);
    }
    {
        const QSignalBlocker blocker(openAtLogin_);
        // Shows whether the item is registered and not what was clicked last, so a change that did
        // not take effect is undone in the box by the next refresh.
        openAtLogin_->setChecked(state_.launchAtLogin().isRegistered());
    }
    loginApproval_->setVisible(p.showsLoginApproval);
    const auto& loginError = state_.launchAtLogin().error().value();
    loginError_->setVisible(loginError.has_value());
    // Without an error the text is emptied, so no old message stays in the hidden label.
    loginError_->setText(text(loginError.value_or("")));
    recordingButton_->setText(text(p.recordingButtonTitle));
    clear_->setEnabled(p.clearEnabled);

    if (processingMode_) {
        const QSignalBlocker blocker(processingMode_);
        // findData() gives -1 for a mode that has no entry, which leaves the box with no
        // selection.
        processingMode_->setCurrentIndex(processingMode_->findData(static_cast<int>(state_.processingMode().value())));
    }
    if (accountText_) {
        accountText_->setText(text(p.accountText));
        signOut_->setVisible(p.offersSignOut);
        signIn_->setVisible(!p.offersSignOut);
        signIn_->setText(text(p.signInTitle));
        signIn_->setEnabled(p.signInEnabled);
        accountLinkRow_->setVisible(p.showsAccountLink);
    }
    if (shareReliability_) {
        const QSignalBlocker blocker(shareReliability_);
        shareReliability_->setChecked(state_.shareReliabilityData().value());
    }
    {
        const QSignalBlocker blocker(automaticUpdates_);
        automaticUpdates_->setChecked(updater_.automaticallyUpdates());
    }
    version_->setText(text(p.versionText));
    updateButton_->setText(text(p.updateButtonTitle));
    updateButton_->setEnabled(p.updateButtonEnabled);
    updateNote_->setText(text(p.updateNote));
}

// The login item can change outside the application while the window is closed. The view is kept
// between openings and not built anew, so the status is read again each time it is shown.
void PreferencesView::showEvent(QShowEvent* event) {
    state_.launchAtLogin().refreshStatus();
    QWidget::showEvent(event);
}

} // namespace zelvor
