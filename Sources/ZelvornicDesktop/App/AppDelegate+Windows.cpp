/*
 * Makes, shows, hides and places the application's windows, and answers their close and minimize
 * events. The main and settings windows are built on first use and reused, while the review panel
 * is deleted on close and built anew for the next showing. Showing the practice window or the
 * review panel pauses the editor's player and hides the main and settings windows. Callbacks given
 * to the review panel reach the delegate through its lifetime token, and the resizing ones also
 * check that their panel is still the one in reviewWindow_.
 */
#include "ZelvornicDesktop/App/AppDelegate.hpp"

#include "ZelvornicDesktop/Settings/SettingsWindow.hpp"
#include "ZelvornicDesktop/Windows/CaptureReviewPanel.hpp"
#include "ZelvornicDesktop/Windows/MainWindow.hpp"
#include "ZelvornicDesktop/Windows/PanelPlacement.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"

#include <QCursor>

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace zelvor {

namespace {

// showMainWindow() takes the clip pair with a hosted configuration and the editor pair without
// one.
constexpr QSize kEditorSize{960, 820};
constexpr QSize kEditorMinimumSize{740, 620};
constexpr QSize kClipsSize{720, 600};
constexpr QSize kClipsMinimumSize{620, 480};

// To the front as the key window, the application activated with it.
void bringForward(QWidget& window) {
    // show() alone leaves a minimized window minimized, so it is restored first.
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
}

// Subtracting the middle of the window's own rectangle puts its middle on the middle of the usable
// screen area. A 960 by 820 window on a usable area of 1920 by 1040 at (0, 0) moves to (959, 519)
// - (479, 409) = (480, 110). Without a primary screen the window stays where it is.
void centre(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
}

// An unset factory and a factory that returns null both end up here as null, so callers can hand
// over a widget in every case.
std::unique_ptr<QWidget> orEmpty(std::unique_ptr<QWidget> content) {
    return content ? std::move(content) : std::make_unique<QWidget>();
}

// The order matters: the whole screen first, then the part left free by docks and panels.
PanelPlacement::Screen placementScreen(const QScreen& screen) {
    return PanelPlacement::Screen{QRectF(screen.geometry()), QRectF(screen.availableGeometry())};
}

} // namespace

// Chooses by the same test as the size and frame name in showMainWindow(); the two must change
// together, or one kind of content gets the other's window size.
std::unique_ptr<QWidget> AppDelegate::makeMainContent() {
    const auto& make = state_->hostedConfiguration() ? options_.contents.clipList : options_.contents.editor;
    return orEmpty(make ? make(*state_) : nullptr);
}

void AppDelegate::showMainWindow() {
    state_->prioritizeExplicitWindow();
    if (!mainWindow_) {
        // Editor or clip list is decided once, by the build's constant hosted configuration.
        const bool hosted = state_->hostedConfiguration().has_value();
        // The frame memory has a separate name for each kind of content, so the editor and the
        // clip list do not share a remembered frame.
        auto window = std::make_unique<MainWindow>(
            *this, WindowFrameMemory(state_->defaults(), hosted ? kClipsFrameName : kEditorFrameName),
            makeMainContent());
        window->setWindowTitle(QString::fromUtf8(AppState::mainWindowTitle));
        window->resize(hosted ? kClipsSize : kEditorSize);
        window->setMinimumSize(hosted ? kClipsMinimumSize : kEditorMinimumSize);
        fillMenuBar(*window);
        centre(*window);
        // Comes after the default size, the minimum size and the centring, which would otherwise
        // overwrite a restored frame.
        window->restoreFrame();
        mainWindow_ = std::move(window);
    }
    bringForward(*mainWindow_);
}

void AppDelegate::showPreferences() {
    state_->prioritizeExplicitWindow();
    if (!settingsWindow_) {
        const auto& make = options_.contents.preferences;
        auto window = std::make_unique<SettingsWindow>(orEmpty(make ? make(*state_, updater()) : nullptr));
        window->setWindowTitle(QString::fromUtf8(kSettingsTitle));
        centre(*window);
        settingsWindow_ = std::move(window);
    }
    // Settings shows the login item's present state, whatever changed it meanwhile.
    state_->launchAtLogin().refreshStatus();
    bringForward(*settingsWindow_);
}

// The other windows are hidden, not closed, so windowShouldClose() is not asked and nothing is
// saved or quit on the way.
void AppDelegate::showRewindPractice() {
    pauseEditorPlayer();
    if (mainWindow_) mainWindow_->hide();
    if (settingsWindow_) settingsWindow_->hide();
    if (!practiceWindow_ && options_.contents.practice) practiceWindow_ = options_.contents.practice(*state_);
    if (practiceWindow_) practiceWindow_->show();
}

// Makes the window if it was never shown, so closeWindow() runs in that case too.
void AppDelegate::closeRewindPractice() {
    if (!practiceWindow_ && options_.contents.practice) practiceWindow_ = options_.contents.practice(*state_);
    if (practiceWindow_) practiceWindow_->closeWindow();
}

void AppDelegate::showCaptureReview() {
    state_->prioritizeExplicitWindow();
    const std::shared_ptr<CaptureReview> review = state_->review().captureReview.value();
    if (!review) return;
    if (review->submitting().value()) review->setProgressWasReopened(true);
    pauseEditorPlayer();
    if (mainWindow_) mainWindow_->hide();
    if (settingsWindow_) settingsWindow_->hide();
    if (!reviewWindow_) {
        // No smart pointer owns the panel: closeCaptureReview() or the destructor must delete it.
        auto* panel = new CaptureReviewPanel(*this);
        const Lifetime weak = lifetime_;
        // Weak, so that the panel's callback does not keep a review alive after the state has let
        // it go.
        const std::weak_ptr<CaptureReview> weakReview = review;
        panel->submitAndOpen = [weak, weakReview] {
            AppDelegate* self = alive(weak);
            const std::shared_ptr<CaptureReview> open = weakReview.lock();
            if (!self || !open) return;
            // Without a report address the review is submitted now. Once there is one, pressing
            // again only opens that report and does not submit twice.
            if (!open->submittedReportURL().value())
                self->state_->submitCaptureReview(*open, CaptureReviewSubmission::openReport);
            else
                self->state_->hosted().openSubmittedCaptureReview(open);
        };
        // The content is made before reviewWindow_ is set, so a resize reported while it is being
        // built is ignored. The same comparison stops a closed panel that still awaits deletion
        // from resizing its successor.
        const QPointer<CaptureReviewPanel> weakPanel(panel);
        const auto& make = options_.contents.review;
        panel->setContent(orEmpty(make ? make(*state_, review,
                                              [weak, weakPanel](bool expanded) {
                                                  AppDelegate* self = alive(weak);
                                                  if (self && weakPanel && self->reviewWindow_ == weakPanel)
                                                      self->resizeReviewPanel(expanded);
                                              })
                                       : nullptr));
        panel->contentHeightChanged = [weak, weakPanel] {
            AppDelegate* self = alive(weak);
            if (self && weakPanel && self->reviewWindow_ == weakPanel) self->fitReviewPanel();
        };
        // A new panel starts collapsed, matching the false that placeReviewPanel() passes for its
        // height.
        reviewExpanded_ = false;
        placeReviewPanel(*panel);
        reviewWindow_ = panel;
    }
    bringForward(*reviewWindow_);
    // After the current event, once the panel is shown and laid out.
    main_.post([weak = Lifetime(lifetime_), id = review->id()] {
        // The id ties the request to this review: if another has replaced it by the time the event
        // runs, the focus is left alone.
        if (AppDelegate* self = alive(weak)) self->focusReviewField(id);
    });
}

void AppDelegate::closeCaptureReview() {
    if (!reviewWindow_) return;
    CaptureReviewPanel* panel = reviewWindow_.data();
    // Cleared before closing, so any call that comes back to the delegate meanwhile finds no
    // review panel and does not treat this one as current.
    reviewWindow_ = nullptr;
    panel->closeDirectly();
    // Later: this may run inside one of the panel's own key or close handlers.
    panel->deleteLater();
}

void AppDelegate::focusReviewField(const std::string& reviewID) {
    const std::shared_ptr<CaptureReview> review = state_->review().captureReview.value();
    if (!review || review->id() != reviewID || !reviewWindow_) return;
    // Reopened while preparing or prepared: the note is locked, the focus stays where it is.
    if (review->submitting().value() || review->prepared().value()) return;
    // Applies a pending layout first, so the field is looked up in an arranged panel.
    if (QLayout* layout = reviewWindow_->layout()) layout->activate();
    if (QWidget* field = CaptureReviewPanel::editableField(reviewWindow_->content()))
        field->setFocus(Qt::OtherFocusReason);
}

void AppDelegate::placeReviewPanel(CaptureReviewPanel& panel) {
    std::vector<PanelPlacement::Screen> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back(placementScreen(*screen));
    std::optional<PanelPlacement::Screen> mainScreen;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) mainScreen = placementScreen(*primary);
    const QPointF mouse(QCursor::pos());
    // Opened tall enough for what it shows, a long message included.
    if (const auto screen = PanelPlacement::screenUnder(screens, mainScreen, mouse))
        panel.resize(panel.width(), static_cast<int>(std::lround(
                                        PanelPlacement::panelHeight(screen->visibleFrame, false, panel.contentHeight()))));
    // Uses the panel's size, so the height has to be set before this. With no origin to be had,
    // the panel is centred instead.
    const auto origin = PanelPlacement::newPanelOrigin(screens, mainScreen, mouse, QSizeF(panel.size()));
    if (origin)
        panel.move(origin->toPoint());
    else
        centre(panel);
}

void AppDelegate::resizeReviewPanel(bool expanded) {
    // Remembered, so that a later change of content height fits the panel for the same preview
    // size.
    reviewExpanded_ = expanded;
    fitReviewPanel();
}

void AppDelegate::fitReviewPanel() {
    if (!reviewWindow_) return;
    const QRect frame = reviewWindow_->geometry();
    // With no screen at all, the panel's own frame serves as the area to fit into.
    QRectF area = QRectF(frame);
    if (!QGuiApplication::screens().isEmpty()) {
        const QScreen* screen = reviewWindow_->screen();
        if (!screen) screen = QGuiApplication::primaryScreen();
        area = QRectF(screen->availableGeometry());
    }
    const QRect fitted =
        PanelPlacement::resizedFrame(QRectF(frame), area, reviewExpanded_, reviewWindow_->contentHeight()).toRect();
    // Set only when something changed, which spares the panel a needless resize each time its
    // content reports a height.
    if (fitted != frame) reviewWindow_->setGeometry(fitted);
}

void AppDelegate::pauseEditorPlayer() {
    if (const auto& player = state_->editing().player.value()) player->pause();
}

void AppDelegate::applicationDidHide() {
    pauseEditorPlayer();
    if (const auto review = state_->review().captureReview.value()) review->pause();
}

// False keeps the window open. The main window closes only after its report is saved, and without
// a tray only if the quit is agreed as well; the save comes first, so a failed one never reaches
// the quit.
bool AppDelegate::windowShouldClose(QWidget& window) {
    if (&window == reviewWindow_.data()) {
        if (const auto review = state_->review().captureReview.value()) {
            // The draft stays; the state closes the panel and hides the application.
            state_->dismissCaptureReview(*review);
            return false;
        }
        return true;
    }
    // Edits that cannot be saved keep the main window open; the editor shows why.
    if (&window == mainWindow_.get()) return state_->saveReport() && (hasTray() || quitFromMainWindow());
    return true;
}

// Without a tray nothing would be left to reach the application by: closing
// its last handle quits, through the quit decision; a refusal keeps it open.
bool AppDelegate::quitFromMainWindow() {
    // requestQuit() returns nothing, so the answer is read from quitting_. On agreement
    // finishQuit() has already run by then, window frame saved included.
    requestQuit(QuitOrigin::command);
    return quitting_;
}

void AppDelegate::windowWillClose(QWidget& window) {
    if (&window == mainWindow_.get()) pauseEditorPlayer();
}

// Minimizing pauses only the player belonging to that window: the editor's for the main window,
// the review's for the panel.
void AppDelegate::windowDidMiniaturize(QWidget& window) {
    if (&window == mainWindow_.get()) {
        pauseEditorPlayer();
        return;
    }
    if (&window == reviewWindow_.data())
        if (const auto review = state_->review().captureReview.value()) review->pause();
}

} // namespace zelvor
