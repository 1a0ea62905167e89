/*
 * Builds a column of error, status, control, newer-clip and message rows, and fills them from the
 * application state. A change to any watched field runs refresh, which computes one Presentation
 * from the whole state and writes it into the widgets, so no row is updated on its own. Clicks go
 * the other way: they call the state, and the rows change only when a watched field does. The
 * state is held by reference and must outlive the footer.
 */
#include "ZelvornicDesktop/Editor/StatusFooter.hpp"

#include "ZelvornicDesktop/Editor/EditorText.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvorApp/Editor/StatusFooterPresentation.hpp"
#include "ZelvorApp/State/AppState.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvor {

using Presentation = StatusFooterPresentation;

// The recorder's 6 by 6 dot.
class StatusFooter::Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
    // The new colour is stored at once but painted later, when the event loop handles the update
    // request.
    void setColour(const QColor& colour) {
        colour_ = colour;
        update();
    }
    const QColor& colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(rect());
    }

private:
    QColor colour_ = Qt::gray;
};

namespace {

// Gray leaves the switch for the final return, so a value outside the three cases would also give
// gray instead of running off the end.
QColor colourOf(Presentation::Dot dot) {
    switch (dot) {
    case Presentation::Dot::green: return EditorText::green();
    case Presentation::Dot::orange: return EditorText::orange();
    case Presentation::Dot::gray: break;
    }
    return EditorText::gray();
}

// Callers cast the returned widget's layout to QHBoxLayout without a check, so the layout made
// here must stay of that type. Its margins are zero because the outer column already insets every
// row.
QWidget* row(QWidget* parent, const char* name = nullptr) {
    auto* widget = new QWidget(parent);
    if (name) widget->setObjectName(name);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return widget;
}

} // namespace

// observation_ receives its callback here, but nothing triggers it before the first watch at the
// end of the body. By then every widget that refresh dereferences exists.
StatusFooter::StatusFooter(AppState& state, QWidget* parent)
    : QWidget(parent), state_(state), observation_([this] { refresh(); }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 12);
    column->setSpacing(7);

    error_ = EditorText::plainLabel(this, kErrorName);
    EditorText::useCaptionFont(*error_);
    EditorText::makeSelectable(*error_);
    EditorText::colour(*error_, EditorText::red());
    error_->setWordWrap(true);
    column->addWidget(error_);

    QWidget* statusRow = row(this);
    auto* statusLayout = static_cast<QHBoxLayout*>(statusRow->layout());
    dot_ = new Dot(statusRow);
    dot_->setObjectName(kDotName);
    status_ = EditorText::secondaryLabel(statusRow, kStatusName);
    status_->setToolTip(QString::fromUtf8(Presentation::kStatusTooltip));
    status_->setWordWrap(true);
    privacy_ = EditorText::secondaryLabel(statusRow, kPrivacyName);
    statusLayout->addWidget(dot_, 0, Qt::AlignVCenter);
    // The stretch of 1 gives the status the spare width, which pushes the privacy line to the
    // right edge and leaves the long status room to wrap.
    statusLayout->addWidget(status_, 1);
    statusLayout->addSpacing(8);
    statusLayout->addWidget(privacy_);
    column->addWidget(statusRow);

    controls_ = row(this, kControlsName);
    pause_ = button(Presentation::kPause, kPauseName, controls_);
    retry_ = button(Presentation::kRetry, kRetryName, controls_);
    resume_ = button(Presentation::kResume, kResumeName, controls_);
    // The trailing stretch keeps the buttons together at the left. It has to follow them, since
    // button appends to the end of the row.
    static_cast<QHBoxLayout*>(controls_->layout())->addStretch(1);
    column->addWidget(controls_);

    newerClip_ = row(this, kNewerClipName);
    auto* notice = EditorText::secondaryLabel(newerClip_);
    notice->setText(QString::fromUtf8(Presentation::kNewerClip));
    newerClip_->layout()->addWidget(notice);
    showVideo_ = button(Presentation::kShowVideo, kShowVideoName, newerClip_);
    openClip_ = button(Presentation::kOpenClip, kOpenClipName, newerClip_);
    static_cast<QHBoxLayout*>(newerClip_->layout())->addStretch(1);
    column->addWidget(newerClip_);

    message_ = EditorText::secondaryLabel(this, kMessageName);
    message_->setWordWrap(true);
    column->addWidget(message_);

    connect(pause_, &QPushButton::clicked, this, [this] { state_.pause(); });
    // Retry and Resume both start the recorder; they differ in title and in when refresh shows
    // them.
    connect(retry_, &QPushButton::clicked, this, [this] { state_.start(); });
    connect(resume_, &QPushButton::clicked, this, [this] { state_.start(); });
    connect(showVideo_, &QPushButton::clicked, this, [this] {
        // The click uses the ID stored by the last refresh, so it acts on the clip the notice was
        // shown for. The check covers a click when no clip is deferred.
        if (deferredCaptureID_) state_.revealVideo(deferredCaptureID_);
    });
    connect(openClip_, &QPushButton::clicked, this, [this] {
        if (deferredCaptureID_) state_.select(*deferredCaptureID_);
    });

    // Subscribing must stay last in the constructor: each watch runs refresh at once with the
    // current value, so the first one already touches all the widgets. A state field that
    // Presentation starts to depend on has to be added to this chain, or the footer keeps showing
    // its old value until some other watched field changes.
    const CaptureController& recorder = state_.recorder();
    observation_.watch(state_.editing().saveError)
        .watch(state_.error)
        .watch(state_.message)
        .watch(state_.processingMode())
        .watch(state_.recording().startRequested)
        .watch(state_.recording().deferredCaptureID)
        .watch(state_.recording().capturing)
        .watch(state_.editing().generating)
        .watch(state_.sharing().sharing)
        .watch(state_.sharing().exportingVideo)
        .watch(recorder.isRecording())
        .watch(recorder.desiredRecording())
        .watch(recorder.phase())
        .watch(recorder.status())
        .watch(recorder.lastError())
        .watch(recorder.lastFailure());
}

QColor StatusFooter::dotColour() const { return dot_->colour(); }

// Appends to the given row, so the order of the calls is the order from left to right. The row
// must already have a layout, and as the parent it owns the button.
QPushButton* StatusFooter::button(const char* title, const char* name, QWidget* row) {
    auto* made = new QPushButton(QString::fromUtf8(title), row);
    made->setObjectName(name);
    EditorText::useCaptionFont(*made);
    row->layout()->addWidget(made);
    return made;
}

void StatusFooter::refresh() {
    const Presentation footer = Presentation::of(state_);
    EditorText::show(*error_, footer.errorLine);
    dot_->setColour(colourOf(footer.dot));
    status_->setText(QString::fromStdString(footer.status));
    EditorText::show(*privacy_, footer.privacyLine);

    // Hiding the row hides its three buttons with it, whatever their own flags say; the flags
    // below take effect while the row is shown.
    controls_->setVisible(footer.showsControls);
    pause_->setVisible(footer.offersPause);
    retry_->setVisible(footer.offersRetry);
    // Resume takes the opposite of the Pause flag, so exactly one of the two is offered in a
    // visible row, while Retry can join either.
    resume_->setVisible(!footer.offersPause);
    resume_->setEnabled(footer.resumeEnabled);

    // The ID is stored in the same pass that shows or hides the notice, so a visible notice has an
    // ID for its two buttons.
    deferredCaptureID_ = footer.deferredCaptureID;
    newerClip_->setVisible(footer.deferredCaptureID.has_value());
    openClip_->setEnabled(footer.openClipEnabled);
    EditorText::show(*message_, footer.message);
}

} // namespace zelvor
