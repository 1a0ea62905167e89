#pragma once
// A real review over a 30-second clip made at test time (its main, file,
// media and player work on one manual queue), and a window to put the review
// panel's controls in, between two fields that stand for their neighbours.

#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvorApp/ReviewFixture.hpp"

#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

#include <vector>

namespace zelvor::testing {

// The window: records the keys its children pass on, and the Return and
// Escape shortcuts a panel has, to show which keys a control keeps.
class KeyWitnessWindow final : public QWidget {
public:
    KeyWitnessWindow() {
        for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
            auto* shortcut = new QShortcut(QKeySequence(key), this);
            QObject::connect(shortcut, &QShortcut::activated, this, [this, key] { shortcuts.push_back(key); });
        }
    }
    std::vector<int> passedOn;
    std::vector<int> shortcuts;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta:
            return; // the modifiers' own presses, which nothing takes
        default:
            passedOn.push_back(event->key());
        }
    }
};

class TrimFixture : public ReviewFixture {
protected:
    static constexpr double kClipSeconds = 30;

    // Thirty seconds at four pictures a second.
    static FixtureClip thirtySecondClip() {
        FixtureClip clip;
        clip.times = steadyTimes(kClipSeconds, 4);
        clip.end = kClipSeconds;
        clip.keyframeInterval = 8;
        return clip;
    }

    std::shared_ptr<CaptureReview> loadedReview() {
        capture_ = makeCapture(root_.path(), thirtySecondClip());
        return loaded(*capture_, false);
    }

    // Lays `control` out between the two neighbours, `width` wide.
    void place(QWidget& control, int width, int height) {
        auto* column = new QVBoxLayout(&window_);
        column->setContentsMargins(8, 8, 8, 8);
        before_ = new QLineEdit(&window_);
        after_ = new QLineEdit(&window_);
        column->addWidget(before_);
        column->addWidget(&control);
        column->addWidget(after_);
        control.setFixedSize(width, height);
        QWidget::setTabOrder(before_, &control);
        QWidget::setTabOrder(&control, after_);
        showActive(window_);
    }

    // The Qt events and the review's work that follow, until both are quiet.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            queue_.runUntilIdle();
        }
    }

    std::optional<CaptureDirectory> capture_;
    KeyWitnessWindow window_;
    QLineEdit* before_ = nullptr;
    QLineEdit* after_ = nullptr;
};

} // namespace zelvor::testing
