#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"

#include <QWidget>

#include <memory>
#include <optional>

namespace zelvor {

class ClipPlayer;
class ReplayPlayer;

// The saved test clip's player, 220 high with rounded corners: black until
// it is shown, then a player of the clip's movie with its controls, which
// does not start by itself. Hidden, it pauses and drops its player; it also
// pauses when the application is hidden or deactivated and when a window is
// minimised, and does not resume by itself.
class RewindPracticePreview final : public QWidget {
public:
    explicit RewindPracticePreview(ExecutorRef main, QWidget* parent = nullptr);
    ~RewindPracticePreview() override;

    // Another clip (by its directory name) drops the player of the previous one.
    void setCapture(std::optional<SavedCapture> capture);
    const std::shared_ptr<ClipPlayer>& player() const;
    ReplayPlayer& view() const { return *view_; }

    static constexpr int kHeight = 220;
    static constexpr double kCornerRadius = 10;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makePlayer();
    void dropPlayer();
    void pause();

    ExecutorRef main_;
    std::optional<SavedCapture> capture_;
    ReplayPlayer* view_ = nullptr;
};

} // namespace zelvor
