/*
 * Plays a saved capture in an embedded view and keeps a player only while the widget is shown.
 * While hidden, setCapture() just stores the capture; showing the widget builds the player and
 * hiding it drops it again, so the playback position does not survive a hide. Leaving the
 * application or minimising a window pauses playback, and nothing here starts it again.
 */
#include "ZelvornicDesktop/Practice/RewindPracticePreview.hpp"

#include "ZelvornicDesktop/Player/ReplayPlayer.hpp"
#include "ZelvorApp/Practice/RewindPracticePresentation.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"

#include <QApplication>
#include <QEvent>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>
#include <QWindow>

namespace zelvor {

RewindPracticePreview::RewindPracticePreview(ExecutorRef main, QWidget* parent)
    : QWidget(parent), main_(std::move(main)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new ReplayPlayer(nullptr, true, this);
    view_->setAccessibleName(QString::fromUtf8(RewindPracticePresentation::kPreviewLabel));
    layout->addWidget(view_);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) pause();
    });
    qApp->installEventFilter(this);
}

RewindPracticePreview::~RewindPracticePreview() { qApp->removeEventFilter(this); }

// RewindPracticeView calls this on every refresh, so the same id has to return early; otherwise a
// running clip would be replaced by a fresh player.
void RewindPracticePreview::setCapture(std::optional<SavedCapture> capture) {
    const bool same = capture_ && capture && capture_->id() == capture->id();
    if (same) return;
    dropPlayer();
    capture_ = std::move(capture);
    if (isVisible()) makePlayer();
}

const std::shared_ptr<ClipPlayer>& RewindPracticePreview::player() const { return view_->player(); }

void RewindPracticePreview::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!view_->player()) makePlayer();
}

void RewindPracticePreview::hideEvent(QHideEvent* event) {
    dropPlayer();
    QWidget::hideEvent(event);
}

void RewindPracticePreview::resizeEvent(QResizeEvent* event) {
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    QWidget::resizeEvent(event);
}

// The filter sits on the application, so minimising any of its windows pauses the clip, not only
// the window holding this preview. Returning false lets the events reach their receivers.
bool RewindPracticePreview::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() && widget->isMinimized()) pause();
    }
    return false;
}

void RewindPracticePreview::makePlayer() {
    if (!capture_) return;
    ClipPlayer::Options options;
    options.main = main_;
    view_->setPlayer(std::make_shared<ClipPlayer>(capture_->clip(), std::move(options)));
}

void RewindPracticePreview::dropPlayer() {
    // The player is shared, so another holder could keep it alive; pausing first stops it for them
    // too.
    pause();
    view_->setPlayer(nullptr);
}

void RewindPracticePreview::pause() {
    if (const auto& player = view_->player()) player->pause();
}

} // namespace zelvor
