#include "ZelvornicDesktop/Review/NoteEditor.hpp"

#include "ZelvornicDesktop/Review/ReviewKeys.hpp"
#include "ZelvorApp/Review/CaptureReview.hpp"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>

namespace zelvor {

namespace {

bool isEscape(const QKeyEvent& event) { return event.key() == Qt::Key_Escape; }

} // namespace

NoteEditor::NoteEditor(std::shared_ptr<CaptureReview> review, Actions actions, QWidget* parent)
    : QPlainTextEdit(parent), review_(std::move(review)), actions_(std::move(actions)) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    refreshColours();
    QFont text = font();
    text.setPixelSize(textPixelSize);
    setFont(text);
    document()->setDocumentMargin(0);
    setViewportMargins(0, 4, 0, 4);
    setAccessibleName(QString::fromUtf8(accessibleLabel));

    connect(this, &QPlainTextEdit::textChanged, this, [this] { writeBack(); });
    subscriptions_.push_back(review_->context().subscribe([this](const std::string&) { applyReviewNote(); }));
    const auto editable = [this](const auto&) { refreshEditable(); };
    subscriptions_.push_back(review_->loading().subscribe(editable));
    subscriptions_.push_back(review_->restoringDraft().subscribe(editable));
    subscriptions_.push_back(review_->prepared().subscribe(editable));
    subscriptions_.push_back(review_->submitting().subscribe(editable));
    subscriptions_.push_back(review_->submittedReportURL().subscribe(editable));
    subscriptions_.push_back(review_->player().subscribe(editable));
}

NoteEditor::~NoteEditor() = default;

std::string NoteEditor::note() const {
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text.toStdString();
}

bool NoteEditor::isComposing() const {
    const QTextLayout* layout = textCursor().block().layout();
    return layout && !layout->preeditAreaText().isEmpty();
}

// The note box behind the field is the window's, and so is the placeholder
// laid over it.
void NoteEditor::refreshColours() {
    QPalette colours = palette();
    if (colours.color(QPalette::Base) == QColor(Qt::transparent)) return;
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
}

void NoteEditor::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refreshColours();
}

// --- the binding ---

void NoteEditor::applyReviewNote() {
    const std::string& wanted = review_->context().value();
    // An input method's composition is never overwritten; the note comes in
    // once it has ended.
    if (isComposing()) return;
    if (wanted != note()) {
        applying_ = true;
        setPlainText(QString::fromStdString(wanted));
        moveCursor(QTextCursor::End);
        applying_ = false;
    }
    agreed_ = wanted;
}

// Only a change of the field's own text counts: a composition's text
// coming and going changes nothing the review holds.
void NoteEditor::writeBack() {
    if (applying_) return;
    std::string text = note();
    if (text == agreed_) return;
    agreed_ = text;
    review_->setContext(std::move(text));
}

void NoteEditor::refreshEditable() {
    const bool editable = review_->canEditDraft();
    setReadOnly(!editable);
    if (editable && !focusedInitially_) {
        focusedInitially_ = true;
        QTimer::singleShot(0, this, [self = QPointer<NoteEditor>(this)] {
            if (self) self->takeInitialFocus();
        });
    }
}

void NoteEditor::takeInitialFocus() {
    if (isReadOnly()) return;
    setFocus(Qt::OtherFocusReason);
    moveCursor(QTextCursor::End);
}

void NoteEditor::focusNote(int request) {
    if (request == lastFocusRequest_) return;
    lastFocusRequest_ = request;
    QTimer::singleShot(0, this, [self = QPointer<NoteEditor>(this)] {
        if (self && !self->isReadOnly()) self->setFocus(Qt::OtherFocusReason);
    });
}

// --- keys ---

bool NoteEditor::handlesKey(const QKeyEvent& event) const {
    if (isReturnKey(event) || isEscape(event)) return isComposing() || submissionOf(event) || isEscape(event);
    return event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab;
}

bool NoteEditor::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // The window's own Return and Escape must not take the note's keys.
        if (handlesKey(static_cast<QKeyEvent&>(*event))) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto& key = static_cast<QKeyEvent&>(*event);
        const bool backwards = key.key() == Qt::Key_Backtab ||
                               (key.key() == Qt::Key_Tab && (key.modifiers() & Qt::ShiftModifier));
        if (backwards) {
            focusNextPrevChild(false);
            return true;
        }
        if (key.key() == Qt::Key_Tab) {
            if (actions_.focusTrim && !fullKeyboardAccess_)
                actions_.focusTrim();
            else
                focusNextPrevChild(true);
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void NoteEditor::keyPressEvent(QKeyEvent* event) {
    if (isComposing()) {
        // The input method confirms or cancels its composition itself;
        // neither key submits, dismisses or lands in the note meanwhile.
        if (isReturnKey(*event) || isEscape(*event)) return;
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (const auto submission = submissionOf(*event)) {
        if (actions_.submit) actions_.submit(*submission);
        return;
    }
    if (isEscape(*event)) {
        if (actions_.dismiss) actions_.dismiss();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void NoteEditor::inputMethodEvent(QInputMethodEvent* event) {
    QPlainTextEdit::inputMethodEvent(event);
    // A composition cancelled without text lets a note changed meanwhile in.
    if (!isComposing()) applyReviewNote();
}

} // namespace zelvor
