#pragma once
#include <QImage>
#include <QWidget>

#include <memory>

class QLabel;
class QSlider;
class QTimer;
class QToolButton;

namespace zelvor {

class ClipPlayer;

// Shows a clip player's pictures: each picture the player hands over (on its
// worker) is converted there and the newest one is painted here, fitted into
// the view on black. The view keeps the player alive while it shows it; the
// playback state stays the player's.
//
// With controls the view has an inline bar (play and pause, the position,
// the time, full screen); whether it has one is fixed when it is made.
// Setting another player shows that player's picture at once; pictures the
// previous player still delivers are dropped by generation.
class ReplayPlayer final : public QWidget {
public:
    ReplayPlayer(std::shared_ptr<ClipPlayer> player, bool controls, QWidget* parent = nullptr);
    ~ReplayPlayer() override;

    void setPlayer(std::shared_ptr<ClipPlayer> player);
    const std::shared_ptr<ClipPlayer>& player() const { return player_; }
    bool showsControls() const { return controls_ != nullptr; }
    // The picture painted now; null before the first one.
    const QImage& picture() const { return picture_; }
    double pictureTime() const { return pictureTime_; }

    QSize sizeHint() const override { return {480, 300}; }

    static constexpr const char* kPlayButtonName = "playerPlayPause";
    static constexpr const char* kPositionName = "playerPosition";
    static constexpr const char* kTimeName = "playerTime";
    static constexpr const char* kFullScreenName = "playerFullScreen";

protected:
    bool event(QEvent* event) override;

private:
    struct Mailbox;
    class PictureArea;

    void attach();
    void receivePicture();
    void buildControls();
    void refreshControls();

    std::shared_ptr<ClipPlayer> player_;
    std::shared_ptr<Mailbox> mailbox_;
    QImage picture_;
    double pictureTime_ = 0;
    QWidget* area_ = nullptr;
    QWidget* controls_ = nullptr;
    QToolButton* playButton_ = nullptr;
    QSlider* position_ = nullptr;
    QLabel* time_ = nullptr;
    QToolButton* fullScreen_ = nullptr;
    QTimer* refresh_ = nullptr;
};

} // namespace zelvor
