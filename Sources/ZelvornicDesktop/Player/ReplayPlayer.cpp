/*
 * Shows a clip player's pictures in a widget with optional controls. The player's sink converts
 * each buffer and leaves the image in a shared mailbox, then posts an event; the view takes the
 * newest image on its own thread and repaints. The mailbox's mutex guards all that the two sides
 * share, and a generation number tells the current player's pictures from those of an earlier one.
 * Controls are polled by a timer while the clip plays.
 */
#include "ZelvornicDesktop/Player/ReplayPlayer.hpp"

#include "ZelvornicDesktop/Async/EventHandover.hpp"
#include "ZelvornicDesktop/Player/PictureImage.hpp"
#include "ZelvornicDesktop/Theme/ThemeIcons.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

namespace zelvor {

namespace {

const QEvent::Type kPictureEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Negative times show as 0:00 and fractions are dropped, so 75.9 gives 1:15. Minutes are not
// folded into hours: 3600 gives 60:00.
QString clockText(double seconds) {
    const int whole = static_cast<int>(std::floor(std::max(0.0, seconds)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// Where the player's worker leaves the newest picture. The view clears
// `target` (under the lock) before it goes, so nothing is posted to it after.
struct ReplayPlayer::Mailbox {
    std::mutex mutex;
    QObject* target = nullptr;
    std::uint64_t generation = 0;
    QImage latest;
    double latestTime = 0;
    bool eventPosted = false;

    // The sink holds the mailbox weakly, so a player that keeps its sink does not keep the mailbox
    // alive. The generation is fixed when the sink is made.
    std::function<void(PixelBuffer)> sink(const std::shared_ptr<Mailbox>& self, std::uint64_t forGeneration) {
        return [weak = std::weak_ptr<Mailbox>(self), forGeneration](PixelBuffer buffer) {
            auto mailbox = weak.lock();
            if (!mailbox || !buffer) return;
            // Conversion is the slow part and runs before the lock is taken, so the view does not
            // wait for it.
            QImage image = pictureImage(*buffer);
            std::lock_guard lock(mailbox->mutex);
            if (!mailbox->target || mailbox->generation != forGeneration) return;
            mailbox->latest = std::move(image);
            mailbox->latestTime = buffer->presentationTime;
            // One event at a time is enough, because the view reads whatever is newest. If three
            // pictures arrive before the event is handled, the third is shown and the first two
            // are dropped.
            if (mailbox->eventPosted) return;
            mailbox->eventPosted = true;
            auto* arrived = new QEvent(kPictureEvent);
            releaseToEventLoop(arrived);
            // Posting happens under the lock so that the destructor, which needs the same lock to
            // clear target, cannot finish in between.
            QCoreApplication::postEvent(mailbox->target, arrived);
        };
    }
};

// Paints the picture; the controls sit below it.
class ReplayPlayer::PictureArea final : public QWidget {
public:
    explicit PictureArea(ReplayPlayer& owner) : QWidget(&owner), owner_(owner) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Tells Qt not to clear the background, which obliges paintEvent to cover the whole area;
        // hence the black fill comes first, even without a picture.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        const QImage& picture = owner_.picture();
        if (picture.isNull()) return;
        // Fits the picture inside the area with its proportions kept: 1920 by 1080 in 800 by 600
        // becomes 800 by 450, centred with 75 black rows above and below.
        QSize fitted = picture.size().scaled(size(), Qt::KeepAspectRatio);
        QRect target(QPoint(0, 0), fitted);
        target.moveCenter(rect().center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture);
    }

private:
    ReplayPlayer& owner_;
};

ReplayPlayer::ReplayPlayer(std::shared_ptr<ClipPlayer> player, bool controls, QWidget* parent)
    : QWidget(parent), player_(std::move(player)), mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->target = this;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    area_ = new PictureArea(*this);
    layout->addWidget(area_);
    if (controls) buildControls();
    attach();
}

// The target is cleared before the sink is removed, so a picture still being converted finds no
// target and is dropped. The player is shared and may live on, so it must not keep this view's
// sink.
ReplayPlayer::~ReplayPlayer() {
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->target = nullptr;
    }
    if (player_) player_->setSink({});
}

void ReplayPlayer::setPlayer(std::shared_ptr<ClipPlayer> player) {
    // Setting the same player again keeps the current picture and sink.
    if (player == player_) return;
    if (player_) player_->setSink({});
    player_ = std::move(player);
    picture_ = QImage();
    pictureTime_ = 0;
    attach();
    area_->update();
    refreshControls();
}

// Raising the generation makes late pictures from the previous sink fail its check, and clearing
// latest discards one already left. An event posted earlier may still arrive; it finds either
// nothing or a picture of the new player. The lock is released before setSink, so a sink call made
// meanwhile can take it.
void ReplayPlayer::attach() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mailbox_->mutex);
        generation = ++mailbox_->generation;
        mailbox_->latest = QImage();
    }
    if (player_) player_->setSink(mailbox_->sink(mailbox_, generation));
}

bool ReplayPlayer::event(QEvent* event) {
    // Matches releaseToEventLoop in the sink and runs before the event is read.
    acquireFromEventLoop(event);
    if (event->type() == kPictureEvent) {
        receivePicture();
        return true;
    }
    return QWidget::event(event);
}

void ReplayPlayer::receivePicture() {
    {
        std::lock_guard lock(mailbox_->mutex);
        // The flag is reset under the same lock that takes the picture, so a picture arriving
        // afterwards posts a new event and is not left waiting.
        mailbox_->eventPosted = false;
        if (mailbox_->latest.isNull()) return;
        picture_ = std::move(mailbox_->latest);
        mailbox_->latest = QImage();
        pictureTime_ = mailbox_->latestTime;
    }
    area_->update();
    refreshControls();
}

void ReplayPlayer::buildControls() {
    controls_ = new QWidget(this);
    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(8, 4, 8, 4);
    playButton_ = new QToolButton(controls_);
    playButton_->setObjectName(kPlayButtonName);
    playButton_->setAutoRaise(true);
    position_ = new QSlider(Qt::Horizontal, controls_);
    position_->setObjectName(kPositionName);
    time_ = new QLabel(controls_);
    time_->setObjectName(kTimeName);
    fullScreen_ = new QToolButton(controls_);
    fullScreen_->setObjectName(kFullScreenName);
    fullScreen_->setAutoRaise(true);
    fullScreen_->setIcon(ThemeIcons::tinted(ThemeIcons::kFullScreen, palette().color(QPalette::ButtonText)));
    fullScreen_->setToolTip(QStringLiteral("Full Screen"));
    row->addWidget(playButton_);
    row->addWidget(position_, 1);
    row->addWidget(time_);
    row->addWidget(fullScreen_);
    layout()->addWidget(controls_);

    connect(playButton_, &QToolButton::clicked, this, [this] {
        if (!player_) return;
        if (player_->isPlaying())
            player_->pause();
        else
            player_->play();
        refreshControls();
    });
    connect(position_, &QSlider::sliderMoved, this, [this](int milliseconds) {
        // The slider counts milliseconds and the player seconds, so 1500 seeks to 1.5. The
        // position set by refreshControls emits no sliderMoved while the handle is not held, so it
        // causes no seek.
        if (player_) player_->seek(milliseconds / 1000.0);
    });
    connect(fullScreen_, &QToolButton::clicked, this, [this] {
        // The whole top-level window changes, not just this view.
        QWidget* top = window();
        if (top->isFullScreen())
            top->showNormal();
        else
            top->showFullScreen();
    });
    // The player reports no end to the view: while it plays, look again now and then.
    refresh_ = new QTimer(this);
    refresh_->setInterval(250);
    connect(refresh_, &QTimer::timeout, this, [this] { refreshControls(); });
    refreshControls();
}

void ReplayPlayer::refreshControls() {
    // Without controls there are no buttons, labels or timer to touch, so callers need not check.
    if (!controls_) return;
    const bool playing = player_ && player_->isPlaying();
    const QColor ink = palette().color(QPalette::ButtonText);
    playButton_->setIcon(ThemeIcons::tinted(playing ? ThemeIcons::kPause : ThemeIcons::kPlay, ink));
    playButton_->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    playButton_->setEnabled(player_ != nullptr);
    const double duration = player_ ? player_->duration().value_or(0) : 0;
    // While playing, the time is that of the picture on screen; otherwise the player is asked,
    // since a seek may have moved it.
    const double now = player_ ? (playing ? pictureTime_ : player_->currentTime()) : 0;
    position_->setEnabled(duration > 0);
    // The range is set before the value, which would otherwise be clamped to the previous clip's
    // length. An unknown duration counts as 0 and leaves the slider disabled.
    position_->setRange(0, static_cast<int>(std::lround(duration * 1000)));
    // A handle the user is dragging is left alone, or each refresh would pull it back.
    if (!position_->isSliderDown()) position_->setValue(static_cast<int>(std::lround(now * 1000)));
    time_->setText(clockText(now) + QStringLiteral(" / ") + clockText(duration));
    // The timer runs only during playback: the first refresh that finds the player stopped updates
    // the button and also ends the polling.
    if (playing && !refresh_->isActive()) refresh_->start();
    if (!playing && refresh_->isActive()) refresh_->stop();
}

} // namespace zelvor
