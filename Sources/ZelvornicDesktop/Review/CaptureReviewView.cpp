/*
 * Draws the review panel for one captured clip and turns clicks and keys into calls on the shared
 * CaptureReview and the AppState. The constructor builds a header, a scrolled body and a footer,
 * and then observe() subscribes to the values they depend on. Most changes run refresh(), which
 * derives one CaptureReviewStatus and writes it into the widgets; the still pictures and the
 * player have refresh methods of their own. Actions mostly change the review or the state and let
 * the notification bring the result back to the screen. The view itself holds whether the trim
 * area is open, and it keeps the last status so that submit() and primary() act on what the user
 * sees.
 */
#include "ZelvornicDesktop/Review/CaptureReviewView.hpp"

#include "ZelvorApp/Review/CaptureReview.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"
#include "ZelvornicDesktop/Player/ReplayPlayer.hpp"
#include "ZelvornicDesktop/Review/NoteEditor.hpp"
#include "ZelvornicDesktop/Review/ReviewKeys.hpp"
#include "ZelvornicDesktop/Review/TrimControl.hpp"
#include "ZelvornicDesktop/Theme/NativePrimaryButton.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvornicDesktop/Theme/ThemeIcons.hpp"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zelvor {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// Two lines of the note's 18-pixel text with its insets, inside the box's padding.
constexpr int kNoteHeight = 50;
constexpr int kNotePadding = 8;

// Sizes are in pixels rather than points, so text keeps its proportion to the fixed heights and
// margins used throughout the panel, whatever the desktop's font resolution.
QFont sized(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The primary colour of the appearance at an opacity: outlines and fills.
QColor primaryAt(const QPalette& palette, double opacity) {
    // WindowText is dark in a light appearance and light in a dark one, so a faint tint of it
    // works as an outline or fill in both without a branch.
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QColor errorRed(const QPalette& palette) {
    return NativeTheme::isDark(palette) ? QColor(255, 105, 97) : QColor(215, 0, 21);
}

// A label that never reads its text as markup.
QLabel* plainLabel(const char* name, int pixels, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(sized(label->font(), pixels, weight));
    return label;
}

// Disabled, the same colour faded.
void colour(QWidget& widget, const QColor& value) {
    // The fade multiplies the alpha the colour already has: a colour at 0.5 becomes 0.2 when
    // disabled. Three roles are set because labels, buttons and text editors take their text
    // colour from different ones, and Inactive is set too so that the text does not change when
    // the window loses focus.
    QPalette palette = widget.palette();
    QColor faded = value;
    faded.setAlphaF(value.alphaF() * 0.4f);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        palette.setColor(QPalette::Active, role, value);
        palette.setColor(QPalette::Inactive, role, value);
        palette.setColor(QPalette::Disabled, role, faded);
    }
    widget.setPalette(palette);
}

void secondary(QWidget& widget) { colour(widget, NativeTheme::secondaryText(widget.palette())); }

// Red text the user can select and copy.
void asError(QLabel& label) {
    colour(label, errorRed(label.palette()));
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label.setWordWrap(true);
}

void informational(QLabel& label) {
    secondary(label);
    label.setWordWrap(true);
}

// A borderless text button in the accent.
QPushButton* linkButton(const char* name, const QString& title, int pixels, const QColor& tint, QWidget* parent,
                        QFont::Weight weight = QFont::Medium) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(sized(button->font(), pixels, weight));
    // The style sheet names no text colour, which leaves the tint and its disabled fade to the
    // palette that colour() sets on the next line.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    colour(*button, tint);
    return button;
}

void showIf(QWidget& widget, bool visible) {
    // isHidden() is the widget's own flag. isVisible() would also be false while a parent is
    // hidden, so it would misjudge the widgets inside a collapsed trim area. The two values being
    // equal means the widget is in the wrong state; otherwise the call is skipped, as refresh()
    // runs often.
    if (widget.isHidden() == visible) widget.setVisible(visible);
}

QImage imageOf(const RgbaImage& picture) {
    // Four bytes per pixel are needed, so 320 × 180 asks for 230400 bytes. The cast comes before
    // the multiplications so that they are done in size_t and not in int. An empty or too short
    // picture gives a null image, which refreshPictures() treats as no picture.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() < static_cast<std::size_t>(picture.width) * picture.height * 4)
        return {};
    // This QImage constructor only wraps the given memory. copy() makes the result own its pixels,
    // so it stays valid after the source picture is replaced or freed.
    return QImage(picture.pixels.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888)
        .copy();
}

// A play symbol in white on a circle of black at 60 %.
void paintPlayCircle(QPainter& painter, const QPointF& centre, double diameter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 153));
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
    // For a diameter of 25 the side is 9, and the triangle runs from 3.42 left of the centre to
    // 5.04 right of it. Reaching farther right brings its centre of mass to within 0.6 pixels of
    // the circle's centre; with equal reach it would look shifted to the left.
    const double side = diameter * 0.36;
    QPainterPath triangle;
    triangle.moveTo(centre.x() - side * 0.38, centre.y() - side / 2);
    triangle.lineTo(centre.x() + side * 0.56, centre.y());
    triangle.lineTo(centre.x() - side * 0.38, centre.y() + side / 2);
    triangle.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(triangle);
}

} // namespace

// The small symbols of the header: the saved check, the video camera, the close cross.
class CaptureReviewView::Symbol final : public QWidget {
public:
    enum class Kind { saved, video, close };
    Symbol(Kind kind, int size, QWidget* parent) : QWidget(parent), kind_(kind) {
        setFixedSize(size, size);
        // The close cross lies on top of its button. Without this attribute the symbol would take
        // the clicks meant for the button below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The constructor takes a kind but no tint, so a symbol is drawn grey until this is called.
    // Calling it again with the same kind is how a symbol is merely recoloured.
    void setKind(Kind kind, const QColor& tint) {
        kind_ = kind;
        tint_ = tint;
        update();
    }
    Kind kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps smoothed edges inside the widget, where they are not cut off.
        // A 13-pixel symbol draws in a box of 12, and the shapes below are mostly placed as
        // fractions of that box, so they scale with the size given.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        switch (kind_) {
        case Kind::saved: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint_);
            painter.drawEllipse(box);
            QPen tick(Qt::white, box.width() * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter.setPen(tick);
            painter.setBrush(Qt::NoBrush);
            const QPointF points[] = {{box.left() + box.width() * 0.28, box.top() + box.height() * 0.52},
                                      {box.left() + box.width() * 0.44, box.top() + box.height() * 0.68},
                                      {box.left() + box.width() * 0.72, box.top() + box.height() * 0.36}};
            painter.drawPolyline(points, 3);
            break;
        }
        case Kind::video: {
            painter.setPen(QPen(tint_, 1.2));
            painter.setBrush(Qt::NoBrush);
            const QRectF body(box.left(), box.top() + box.height() * 0.25, box.width() * 0.66, box.height() * 0.5);
            painter.drawRoundedRect(body, 2, 2);
            QPainterPath lens;
            // The lens is a triangle with its tip one pixel from the body and its wide side at the
            // right edge, as tall as the body.
            lens.moveTo(body.right() + 1, box.center().y());
            lens.lineTo(box.right(), body.top());
            lens.lineTo(box.right(), body.bottom());
            lens.closeSubpath();
            painter.drawPath(lens);
            break;
        }
        case Kind::close: {
            painter.setPen(QPen(tint_, 1.6, Qt::SolidLine, Qt::RoundCap));
            // Each side is inset by 30 %, so the strokes cross in the middle 40 % of the box: 5.2
            // pixels for the 14-pixel symbol in the close button.
            const QRectF cross = box.adjusted(box.width() * 0.3, box.height() * 0.3, -box.width() * 0.3,
                                              -box.height() * 0.3);
            painter.drawLine(cross.topLeft(), cross.bottomRight());
            painter.drawLine(cross.topRight(), cross.bottomLeft());
            break;
        }
        }
    }

private:
    Kind kind_;
    QColor tint_ = Qt::gray;
};

// The clip's still picture as a button: 88 × 54, rounded, with a spinner
// while the clip is saved and a play symbol once it can be previewed.
class CaptureReviewView::Thumbnail final : public QAbstractButton {
public:
    explicit Thumbnail(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(88, 54);
        setCursor(Qt::PointingHandCursor);
        // Twelve steps of 80 milliseconds make one turn in just under a second. The timer runs
        // while setBusy(true) is in force, so an idle thumbnail causes no repaints.
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            phase_ = (phase_ + 1) % 12;
            update();
        });
    }
    void showPicture(QImage picture) {
        picture_ = std::move(picture);
        update();
    }
    void setBusy(bool busy) {
        // refresh() passes the busy state on each run. Starting a running timer begins its
        // interval anew, so without this return a quick series of changes would hold the spinner
        // still.
        if (busy == busy_) return;
        busy_ = busy;
        if (busy_)
            timer_.start();
        else
            timer_.stop();
        update();
    }
    // Receives the position in screen coordinates, which is what QMenu::exec() expects.
    std::function<void(const QPoint&)> onContextMenu;
    bool spinning() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 7, 7);
        // The clip path rounds whatever is painted afterwards, the picture included. The faint
        // fill shows where there is no picture yet.
        painter.setClipPath(clip);
        painter.fillRect(rect(), QColor(0, 0, 0, 20));
        if (!picture_.isNull()) {
            // The picture covers the whole button and its overhang is cropped evenly. A 160 × 90
            // picture is scaled by 0.6 to 96 × 54, and the offset of (88 − 96) / 2 = −4 cuts four
            // pixels from the left and four from the right.
            const QImage filled = picture_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            painter.drawImage(QPoint((width() - filled.width()) / 2, (height() - filled.height()) / 2), filled);
        }
        const QPointF centre = QRectF(rect()).center();
        if (busy_) {
            for (int i = 0; i < 12; ++i) {
                QColor tick = palette().color(QPalette::WindowText);
                // The tick at phase_ is the faintest, at 0.15, and the one just before it the
                // strongest, at 0.85, with a fading tail behind that. With phase_ 3, tick 2 gives
                // (2 + 12 − 3) % 12 = 11 and so 0.85. Adding 12 keeps the remainder from going
                // negative, and the pattern turns clockwise as phase_ grows.
                tick.setAlphaF(static_cast<float>(0.15 + 0.7 * ((i + 12 - phase_) % 12) / 11.0));
                // Saved and restored for each tick because the rotation is an absolute i × 30
                // degrees; without the restore, the angles would add up.
                painter.save();
                painter.translate(centre);
                painter.rotate(i * 30.0);
                painter.setPen(QPen(tick, 1.6, Qt::SolidLine, Qt::RoundCap));
                painter.drawLine(QPointF(0, -4), QPointF(0, -7));
                painter.restore();
            }
            // A busy thumbnail shows the spinner in place of the play symbol, even if the button
            // happens to be enabled.
            return;
        }
        if (isEnabled()) paintPlayCircle(painter, centre, 25);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (onContextMenu) onContextMenu(event->globalPos());
    }

private:
    QImage picture_;
    bool busy_ = false;
    QTimer timer_;
    int phase_ = 0;
};

// The small spinner beside the submission's progress.
class CaptureReviewView::Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            phase_ = (phase_ + 1) % 12;
            update();
        });
    }

protected:
    // The timer follows visibility, so refresh() needs only to show or hide the spinner, and a
    // hidden one does not wake the application.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(QRectF(rect()).center());
        for (int i = 0; i < 12; ++i) {
            QColor tick = palette().color(QPalette::WindowText);
            tick.setAlphaF(static_cast<float>(0.15 + 0.7 * ((i + 12 - phase_) % 12) / 11.0));
            painter.setPen(QPen(tick, 1.5, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
            // The turns add up on purpose here: twelve times 30 degrees comes back to the start.
            // The thumbnail's spinner restores the painter after each tick instead.
            painter.rotate(30);
        }
    }

private:
    QTimer timer_;
    int phase_ = 0;
};

CaptureReviewView::CaptureReviewView(std::shared_ptr<CaptureReview> review, AppState& state,
                                     std::function<void(bool expanded)> onPreviewExpanded, QWidget* parent)
    : QWidget(parent), review_(std::move(review)), state_(state), onPreviewExpanded_(std::move(onPreviewExpanded)),
      accent_(NativeTheme::accent()) {
    // Leaves the corners outside the rounded shape of paintEvent() see-through; otherwise they
    // would be filled with the window colour.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_ = buildHeader());

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body takes the width of the viewport, so wrapped labels break anew when the panel
    // changes width. With the horizontal bar switched off, nothing could scroll sideways to reach
    // text that stayed wider.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the body fills its background, so the panel's own painted surface
    // shows through the scrolled part.
    scroll->viewport()->setAutoFillBackground(false);
    body_ = new QWidget(scroll);
    body_->setAutoFillBackground(false);
    auto* bodyColumn = new QVBoxLayout(body_);
    // Tighter than a roomy form: the note, its hints, the clip card and a
    // line of status fit the panel's opening height.
    bodyColumn->setContentsMargins(22, 0, 22, 12);
    bodyColumn->setSpacing(12);
    bodyColumn->addWidget(buildNote());
    bodyColumn->addWidget(buildClipCard());
    bodyColumn->addWidget(buildMessages());
    bodyColumn->addStretch(1);
    scroll->setWidget(body_);
    column->addWidget(scroll, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(kDividerHeight);
    // HexArgb writes the alpha into the colour's name. The default form of name() drops it, and
    // the line would come out in the full text colour.
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                               .arg(primaryAt(palette(), 0.12).name(QColor::HexArgb)));
    column->addWidget(divider);
    column->addWidget(footer_ = buildFooter());

    auto* trimShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    // The shortcut works while the focus is on this view or on a widget inside it, such as the
    // note editor, and not from elsewhere in the same window.
    trimShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(trimShortcut, &QShortcut::activated, this, [this] {
        // Asks the button, so Ctrl+T is available under the same condition as a click on it.
        if (trimToggle_->isEnabled()) toggleTrim();
    });

    // Comes last because a notification can touch any widget built above; a subscription made
    // earlier could run refresh() on pointers that are not set yet.
    observe();
}

// The callbacks capture this view, while the review is shared and the state is held by reference,
// so both can outlive it. Clearing here ends the subscriptions while the members and child widgets
// are still whole.
CaptureReviewView::~CaptureReviewView() { subscriptions_.clear(); }

bool CaptureReviewView::thumbnailSpinning() const { return thumbnail_->spinning(); }

int CaptureReviewView::fittingHeight(int width) const {
    // A scroll area never makes its content shorter than the content's
    // minimum, and decides whether it still needs its scroll bar with the bar
    // taking its width: the scrolled part is measured that much narrower.
    const auto heightAt = [](const QWidget& part, int at) {
        // heightForWidth() is negative for a part whose height does not depend on its width, and
        // the size hint stands in then. The minimum hint is a lower bound in both cases.
        const int forWidth = part.heightForWidth(at);
        return std::max(part.minimumSizeHint().height(), forWidth >= 0 ? forWidth : part.sizeHint().height());
    };
    // With a panel 480 wide and a scroll bar of 14, the body is measured at 466. Wrapped text can
    // only need the same number of lines or more at the smaller width, so the result errs towards
    // too tall and not towards a needless scroll bar.
    const int scrolled = width - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return heightAt(*header_, width) + heightAt(*body_, scrolled) + kDividerHeight + heightAt(*footer_, width);
}

// The height belongs to the width the view has now, so the hint changes when the view is made
// wider or narrower, not just when its texts change.
QSize CaptureReviewView::sizeHint() const { return {QWidget::sizeHint().width(), fittingHeight(width())}; }

void CaptureReviewView::refreshFittingHeight() {
    // fittingHeight_ remembers the height last reported. Comparing with it first means that
    // refreshes which change no height ask for no new layout of the panel.
    const int fitting = fittingHeight(width());
    if (fitting == fittingHeight_) return;
    fittingHeight_ = fitting;
    // The scroll area keeps the column's changes to itself; the panel learns them here.
    updateGeometry();
}

// Like the other build methods, this makes the widgets and stores those that change later; the
// title, the tooltip and the saved state are filled in by refresh().
QWidget* CaptureReviewView::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(22, 10, 22, 2);
    row->setSpacing(8);
    savedIcon_ = new Symbol(Symbol::Kind::video, 13, header);
    savedIcon_->setObjectName(QString::fromLatin1(kSavedIconName));
    row->addWidget(savedIcon_);
    title_ = plainLabel(kTitleName, 12, header, QFont::Medium);
    secondary(*title_);
    row->addWidget(title_);
    row->addStretch(1);
    close_ = new QToolButton(header);
    close_->setObjectName(QString::fromLatin1(kCloseName));
    close_->setFixedSize(26, 26);
    close_->setAutoRaise(true);
    close_->setCursor(Qt::PointingHandCursor);
    auto* cross = new Symbol(Symbol::Kind::close, 14, close_);
    cross->setKind(Symbol::Kind::close, NativeTheme::secondaryText(palette()));
    // The cross is not in a layout, so it is centred by hand: (26 − 14) / 2 = 6. A change to
    // either size needs a new offset.
    cross->move(6, 6);
    connect(close_, &QToolButton::clicked, this, [this] { dismiss(); });
    row->addWidget(close_);
    return header;
}

QWidget* CaptureReviewView::buildNote() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* heading = new QHBoxLayout;
    auto* describe = plainLabel("reviewDescribe", 15, section, QFont::DemiBold);
    describe->setText(QStringLiteral("Describe the issue"));
    auto* optional = plainLabel("reviewOptional", 12, section);
    optional->setText(QStringLiteral("Optional"));
    secondary(*optional);
    heading->addWidget(describe);
    heading->addStretch(1);
    heading->addWidget(optional);
    column->addLayout(heading);

    noteBox_ = new QFrame(section);
    noteBox_->setObjectName(QStringLiteral("reviewNoteBox"));
    // 50 + 2 × 8 = 66 pixels. The fixed height makes a long note scroll inside the editor and not
    // push the clip card down.
    noteBox_->setFixedHeight(kNoteHeight + 2 * kNotePadding);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.65f);
    noteBox_->setStyleSheet(QStringLiteral("#reviewNoteBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                .arg(fill.name(QColor::HexArgb), primaryAt(palette(), 0.12).name(QColor::HexArgb)));
    auto* padding = new QVBoxLayout(noteBox_);
    padding->setContentsMargins(kNotePadding, kNotePadding, kNotePadding, kNotePadding);
    auto* layers = new QWidget(noteBox_);
    padding->addWidget(layers);
    auto* stack = new QStackedLayout(layers);
    // StackAll shows both layers at once, in place of one page at a time. The placeholder lies
    // below and is seen through the editor, whose viewport and style sheet are made transparent
    // for this.
    stack->setStackingMode(QStackedLayout::StackAll);
    placeholder_ = plainLabel(kPlaceholderName, 18, layers);
    placeholder_->setText(QString::fromUtf8(NoteEditor::placeholder));
    placeholder_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    placeholder_->setContentsMargins(0, 4, 0, 0);
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->setAccessibleName(QString());
    secondary(*placeholder_);
    stack->addWidget(placeholder_);
    // The editor gets its route to submitting and dismissing here. The route to the trim control
    // depends on the status, so refresh() hands it over through setFocusTrim().
    noteEditor_ = new NoteEditor(review_, NoteEditor::Actions{[this](CaptureReviewSubmission action) { submit(action); },
                                                              [this] { dismiss(); }, {}},
                                 layers);
    noteEditor_->setFrameShape(QFrame::NoFrame);
    noteEditor_->viewport()->setAutoFillBackground(false);
    noteEditor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    stack->addWidget(noteEditor_);
    // In StackAll mode the current widget is the one raised to the top, so this puts the editor
    // above the placeholder.
    stack->setCurrentWidget(noteEditor_);
    column->addWidget(noteBox_);

    hint_ = plainLabel(kHintName, 11, section);
    hint_->setWordWrap(true);
    column->addWidget(hint_);
    return section;
}

QWidget* CaptureReviewView::buildClipCard() {
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("reviewClipCard"));
    // The selector names this one object. A bare rule would be inherited by the child widgets, and
    // each label in the card would get a border and fill of its own.
    card->setStyleSheet(QStringLiteral("#reviewClipCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                            .arg(primaryAt(palette(), 0.035).name(QColor::HexArgb),
                                 primaryAt(palette(), 0.07).name(QColor::HexArgb)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* clipRow = new QHBoxLayout;
    clipRow->setContentsMargins(10, 10, 10, 10);
    clipRow->setSpacing(12);
    thumbnail_ = new Thumbnail(card);
    thumbnail_->setObjectName(QString::fromLatin1(kThumbnailName));
    thumbnail_->setAccessibleName(QStringLiteral("Preview clip"));
    thumbnail_->setToolTip(QStringLiteral("Preview the clip. Right-click to show the full video in Files."));
    thumbnail_->onContextMenu = [this](const QPoint& where) {
        // No menu opens without a capture. exec() runs an event loop of its own and the review can
        // change meanwhile, so showFullVideo() checks the capture again when the entry is chosen.
        if (!review_->capture().value()) return;
        QMenu menu(this);
        menu.addAction(QString::fromLatin1(kShowVideoTitle), this, [this] { showFullVideo(); });
        menu.exec(where);
    };
    connect(thumbnail_, &QAbstractButton::clicked, this, [this] { openFromThumbnail(); });
    clipRow->addWidget(thumbnail_);
    selection_ = plainLabel(kSelectionName, 13, card, QFont::Medium);
    clipRow->addWidget(selection_);
    clipRow->addStretch(1);
    clipRow->addSpacing(4);
    // Made without a title, since refresh() switches the text between opening and closing the trim
    // area.
    trimToggle_ = linkButton(kTrimToggleName, QString(), 12, accent_, card);
    trimToggle_->setToolTip(QStringLiteral("Preview and trim (Ctrl+T). Tab from your note to adjust the clip."));
    connect(trimToggle_, &QPushButton::clicked, this, [this] { toggleTrim(); });
    clipRow->addWidget(trimToggle_);
    column->addLayout(clipRow);
    column->addWidget(buildTrimArea());
    return card;
}

QWidget* CaptureReviewView::buildTrimArea() {
    trimArea_ = new QWidget(this);
    trimArea_->setObjectName(QString::fromLatin1(kTrimAreaName));
    auto* column = new QVBoxLayout(trimArea_);
    column->setContentsMargins(10, 0, 10, 12);
    column->setSpacing(10);

    playerArea_ = new QFrame(trimArea_);
    playerArea_->setObjectName(QStringLiteral("reviewPlayerArea"));
    // Matches the height that refreshPictures() scales the still to; the two have to change
    // together.
    playerArea_->setFixedHeight(220);
    playerArea_->setStyleSheet(QStringLiteral("#reviewPlayerArea { background: rgba(0, 0, 0, 20); border-radius: 8px; }"));
    auto* stack = new QStackedLayout(playerArea_);
    // The still, the play button's holder and later the player share the same area as layers.
    // refreshPictures() and refreshPlayer() decide which of them are shown.
    stack->setStackingMode(QStackedLayout::StackAll);
    still_ = new QLabel(playerArea_);
    still_->setAlignment(Qt::AlignCenter);
    stack->addWidget(still_);
    playClip_ = new QToolButton(playerArea_);
    playClip_->setObjectName(QString::fromLatin1(kPlayClipName));
    playClip_->setAccessibleName(QStringLiteral("Play clip"));
    playClip_->setAutoRaise(true);
    playClip_->setFixedSize(44, 44);
    playClip_->setCursor(Qt::PointingHandCursor);
    {
        // The symbol is drawn once into a transparent pixmap, and the circle of 40 leaves a margin
        // of two pixels within the 44 for its smoothed edge.
        QPixmap symbol(44, 44);
        symbol.fill(Qt::transparent);
        QPainter painter(&symbol);
        painter.setRenderHint(QPainter::Antialiasing);
        paintPlayCircle(painter, QPointF(22, 22), 40);
        playClip_->setIcon(QIcon(symbol));
        playClip_->setIconSize(QSize(44, 44));
        playClip_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    }
    connect(playClip_, &QToolButton::clicked, this, [this] { review_->play(); });
    // The stack gives its pages the full area, but the button has a fixed size. The holder fills
    // the area and its layout keeps the button in the middle.
    auto* playHolder = new QWidget(playerArea_);
    auto* centred = new QHBoxLayout(playHolder);
    centred->addWidget(playClip_, 0, Qt::AlignCenter);
    stack->addWidget(playHolder);
    stack->setCurrentWidget(playHolder);
    column->addWidget(playerArea_);

    // The trim control's Return goes through the same submit() as the note's, so both are held to
    // the state of the primary button.
    trimControl_ = new TrimControl(review_,
                                   TrimControl::Actions{[this](CaptureReviewSubmission action) { submit(action); },
                                                        [this] { togglePlayback(); }, [this] { returnToNote(); }},
                                   trimArea_);
    trimControl_->setFixedHeight(52);
    column->addWidget(trimControl_);

    auto* playbackRow = new QHBoxLayout;
    playback_ = linkButton(kPlaybackName, QString(), 11, accent_, trimArea_, QFont::Normal);
    connect(playback_, &QPushButton::clicked, this, [this] { togglePlayback(); });
    playbackRow->addWidget(playback_);
    times_ = plainLabel(kTimesName, 11, trimArea_);
    secondary(*times_);
    playbackRow->addWidget(times_);
    playbackRow->addStretch(1);
    fullClip_ = linkButton(kFullClipName, QStringLiteral("Use full clip"), 11, accent_, trimArea_, QFont::Normal);
    connect(fullClip_, &QPushButton::clicked, this, [this] { useFullClip(); });
    playbackRow->addWidget(fullClip_);
    column->addLayout(playbackRow);

    auto* keys = plainLabel("reviewTrimKeys", 11, trimArea_);
    keys->setText(QStringLiteral("← → adjust · Shift for 1 second · Space to play"));
    secondary(*keys);
    keys->setAlignment(Qt::AlignCenter);
    column->addWidget(keys);
    // Starts collapsed. setPreviewExpanded() changes this through refresh(), and the control
    // inside stays alive in between.
    trimArea_->setVisible(false);
    return trimArea_;
}

QWidget* CaptureReviewView::buildMessages() {
    auto* rows = new QWidget(this);
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    // The rows are hidden one by one, and a layout gives hidden widgets neither room nor spacing,
    // so an empty message leaves no gap.
    column->setSpacing(16);

    notice_ = plainLabel(kNoticeName, 11, rows);
    informational(*notice_);
    column->addWidget(notice_);
    error_ = plainLabel(kErrorName, 12, rows);
    asError(*error_);
    column->addWidget(error_);
    draft_ = plainLabel(kDraftName, 11, rows);
    draft_->setWordWrap(true);
    column->addWidget(draft_);

    // The text and its edit button share a container, so hiding the container is enough when there
    // is no submission; the button is also switched separately when there is one.
    submissionRow_ = new QWidget(rows);
    auto* submissionColumn = new QVBoxLayout(submissionRow_);
    submissionColumn->setContentsMargins(0, 0, 0, 0);
    submissionColumn->setSpacing(6);
    submission_ = plainLabel(kSubmissionName, 11, submissionRow_);
    informational(*submission_);
    submissionColumn->addWidget(submission_);
    editSelection_ = linkButton(kEditSelectionName, QStringLiteral("Edit clip and note"), 11, accent_, submissionRow_);
    connect(editSelection_, &QPushButton::clicked, this, [this] { review_->editPreparedSelection(); });
    submissionColumn->addWidget(editSelection_, 0, Qt::AlignLeft);
    column->addWidget(submissionRow_);

    signIn_ = new QWidget(rows);
    signIn_->setObjectName(QString::fromLatin1(kSignInName));
    auto* signInColumn = new QVBoxLayout(signIn_);
    signInColumn->setContentsMargins(0, 0, 0, 0);
    signInColumn->setSpacing(6);
    auto* prompt = plainLabel("reviewSignInPrompt", 11, signIn_);
    prompt->setText(QString::fromUtf8(CaptureReviewStatus::signInPrompt));
    informational(*prompt);
    signInColumn->addWidget(prompt);
    signInError_ = plainLabel(kSignInErrorName, 11, signIn_);
    asError(*signInError_);
    signInColumn->addWidget(signInError_);
    pairing_ = plainLabel(kPairingName, 12, signIn_);
    QFont mono = pairing_->font();
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    // The style hint makes Qt look for another monospaced font where the named family is not
    // installed.
    mono.setStyleHint(QFont::Monospace);
    pairing_->setFont(mono);
    // Selectable by mouse and keyboard, so the pairing text can be copied and need not be typed by
    // hand.
    pairing_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    pairing_->setWordWrap(true);
    signInColumn->addWidget(pairing_);
    column->addWidget(signIn_);
    return rows;
}

QWidget* CaptureReviewView::buildFooter() {
    auto* footer = new QWidget(this);
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(22, 10, 22, 10);
    column->setSpacing(8);
    description_ = plainLabel(kDescriptionName, 11, footer);
    informational(*description_);
    column->addWidget(description_);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    dismiss_ = new QPushButton(footer);
    dismiss_->setObjectName(QString::fromLatin1(kDismissName));
    dismiss_->setFlat(true);
    dismiss_->setCursor(Qt::PointingHandCursor);
    dismiss_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    // The key cap and the title are labels laid out inside the button, because a push button draws
    // just one text in one style. Both let mouse events through, so a click on either one presses
    // the button.
    auto* dismissRow = new QHBoxLayout(dismiss_);
    dismissRow->setContentsMargins(0, 0, 0, 0);
    dismissRow->setSpacing(5);
    auto* keyCap = plainLabel("reviewEscKey", 10, dismiss_, QFont::Medium);
    QFont capFont = keyCap->font();
    capFont.setFamily(QStringLiteral("DejaVu Sans Mono"));
    capFont.setStyleHint(QFont::Monospace);
    keyCap->setFont(capFont);
    keyCap->setText(QStringLiteral("esc"));
    keyCap->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 4px; padding: 3px 5px; }")
                              .arg(primaryAt(palette(), 0.06).name(QColor::HexArgb)));
    secondary(*keyCap);
    keyCap->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* dismissTitle = plainLabel("reviewDismissTitle", 12, dismiss_);
    secondary(*dismissTitle);
    dismissTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    dismissRow->addWidget(keyCap);
    dismissRow->addWidget(dismissTitle);
    connect(dismiss_, &QPushButton::clicked, this, [this] { dismiss(); });
    row->addWidget(dismiss_);
    row->addStretch(1);
    row->addSpacing(4);
    spinner_ = new Spinner(footer);
    spinner_->setObjectName(QString::fromLatin1(kSpinnerName));
    row->addWidget(spinner_);
    progress_ = plainLabel(kProgressName, 11, footer);
    informational(*progress_);
    // The label wraps, so a long progress text grows downwards from this width on and does not
    // squeeze the buttons beside it.
    progress_->setMaximumWidth(260);
    row->addWidget(progress_);
    primary_ = new NativePrimaryButton(QString(), footer);
    primary_->setObjectName(QString::fromLatin1(kPrimaryName));
    connect(primary_, &QPushButton::clicked, this, [this] { primary(); });
    row->addWidget(primary_);
    column->addLayout(row);
    return footer;
}

void CaptureReviewView::observe() {
    // Takes a value of any type and ignores it. refresh() reads the current values again, so one
    // callback serves all these observables and the order of the notifications does not matter to
    // it.
    const auto changed = [this](const auto&) { refresh(); };
    const CaptureReview& r = *review_;
    subscriptions_.push_back(r.capture().subscribe(changed));
    subscriptions_.push_back(r.context().subscribe(changed));
    subscriptions_.push_back(r.duration().subscribe(changed));
    subscriptions_.push_back(r.start().subscribe(changed));
    subscriptions_.push_back(r.end().subscribe(changed));
    // The player widget is brought in line first, and then the rest of the panel follows with a
    // new status.
    subscriptions_.push_back(r.player().subscribe([this](const auto&) {
        refreshPlayer();
        refresh();
    }));
    subscriptions_.push_back(r.thumbnail().subscribe([this](const auto&) { refreshPictures(); }));
    subscriptions_.push_back(r.playing().subscribe(changed));
    // Starting or ending a preview swaps the still and its play button for the player, so both
    // sides are updated together.
    subscriptions_.push_back(r.previewing().subscribe([this](const auto&) {
        refreshPlayer();
        refreshPictures();
    }));
    subscriptions_.push_back(r.loading().subscribe(changed));
    subscriptions_.push_back(r.restoringDraft().subscribe(changed));
    subscriptions_.push_back(r.submitting().subscribe(changed));
    subscriptions_.push_back(r.submittedReportURL().subscribe(changed));
    subscriptions_.push_back(r.prepared().subscribe(changed));
    subscriptions_.push_back(r.canRevisePrepared().subscribe(changed));
    subscriptions_.push_back(r.notice().subscribe(changed));
    subscriptions_.push_back(r.error().subscribe(changed));
    subscriptions_.push_back(r.draftSaving().subscribe(changed));
    subscriptions_.push_back(r.draftSaveError().subscribe(changed));
    subscriptions_.push_back(r.progress().subscribe(changed));
    // The status is derived from the application state as well as the review: signing in, pairing
    // or a change of processing mode can alter the messages and the primary button while the clip
    // stays the same.
    const HostedWorkflow& hosted = state_.hosted();
    subscriptions_.push_back(hosted.hostedSignedIn.subscribe(changed));
    subscriptions_.push_back(hosted.hostedSessionPending.subscribe(changed));
    subscriptions_.push_back(hosted.hostedSessionOffline.subscribe(changed));
    subscriptions_.push_back(hosted.hostedPairingCode.subscribe(changed));
    subscriptions_.push_back(hosted.hostedError.subscribe(changed));
    subscriptions_.push_back(hosted.hostedJobs.subscribe(changed));
    subscriptions_.push_back(state_.processingMode().subscribe(changed));
}

// Writes the whole status into the widgets on each change and does not track what changed. It has
// to be repeatable: a setter added here that restarts or notifies something on an unchanged value
// would do so many times during one submission.
void CaptureReviewView::refresh() {
    // Linux desktops have no full keyboard access setting: Tab is free for the trim control.
    status_ = CaptureReviewStatus::of(*review_, state_);
    const CaptureReviewStatus& s = status_;

    savedIcon_->setKind(s.clipSaved ? Symbol::Kind::saved : Symbol::Kind::video,
                        s.clipSaved ? accent_ : NativeTheme::secondaryText(palette()));
    title_->setText(text(s.title));
    close_->setToolTip(text(s.closeHelp));
    close_->setAccessibleName(text(s.closeAccessibleName));

    showIf(*placeholder_, s.showsPlaceholder);
    // An empty function withdraws the route to the trim control when the status does not allow it.
    noteEditor_->setFocusTrim(s.canFocusTrim ? std::function<void()>([this] { openTrimControl(); })
                                             : std::function<void()>());
    if (s.noteHint) {
        hint_->setText(text(s.noteHint->text));
        if (s.noteHint->warning) {
            // Size and colour are set in both branches, because the same label may have shown the
            // other kind of hint before.
            hint_->setFont(sized(hint_->font(), 12));
            colour(*hint_, errorRed(palette()));
        } else {
            hint_->setFont(sized(hint_->font(), 11));
            secondary(*hint_);
        }
    }
    showIf(*hint_, s.noteHint.has_value());

    // The small picture steps aside while the trim area shows the large one.
    showIf(*thumbnail_, !previewExpanded_);
    thumbnail_->setBusy(s.thumbnailBusy);
    thumbnail_->setEnabled(s.canPreview);
    selection_->setText(text(s.selectionLabel));
    // A text button reads "&" as a mnemonic.
    trimToggle_->setText(previewExpanded_ ? QStringLiteral("Done trimming") : QStringLiteral("Preview && trim"));
    trimToggle_->setEnabled(s.canPreview);
    showIf(*trimArea_, previewExpanded_);
    playback_->setText(text(s.playbackTitle));
    playback_->setIcon(ThemeIcons::tinted(review_->playing() ? ThemeIcons::kPause : ThemeIcons::kPlay, accent_));
    times_->setText(text(s.selectionTimes));
    fullClip_->setEnabled(s.canUseFullClip);
    trimControl_->setEnabled(s.trimEnabled);

    // An absent notice is written as an empty text and the label is hidden, so no old message is
    // left in it.
    notice_->setText(text(s.notice.value_or("")));
    showIf(*notice_, s.notice.has_value());
    error_->setText(text(s.error.value_or("")));
    showIf(*error_, s.error.has_value());
    if (s.draft) {
        draft_->setText(text(s.draft->text));
        if (s.draft->failed)
            asError(*draft_);
        else {
            informational(*draft_);
            // informational() resets colour and wrapping but not the text selection that asError()
            // turned on, so a draft message that recovers from a failure has it taken away here.
            draft_->setTextInteractionFlags(Qt::NoTextInteraction);
        }
    }
    showIf(*draft_, s.draft.has_value());
    if (s.submission) {
        submission_->setText(text(s.submission->text));
        showIf(*editSelection_, s.submission->offersEdit);
    }
    showIf(*submissionRow_, s.submission.has_value());
    if (s.signIn) {
        signInError_->setText(text(s.signIn->error.value_or("")));
        showIf(*signInError_, s.signIn->error.has_value());
        pairing_->setText(text(s.signIn->pairing.value_or("")));
        showIf(*pairing_, s.signIn->pairing.has_value());
    }
    showIf(*signIn_, s.signIn.has_value());

    description_->setText(text(s.submissionDescription.value_or("")));
    showIf(*description_, s.submissionDescription.has_value());
    // The title label has no member of its own and is found by the object name given in
    // buildFooter(); renaming it there without changing this lookup would leave the button without
    // its text.
    if (auto* title = dismiss_->findChild<QLabel*>(QStringLiteral("reviewDismissTitle"))) title->setText(text(s.dismissLabel));
    dismiss_->setAccessibleName(text(s.dismissLabel));
    // A push button computes its size from its own text and icon, both empty here, and not from a
    // layout inside it. The size is therefore fixed from the layout, after the title has been set,
    // as the title's length decides the width.
    dismiss_->setFixedSize(dismiss_->layout()->sizeHint());
    showIf(*spinner_, s.progress.has_value());
    progress_->setText(text(s.progress.value_or("")));
    showIf(*progress_, s.progress.has_value());
    const bool create = s.primaryAction == CaptureReviewStatus::PrimaryAction::create;
    // The Return sign is added while the button creates a report, and left off for the other
    // actions.
    primary_->setText(create ? text(s.primaryTitle) + QStringLiteral("  ⏎") : text(s.primaryTitle));
    primary_->setToolTip(text(s.primaryHelp));
    primary_->setEnabled(s.primaryEnabled);
    primary_->updateGeometry();
    // Stays last, since it measures the texts, fonts and visibility set above. Measured earlier,
    // the panel would be given the height of the previous status.
    refreshFittingHeight();
}

void CaptureReviewView::refreshPictures() {
    const auto& thumbnail = review_->thumbnail().value();
    // Without a thumbnail this is a null image, which also clears the picture of the small button.
    const QImage picture = thumbnail ? imageOf(*thumbnail) : QImage();
    thumbnail_->showPicture(picture);
    // Previewing alone is not enough: until there is a player to show, the still stays in place
    // and the area is not left blank.
    const bool playerShown = review_->previewing() && review_->player().value();
    if (!picture.isNull() && !playerShown) {
        still_->setPixmap(QPixmap::fromImage(
            picture.scaled(QSize(560, 220), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } else {
        still_->clear();
    }
    showIf(*still_, !playerShown && !picture.isNull());
    showIf(*playClip_, !playerShown && !picture.isNull());
}

void CaptureReviewView::refreshPlayer() {
    const std::shared_ptr<ClipPlayer>& player = review_->player().value();
    const bool shown = review_->previewing() && player;
    // The player widget is made for the first preview and then kept. A later preview with another
    // player is handed to the same widget, and the end of a preview hides it without deleting it.
    if (shown && !player_) {
        player_ = new ReplayPlayer(player, false, playerArea_);
        player_->setObjectName(QString::fromLatin1(kPlayerName));
        // The cast relies on buildTrimArea() giving this frame a QStackedLayout; another kind of
        // layout there needs a change here too.
        static_cast<QStackedLayout*>(playerArea_->layout())->addWidget(player_);
    } else if (shown && player_->player() != player) {
        player_->setPlayer(player);
    }
    if (player_) showIf(*player_, shown);
    // The still and the play button occupy the same area, so the player has to be raised to lie
    // above them.
    if (player_ && shown) player_->raise();
}

void CaptureReviewView::keyPressEvent(QKeyEvent* event) {
    // Keys the focused control did not take; Shift-Return is no Return.
    if (isReturnKey(*event) && reviewModifiers(*event) == Qt::NoModifier) {
        // The event is accepted even when the button is disabled, so a plain Return does not
        // travel on to a parent widget.
        if (primary_->isEnabled()) primary();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CaptureReviewView::hideEvent(QHideEvent* event) {
    // A spontaneous hide comes from the window system, for instance when the window is minimised,
    // and leaves playback running. Being hidden by the application pauses it, so a clip does not
    // play on behind a closed panel.
    if (!event->spontaneous()) review_->pause();
    QWidget::hideEvent(event);
}

void CaptureReviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the one-pixel outline on pixel centres, where it is sharp and is
    // not cut at the edge. The radius of 18 shapes the panel itself, as nothing is painted outside
    // it.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.97f);
    painter.fillPath(shape, material);
    painter.setPen(QPen(primaryAt(palette(), 0.12), 1));
    painter.drawPath(shape);
}

// --- actions ---

void CaptureReviewView::dismiss() { state_.dismissCaptureReview(*review_); }

// The note's and the trim control's Return too: only what the primary button
// would do, so a build that makes no reports tries none.
void CaptureReviewView::submit(CaptureReviewSubmission action) {
    // status_ dates from the last refresh and says what the button offers, while canSubmit() asks
    // the review at this moment. Both must agree, so a key press that arrives after the review has
    // changed starts nothing.
    if (status_.primaryEnabled && review_->canSubmit()) state_.submitCaptureReview(*review_, action);
}

void CaptureReviewView::primary() {
    // The one button has two roles. When the status says that it opens a report, the submission
    // path below is not reached, so a click then cannot submit the clip a second time.
    if (status_.primaryAction == CaptureReviewStatus::PrimaryAction::openReport) {
        state_.hosted().openSubmittedCaptureReview(review_);
        return;
    }
    submit(CaptureReviewSubmission::quiet);
}

void CaptureReviewView::togglePlayback() {
    if (review_->playing())
        review_->pause();
    else
        review_->play();
}

void CaptureReviewView::toggleTrim() {
    // Closing goes through finishTrimming() and not straight to setPreviewExpanded(false), because
    // playback, the thumbnail and the focus have to be put in order as well.
    if (previewExpanded_) {
        finishTrimming();
        return;
    }
    setPreviewExpanded(true);
    review_->loadFilmstrip();
}

void CaptureReviewView::openFromThumbnail() {
    // Expands and never collapses: the thumbnail is hidden while the area is open. Unlike
    // toggleTrim(), it also starts playback.
    setPreviewExpanded(true);
    review_->loadFilmstrip();
    review_->play();
}

void CaptureReviewView::openTrimControl() {
    setPreviewExpanded(true);
    review_->loadFilmstrip();
    // The area is shown first, as a hidden widget cannot take the keyboard focus. The growing
    // number marks a new request: two calls in a row send 1 and then 2, so the second is not taken
    // for a repeat of the first.
    trimControl_->focusStart(++trimFocusRequest_);
}

// Numbered like the requests to the trim control, but this count is not reset, because the editor
// is not collapsed and opened again.
void CaptureReviewView::returnToNote() { noteEditor_->focusNote(++editorFocusRequest_); }

void CaptureReviewView::useFullClip() {
    // A clip of 12 seconds trimmed to 3–8 goes back to 0–12. The labels are not touched here; they
    // follow through the subscriptions to the start and the end.
    review_->setStart(0);
    review_->setEnd(review_->duration());
    review_->preview(0);
}

void CaptureReviewView::showFullVideo() {
    if (const auto& capture = review_->capture().value()) state_.desktop().fileManager.showItems({capture->clip()});
}

void CaptureReviewView::finishTrimming() {
    // Collapsing hides the trim area but not this view, so hideEvent() does not run and the pause
    // has to be made here.
    review_->pause();
    review_->refreshThumbnail();
    setPreviewExpanded(false);
    // The count starts over, so the next opening sends 1 once more.
    trimFocusRequest_ = 0;
    // The control stays made while collapsed: it has to take request 1 again as a new one would.
    trimControl_->forgetFocusRequest();
    // The focus may have been on a control that has just been hidden; this gives it to the note,
    // where typing can go on.
    noteEditor_->focusNote(++editorFocusRequest_);
}

void CaptureReviewView::setPreviewExpanded(bool expanded) {
    // Asking for the state already in force does nothing, so the callback hears of real changes
    // and not of repeated requests.
    if (previewExpanded_ == expanded) return;
    previewExpanded_ = expanded;
    // Refreshed before the callback runs, so an owner that resizes the panel in response reads the
    // fitting height of the new state.
    refresh();
    if (onPreviewExpanded_) onPreviewExpanded_(expanded);
}

} // namespace zelvor
