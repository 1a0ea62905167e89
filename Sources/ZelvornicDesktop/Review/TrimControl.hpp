#pragma once
#include "ZelvorApp/Review/CaptureReviewSubmission.hpp"
#include "ZelvorApp/Review/ClipRangeValues.hpp"
#include "ZelvorApp/Review/TrimGeometry.hpp"
#include "ZelvorPlatform/Async/Published.hpp"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelvor {

class CaptureReview;

// The review's two-handle trim control: the clip's filmstrip on a track,
// darkened outside the selection, the selection outlined, the playhead while
// the review previews, and a handle at each end of the selection. One widget
// takes the focus and keeps which of its two handles has it; assistive
// technology sees the handles as two sliders ("Clip start", "Clip end") with
// their value texts and increment and decrement actions.
//
// The values follow the review's duration, start and end; every change the
// user makes (a drag, a key, an accessibility action) snaps to a tenth of a
// second, keeps the ends half a second apart, is written back into the
// review's start and end and previews the time it moved to. A clip shorter
// than half a second, or a disabled widget, cannot be trimmed: nothing takes
// the focus or changes a value.
//
// Keys on a handle: Return submits quietly and Ctrl+Return submits and opens
// (other modifiers pass the key on), Space toggles playback, Home and End go
// to the handle's bounds, the arrows step by a tenth (a second with Shift),
// Tab and Shift+Tab walk start → end → back to the note.
//
// Confined to the Qt main thread, where the review publishes.
class TrimControl final : public QWidget {
public:
    struct Actions {
        // Return and Ctrl+Return on a handle.
        std::function<void(CaptureReviewSubmission)> submit;
        // Space on a handle.
        std::function<void()> togglePlayback;
        // Tab out of the control towards the note; without it Tab moves on
        // to the window's next (or previous) widget.
        std::function<void()> returnToContext;
    };

    TrimControl(std::shared_ptr<CaptureReview> review, Actions actions, QWidget* parent = nullptr);
    ~TrimControl() override;

    void setActions(Actions actions) { actions_ = std::move(actions); }

    // Edge-triggered: a request other than the previous one focuses the start
    // handle on the next turn of the event loop, if the control is enabled then.
    void focusStart(int request);
    // The next request focuses the start handle whatever its number, as it
    // would on a control made anew.
    void forgetFocusRequest() { lastFocusRequest_ = 0; }

    // With full keyboard access Tab leaves the control for the window's next
    // widget instead of going back to the note. Linux desktops have no such
    // setting, so it is off unless the window says otherwise.
    void setFullKeyboardAccess(bool enabled) { fullKeyboardAccess_ = enabled; }
    bool fullKeyboardAccess() const { return fullKeyboardAccess_; }

    const ClipRangeValues& values() const { return values_; }
    // The clip can be trimmed and the widget is enabled.
    bool isTrimmable() const { return trimmable_; }
    // The handle that has the focus while the control has it (else the one that had it last).
    ClipRangeEndpoint focusedEndpoint() const { return focused_; }
    std::optional<double> playhead() const { return playhead_; }
    TrimGeometry geometry() const;
    // The centre of a handle, in the widget's coordinates.
    QPoint handleCentre(ClipRangeEndpoint endpoint) const;

    // Applies a change coming from the user (mouse, keys, accessibility);
    // true when the values changed.
    bool set(ClipRangeEndpoint endpoint, double target);
    // A handle's step: the arrow keys and the accessibility actions.
    bool step(ClipRangeEndpoint endpoint, double by) { return set(endpoint, values_.seconds(endpoint) + by); }
    // Moves the focus between the handles, as a click on one does.
    void focusHandle(ClipRangeEndpoint endpoint, Qt::FocusReason reason = Qt::OtherFocusReason);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshFilmstrip();
    void refreshTrimmable();
    void moveKeyboardFocus(bool backwards);
    bool handlesKey(const QKeyEvent& event) const;
    void notifyValuesChanged();
    void notifyFocusChanged();
    void paintTrack(QPainter& painter) const;
    void paintHandle(QPainter& painter, ClipRangeEndpoint endpoint) const;

    std::shared_ptr<CaptureReview> review_;
    Actions actions_;
    ClipRangeValues values_;
    bool trimmable_ = false;
    bool fullKeyboardAccess_ = false;
    bool writingBack_ = false;
    ClipRangeEndpoint focused_ = ClipRangeEndpoint::start;
    ClipRangeEndpoint dragged_ = ClipRangeEndpoint::start;
    double dragOffset_ = 0;
    int lastFocusRequest_ = 0;
    std::optional<double> playhead_;
    std::vector<QImage> filmstrip_;
    std::vector<Subscription> subscriptions_;
};

} // namespace zelvor
