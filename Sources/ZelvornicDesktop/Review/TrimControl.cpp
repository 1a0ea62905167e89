#include "ZelvornicDesktop/Review/TrimControl.hpp"

#include "ZelvornicDesktop/Review/ReviewKeys.hpp"
#include "ZelvornicDesktop/Review/TrimControlAccessible.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvorApp/Review/CaptureReview.hpp"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace zelvor {

namespace {

QRectF rectOf(const TrimRect& rect) { return QRectF(rect.x, rect.y, rect.width, rect.height); }

QImage imageOf(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return {};
    return QImage(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888).copy();
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return colour;
}

} // namespace

TrimControl::TrimControl(std::shared_ptr<CaptureReview> review, Actions actions, QWidget* parent)
    : QWidget(parent), review_(std::move(review)), actions_(std::move(actions)) {
    TrimControlAccessible::install();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const auto refreshValues = [this](const auto&) { refresh(); };
    subscriptions_.push_back(review_->duration().subscribe(refreshValues));
    subscriptions_.push_back(review_->start().subscribe(refreshValues));
    subscriptions_.push_back(review_->end().subscribe(refreshValues));
    subscriptions_.push_back(review_->previewing().subscribe(refreshValues));
    subscriptions_.push_back(review_->playbackPosition().subscribe(refreshValues));
    subscriptions_.push_back(review_->filmstrip().subscribe([this](const auto&) { refreshFilmstrip(); }));
}

TrimControl::~TrimControl() = default;

QSize TrimControl::sizeHint() const { return {480, static_cast<int>(TrimGeometry::preferredHeight)}; }
QSize TrimControl::minimumSizeHint() const { return {120, static_cast<int>(TrimGeometry::preferredHeight)}; }

TrimGeometry TrimControl::geometry() const {
    return TrimGeometry{static_cast<double>(width()), static_cast<double>(height())};
}

QPoint TrimControl::handleCentre(ClipRangeEndpoint endpoint) const {
    return QPoint(static_cast<int>(std::lround(geometry().position(values_, endpoint))), height() / 2);
}

// --- following the review ---

void TrimControl::refresh() {
    if (writingBack_) return;
    const ClipRangeValues values(review_->duration(), review_->start(), review_->end());
    const bool changed = !(values == values_);
    values_ = values;
    playhead_ = review_->previewing() ? std::optional<double>(review_->playbackPosition()) : std::nullopt;
    refreshTrimmable();
    update();
    if (changed) notifyValuesChanged();
}

void TrimControl::refreshFilmstrip() {
    filmstrip_.clear();
    for (const RgbaImage& image : review_->filmstrip().value()) filmstrip_.push_back(imageOf(image));
    update();
}

void TrimControl::refreshTrimmable() {
    trimmable_ = values_.canTrim() && isEnabled();
    setFocusPolicy(trimmable_ ? Qt::StrongFocus : Qt::NoFocus);
    if (!trimmable_ && hasFocus()) clearFocus();
}

void TrimControl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        refreshTrimmable();
        update();
    }
    QWidget::changeEvent(event);
}

// --- changes from the user ---

bool TrimControl::set(ClipRangeEndpoint endpoint, double target) {
    if (!trimmable_) return false;
    const std::optional<double> preview = values_.set(endpoint, target);
    if (!preview) return false;
    update();
    notifyValuesChanged();
    {
        // The review hears start then end; neither half-written pair may
        // come back into the control.
        writingBack_ = true;
        review_->setStart(values_.start);
        review_->setEnd(values_.end);
        writingBack_ = false;
    }
    review_->preview(*preview);
    refresh();
    return true;
}

// --- mouse ---

void TrimControl::mousePressEvent(QMouseEvent* event) {
    if (!trimmable_ || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const TrimGeometry layout = geometry();
    const double x = event->position().x();
    dragged_ = layout.nearerEndpoint(values_, x);
    focusHandle(dragged_, Qt::MouseFocusReason);
    dragOffset_ = TrimGeometry::grabOffset(x, layout.position(values_, dragged_));
    set(dragged_, layout.seconds(x - dragOffset_, values_.duration));
}

void TrimControl::mouseMoveEvent(QMouseEvent* event) {
    if (!trimmable_ || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    set(dragged_, geometry().seconds(event->position().x() - dragOffset_, values_.duration));
}

// --- keys and focus ---

bool TrimControl::handlesKey(const QKeyEvent& event) const {
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return submissionOf(event).has_value();
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Space:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

bool TrimControl::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && hasFocus()) {
        // The window's own shortcuts (Return, Escape) must not take keys a handle uses.
        if (handlesKey(static_cast<QKeyEvent&>(*event))) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto& key = static_cast<QKeyEvent&>(*event);
        if (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab) {
            if (trimmable_)
                moveKeyboardFocus(key.key() == Qt::Key_Backtab || (key.modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::event(event);
}

void TrimControl::keyPressEvent(QKeyEvent* event) {
    if (!trimmable_) return; // consumed
    const ClipRangeEndpoint endpoint = focused_;
    const double by = reviewModifiers(*event) & Qt::ShiftModifier ? ClipRangeValues::largeStep : ClipRangeValues::step;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (const auto submission = submissionOf(*event)) {
            if (actions_.submit) actions_.submit(*submission);
            return;
        }
        break;
    case Qt::Key_Space:
        if (actions_.togglePlayback) actions_.togglePlayback();
        return;
    case Qt::Key_Home:
        set(endpoint, values_.lowerBound(endpoint));
        return;
    case Qt::Key_End:
        set(endpoint, values_.upperBound(endpoint));
        return;
    case Qt::Key_Left:
    case Qt::Key_Down:
        step(endpoint, -by);
        return;
    case Qt::Key_Right:
    case Qt::Key_Up:
        step(endpoint, by);
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

// Start → end → back to the note, and the reverse. With full keyboard
// access the walk leaves through the window's widget order instead.
void TrimControl::moveKeyboardFocus(bool backwards) {
    if (focused_ == ClipRangeEndpoint::start && !backwards) {
        focusHandle(ClipRangeEndpoint::end, Qt::TabFocusReason);
    } else if (focused_ == ClipRangeEndpoint::end && backwards) {
        focusHandle(ClipRangeEndpoint::start, Qt::BacktabFocusReason);
    } else if (!fullKeyboardAccess_ && actions_.returnToContext) {
        actions_.returnToContext();
    } else {
        focusNextPrevChild(!backwards);
    }
}

void TrimControl::focusHandle(ClipRangeEndpoint endpoint, Qt::FocusReason reason) {
    if (!trimmable_) return;
    const bool moved = focused_ != endpoint;
    focused_ = endpoint;
    if (!hasFocus()) {
        setFocus(reason);
    } else if (moved) {
        update();
        notifyFocusChanged();
    }
}

void TrimControl::focusInEvent(QFocusEvent* event) {
    if (event->reason() == Qt::TabFocusReason) focused_ = ClipRangeEndpoint::start;
    if (event->reason() == Qt::BacktabFocusReason) focused_ = ClipRangeEndpoint::end;
    QWidget::focusInEvent(event);
    update();
    notifyFocusChanged();
}

void TrimControl::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void TrimControl::focusStart(int request) {
    if (request == lastFocusRequest_) return;
    lastFocusRequest_ = request;
    // After the window has laid the control out and shown it.
    QTimer::singleShot(0, this, [self = QPointer<TrimControl>(this)] {
        if (self && self->trimmable_) self->focusHandle(ClipRangeEndpoint::start, Qt::OtherFocusReason);
    });
}

// --- accessibility ---

// Only while assistive technology listens, as Qt's own widgets do.
void TrimControl::notifyValuesChanged() {
    if (!QAccessible::isActive()) return;
    for (const ClipRangeEndpoint endpoint : {ClipRangeEndpoint::start, ClipRangeEndpoint::end}) {
        if (QAccessibleInterface* handle = TrimControlAccessible::handle(*this, endpoint)) {
            QAccessibleValueChangeEvent change(handle, values_.seconds(endpoint));
            QAccessible::updateAccessibility(&change);
        }
    }
}

void TrimControl::notifyFocusChanged() {
    if (!QAccessible::isActive() || !hasFocus()) return;
    if (QAccessibleInterface* handle = TrimControlAccessible::handle(*this, focused_)) {
        QAccessibleEvent focus(handle, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

// --- drawing ---

void TrimControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paintTrack(painter);
    paintHandle(painter, ClipRangeEndpoint::start);
    paintHandle(painter, ClipRangeEndpoint::end);
}

void TrimControl::paintTrack(QPainter& painter) const {
    const TrimGeometry layout = geometry();
    const QRectF track = rectOf(layout.track());
    QPainterPath trackShape;
    trackShape.addRoundedRect(track, 5, 5);
    painter.fillPath(trackShape, withAlpha(palette().color(QPalette::WindowText), 0.1));

    painter.save();
    painter.setClipPath(trackShape);
    const std::vector<TrimRect> cells = layout.filmstripCells(static_cast<int>(filmstrip_.size()));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const QImage& image = filmstrip_[i];
        const auto source = TrimGeometry::aspectFillSourceRect(TrimSize{static_cast<double>(image.width()),
                                                                        static_cast<double>(image.height())},
                                                               TrimSize{cells[i].width, cells[i].height});
        if (!source) continue;
        painter.drawImage(rectOf(cells[i]), image, rectOf(*source));
    }
    const QColor shade(0, 0, 0, 153);
    painter.fillRect(rectOf(layout.shadeBefore(values_)), shade);
    painter.fillRect(rectOf(layout.shadeAfter(values_)), shade);
    if (const auto x = layout.playheadX(values_, playhead_)) {
        painter.fillRect(QRectF(*x - 2, track.y(), 4, track.height()), QColor(0, 0, 0, 115));
        painter.fillRect(QRectF(*x - 1, track.y(), 2, track.height()), Qt::white);
    }
    painter.restore();

    QPen outline(withAlpha(NativeTheme::controlAccent(palette()), trimmable_ ? 1.0 : 0.3), 2);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rectOf(layout.selection(values_)), 3, 3);
}

void TrimControl::paintHandle(QPainter& painter, ClipRangeEndpoint endpoint) const {
    const TrimGeometry layout = geometry();
    const double position = layout.position(values_, endpoint);
    const QRectF body = rectOf(layout.handleBody(position));
    const bool focusedHere = hasFocus() && focused_ == endpoint;
    const QColor colour = withAlpha(NativeTheme::controlAccent(palette()), trimmable_ ? 1.0 : 0.35);
    QPainterPath shape;
    shape.addRoundedRect(body, 4, 4);
    painter.fillPath(shape, palette().color(QPalette::Base));
    painter.setPen(QPen(colour, focusedHere ? 3 : 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    const double middle = body.center().y();
    painter.setPen(QPen(colour, 1.5));
    painter.drawLine(QPointF(position, middle - TrimGeometry::gripLength / 2),
                     QPointF(position, middle + TrimGeometry::gripLength / 2));
}

} // namespace zelvor
