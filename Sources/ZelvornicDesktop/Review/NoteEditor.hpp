#pragma once
#include "ZelvorApp/Review/CaptureReviewSubmission.hpp"
#include "ZelvorPlatform/Async/Published.hpp"

#include <QPlainTextEdit>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvor {

class CaptureReview;

// The review's note: a plain-text field bound to the review's context in
// both directions (every edit goes to the review; a change made elsewhere
// comes in, except while an input method is composing), editable while the
// review allows editing the draft. It sets no length limit (the window tells
// the user when the note is too long) and draws no placeholder (the window
// lays its `placeholder` over the empty field).
//
// It carries the panel's keyboard flow: Return submits quietly, Ctrl+Return
// submits and opens the report (other modifiers give a line break or the
// field's own handling), Escape with any modifiers dismisses, Tab goes to the
// trim control while the window offers one (and full keyboard access is
// off), otherwise to the window's next widget; Shift+Tab to the previous
// one. While an input method composes, Return and Escape stay with it.
//
// The first time the note is editable it takes the focus with the caret at
// the end; later focus requests are edge-triggered. Confined to the Qt main
// thread, where the review publishes.
class NoteEditor final : public QPlainTextEdit {
public:
    static constexpr const char* placeholder = "e.g. Clicking Invite does nothing.";
    static constexpr const char* accessibleLabel = "Describe the issue";
    static constexpr int textPixelSize = 18;

    struct Actions {
        // Return and Ctrl+Return.
        std::function<void(CaptureReviewSubmission)> submit;
        // Escape.
        std::function<void()> dismiss;
        // Tab, while trimming is available; empty otherwise.
        std::function<void()> focusTrim;
    };

    NoteEditor(std::shared_ptr<CaptureReview> review, Actions actions, QWidget* parent = nullptr);
    ~NoteEditor() override;

    void setActions(Actions actions) { actions_ = std::move(actions); }
    // The window offers the trim control only while the clip can be trimmed.
    void setFocusTrim(std::function<void()> focusTrim) { actions_.focusTrim = std::move(focusTrim); }

    // Edge-triggered: a request other than the previous one puts the focus
    // into the note on the next turn of the event loop, if it is editable then.
    void focusNote(int request);

    // With full keyboard access Tab goes to the window's next widget rather
    // than the trim control. Linux desktops have no such setting, so it is off
    // unless the window says otherwise.
    void setFullKeyboardAccess(bool enabled) { fullKeyboardAccess_ = enabled; }
    bool fullKeyboardAccess() const { return fullKeyboardAccess_; }

    // The note as the review holds it: line breaks as "\n", no-break spaces kept.
    std::string note() const;
    // An input method is composing (its uncommitted text is shown).
    bool isComposing() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshColours();
    void applyReviewNote();
    void refreshEditable();
    void writeBack();
    void takeInitialFocus();
    bool handlesKey(const QKeyEvent& event) const;

    std::shared_ptr<CaptureReview> review_;
    Actions actions_;
    bool fullKeyboardAccess_ = false;
    bool applying_ = false;
    // The note the field and the review last agreed on.
    std::string agreed_;
    bool focusedInitially_ = false;
    int lastFocusRequest_ = 0;
    std::vector<Subscription> subscriptions_;
};

} // namespace zelvor
