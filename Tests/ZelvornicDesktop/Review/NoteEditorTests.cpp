// The note field on a real review: its binding to the review's note, the keys
// that submit, dismiss or stay with an input method's composition, where Tab
// goes, when it takes the focus, and how it looks.

#include "ZelvornicDesktop/Review/NoteEditor.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvornicDesktop/TrimFixture.hpp"

#include <QInputMethodEvent>
#include <QTest>
#include <QTextCursor>

#include <optional>
#include <ostream>
#include <string>

namespace zelvor::testing {
namespace {

// Each test builds the field with make or makeLoaded, then drives either the field or the review
// and checks the other side. What the field asks of its owner is only recorded in the members
// below, so nothing is really submitted or dismissed.
class NoteEditorTest : public TrimFixture {
protected:
    // The window is the field's parent and so deletes it, which is why a plain pointer is enough.
    // The event loop runs before returning because the field may take its focus on a later turn,
    // and tests check the focus straight after this call.
    void make(std::shared_ptr<CaptureReview> shown) {
        review = std::move(shown);
        editor = new NoteEditor(review, actions(), &window_);
        place(*editor, 420, 64);
        QCoreApplication::processEvents();
    }
    NoteEditor::Actions actions() {
        NoteEditor::Actions actions;
        actions.submit = [this](CaptureReviewSubmission kind) { submissions.push_back(kind); };
        actions.dismiss = [this] { ++dismissals; };
        actions.focusTrim = [this] { ++trimFocusRequests; };
        return actions;
    }
    // The note is set before the field exists, so the field has to show it from the start and not
    // only on a later change.
    void makeLoaded(const std::string& note = {}) {
        auto shown = loadedReview();
        shown->setContext(note);
        make(shown);
    }
    // The composing text is shown in the field but is not part of its document. An empty string
    // ends the composition without inserting anything.
    static void compose(QWidget* target, const QString& preedit) {
        QInputMethodEvent event(preedit, {});
        QApplication::sendEvent(target, &event);
    }
    // The event carries no composing text, so it ends a running composition and inserts the text
    // in one step.
    static void commit(QWidget* target, const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(target, &event);
    }
    // Reads the review and not the field, so a check on it shows that the text came through the
    // binding.
    const std::string& note() const { return review->context().value(); }

    std::shared_ptr<CaptureReview> review;
    NoteEditor* editor = nullptr;
    std::vector<CaptureReviewSubmission> submissions;
    int dismissals = 0;
    int trimFocusRequests = 0;
};

// --- the binding ---

TEST_F(NoteEditorTest, EveryKeystrokeReachesTheReviewsNote) {
    makeLoaded();
    std::vector<std::string> notes;
    const Subscription watch = review->context().subscribe([&](const std::string& text) { notes.push_back(text); });
    QTest::keyClicks(editor, QStringLiteral("Fix"));
    // The first, empty entry is the current note, delivered on subscribing before a key is typed.
    // Each of the three keys then adds one entry.
    EXPECT_EQ(notes, (std::vector<std::string>{"", "F", "Fi", "Fix"}));
}

TEST_F(NoteEditorTest, ANoteChangedElsewhereComesInWithTheCaretAtItsEnd) {
    makeLoaded("Invite");
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Invite"));
    review->setContext("Clicking Invite\ndoes nothing");
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Clicking Invite\ndoes nothing"));
    // Qt counts the line break as one position, as the plain text does, so both sides are 15 + 1 +
    // 12 = 28.
    EXPECT_EQ(editor->textCursor().position(), editor->toPlainText().size());
}

TEST_F(NoteEditorTest, SetsNoLengthLimitAndKeepsTheNoteAsTyped) {
    makeLoaded();
    // Pasted in one go: more than the review accepts for a report, all kept.
    editor->insertPlainText(QString(2'001, QLatin1Char('x')));
    EXPECT_EQ(note(), std::string(2'001, 'x'));
    editor->clear();
    editor->insertPlainText(QStringLiteral("a\u00a0b"));
    // Qt's toPlainText turns a no-break space into an ordinary one, so a binding that relied on it
    // alone would fail here.
    EXPECT_EQ(note(), "a\u00a0b"); // a no-break space stays one
    // Qt's text widgets insert a line separator character for Shift+Return by default. The note
    // must hold a plain line feed instead.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(editor, QStringLiteral("c"));
    EXPECT_EQ(note(), "a\u00a0b\nc");
}

TEST_F(NoteEditorTest, IsEditableOnlyWhileTheReviewAllowsEditingTheDraft) {
    makeLoaded("Invite");
    EXPECT_FALSE(editor->isReadOnly());
    review->setSubmitting(true);
    EXPECT_TRUE(editor->isReadOnly());
    QTest::keyClicks(editor, QStringLiteral("x"));
    EXPECT_EQ(note(), "Invite");
    // Submitting is cleared before prepared is set, so the next check shows that prepared locks
    // the field by itself.
    review->setSubmitting(false);
    review->setPrepared(true);
    EXPECT_TRUE(editor->isReadOnly());
    review->setPrepared(false);
    EXPECT_FALSE(editor->isReadOnly());
}

// --- the keys ---

struct NoteKeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // Empty means that the key must cause no submission at all.
    std::optional<CaptureReviewSubmission> submits;
    int dismissals;
    std::optional<std::string> note; // what the note reads afterwards, when it matters
};
// GoogleTest finds this by argument type and prints the case's name on failure, where it would
// otherwise dump raw bytes.
void PrintTo(const NoteKeyCase& c, std::ostream* os) { *os << c.name; }

class NoteKeyTest : public NoteEditorTest, public ::testing::WithParamInterface<NoteKeyCase> {};

TEST_P(NoteKeyTest, SubmitsDismissesOrEditsAndTheWindowNeverTakesTheKey) {
    const NoteKeyCase& c = GetParam();
    makeLoaded("Invite");
    editor->setFocus();
    // With the caret at the end, typed input is appended, so the table can expect "Invites" for
    // the letter and "Invite\n" for the line break.
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, c.key, c.modifiers);
    if (c.submits) {
        // Comparing the whole list also fails on a second submission from the same key press.
        EXPECT_EQ(submissions, std::vector{*c.submits});
    } else {
        EXPECT_TRUE(submissions.empty());
    }
    EXPECT_EQ(dismissals, c.dismissals);
    if (c.note) {
        EXPECT_EQ(note(), *c.note);
    }
    EXPECT_TRUE(window_.shortcuts.empty());
}

// Where the note is nullopt, the case only requires that nothing is submitted or dismissed, and
// leaves open what the key does to the text. Case names become test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, NoteKeyTest,
    ::testing::Values(
        NoteKeyCase{"returnSubmitsQuietly", Qt::Key_Return, {}, CaptureReviewSubmission::quiet, 0, "Invite"},
        NoteKeyCase{"keypadEnterSubmitsQuietly", Qt::Key_Enter, Qt::KeypadModifier, CaptureReviewSubmission::quiet, 0,
                    "Invite"},
        NoteKeyCase{"ctrlReturnSubmitsAndOpens", Qt::Key_Return, Qt::ControlModifier,
                    CaptureReviewSubmission::openReport, 0, "Invite"},
        NoteKeyCase{"ctrlKeypadEnterSubmitsAndOpens", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier,
                    CaptureReviewSubmission::openReport, 0, "Invite"},
        NoteKeyCase{"shiftReturnInsertsALineBreak", Qt::Key_Return, Qt::ShiftModifier, std::nullopt, 0, "Invite\n"},
        NoteKeyCase{"ctrlShiftReturnNeverSubmits", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier,
                    std::nullopt, 0, std::nullopt},
        NoteKeyCase{"altReturnNeverSubmits", Qt::Key_Return, Qt::AltModifier, std::nullopt, 0, std::nullopt},
        NoteKeyCase{"escapeDismisses", Qt::Key_Escape, {}, std::nullopt, 1, "Invite"},
        NoteKeyCase{"ctrlEscapeStillDismisses", Qt::Key_Escape, Qt::ControlModifier, std::nullopt, 1, "Invite"},
        NoteKeyCase{"shiftEscapeStillDismisses", Qt::Key_Escape, Qt::ShiftModifier, std::nullopt, 1, "Invite"},
        NoteKeyCase{"aLetterIsTyped", Qt::Key_S, {}, std::nullopt, 0, "Invites"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NoteEditorTest, ReturnAndEscapeStayWithAnInputMethodsComposition) {
    makeLoaded("Invite ");
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    compose(editor, QStringLiteral("ni"));
    // Without a running composition the following key checks would prove nothing, so the test
    // stops here if there is none.
    ASSERT_TRUE(editor->isComposing());
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(submissions.empty());
    EXPECT_EQ(dismissals, 0);
    EXPECT_TRUE(window_.shortcuts.empty());
    EXPECT_EQ(note(), "Invite ");

    // A note changed elsewhere meanwhile does not overwrite the composition.
    review->setContext("Changed elsewhere");
    EXPECT_TRUE(editor->isComposing());
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Invite "));

    // The input method confirms it: the field's text, now with it, is the note.
    commit(editor, QStringLiteral("你"));
    EXPECT_FALSE(editor->isComposing());
    // The confirmed text wins over the change made meanwhile: "Invite " plus the character
    // replaces "Changed elsewhere" in the review.
    EXPECT_EQ(note(), "Invite 你");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(submissions, std::vector{CaptureReviewSubmission::quiet});
}

TEST_F(NoteEditorTest, ANoteChangedDuringACancelledCompositionComesInAfterIt) {
    makeLoaded("Invite");
    editor->setFocus();
    compose(editor, QStringLiteral("ni"));
    review->setContext("Changed elsewhere");
    // The change waits while the composition runs. Unlike a confirmed composition, a cancelled one
    // leaves the field nothing of its own to keep, so the waiting note then comes in.
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Invite"));
    compose(editor, QString()); // cancelled, nothing committed
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Changed elsewhere"));
    EXPECT_EQ(note(), "Changed elsewhere");
}

// --- Tab ---

struct TabCase {
    const char* name;
    bool trimming;
    bool fullKeyboardAccess;
    bool backwards;
    int wantTrimRequests;
    // The recorded trim action moves no focus, so a Tab that asks for the trim control is expected
    // to leave it in the "editor".
    const char* wantFocus; // "before", "after", "editor"
};
void PrintTo(const TabCase& c, std::ostream* os) { *os << c.name; }

class NoteTabTest : public NoteEditorTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(NoteTabTest, GoesToTheTrimControlOrTheWindowsNeighbourAndInsertsNoTab) {
    const TabCase& c = GetParam();
    makeLoaded("Invite");
    // An empty function stands for a review without trimming, and Tab then has only the next
    // widget to go to.
    if (!c.trimming) editor->setFocusTrim({});
    editor->setFullKeyboardAccess(c.fullKeyboardAccess);
    editor->setFocus();
    if (c.backwards)
        QTest::keyClick(editor, Qt::Key_Backtab, Qt::ShiftModifier);
    else
        QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(trimFocusRequests, c.wantTrimRequests);
    const QWidget* focused = QApplication::focusWidget();
    // Turning the widget into a word makes a failure say where the focus went instead of printing
    // an address.
    const std::string where = focused == before_ ? "before" : focused == after_ ? "after" : focused == editor ? "editor" : "elsewhere";
    EXPECT_EQ(where, c.wantFocus);
    EXPECT_EQ(note(), "Invite");
}

INSTANTIATE_TEST_SUITE_P(
    Tabs, NoteTabTest,
    ::testing::Values(
        TabCase{"tabAsksForTheTrimControl", true, false, false, 1, "editor"},
        TabCase{"withFullKeyboardAccessTabGoesToTheNextWidget", true, true, false, 0, "after"},
        TabCase{"withoutTrimmingTabGoesToTheNextWidget", false, false, false, 0, "after"},
        TabCase{"shiftTabGoesToThePreviousWidget", true, false, true, 0, "before"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- focus ---

TEST_F(NoteEditorTest, TakesTheFocusWhenFirstEditableWithTheCaretAfterTheLastCharacter) {
    makeLoaded("Invite 👍");
    EXPECT_TRUE(editor->hasFocus());
    // The end in UTF-16 code units: after both halves of the emoji.
    EXPECT_EQ(editor->textCursor().position(), QStringLiteral("Invite 👍").size());
}

TEST_F(NoteEditorTest, ANoteThatIsNotEditableTakesNoFocusUntilItBecomesEditable) {
    auto shown = loadedReview();
    shown->setContext("Invite");
    // Set before the field is made, so the field is never editable, not even briefly, before the
    // first focus check.
    shown->setSubmitting(true);
    make(shown);
    EXPECT_FALSE(editor->hasFocus());
    editor->focusNote(1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(editor->hasFocus());
    review->setSubmitting(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->textCursor().position(), 6);
}

// The number marks a request rather than an amount: 1 is new and acts, 1 again is ignored, and 2
// acts again. The focus is moved away in between so that a repeated request would show.
TEST_F(NoteEditorTest, FocusRequestsAreTakenOncePerNewValue) {
    makeLoaded("Invite");
    after_->setFocus();
    editor->focusNote(1);
    EXPECT_TRUE(after_->hasFocus()); // on the next turn of the event loop
    QCoreApplication::processEvents();
    EXPECT_TRUE(editor->hasFocus());
    after_->setFocus();
    editor->focusNote(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(after_->hasFocus());
    editor->focusNote(2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(editor->hasFocus());
}

// --- how it looks ---

class NoteEditorLook : public NoteEditorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NoteEditorLook, DrawsNoPlaceholderAndNoBackgroundOfItsOwn) {
    const bool dark = GetParam();
    QWidget box;
    box.setAutoFillBackground(true);
    box.setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    auto* column = new QVBoxLayout(&box);
    column->setContentsMargins(10, 10, 10, 10);
    review = loadedReview();
    // Built here and not through make because the box must be the parent. The box deletes the
    // field when the test body ends, so the editor pointer must not be used after that.
    editor = new NoteEditor(review, actions(), &box);
    column->addWidget(editor);
    // Less the margins of 10 on each side, this leaves the field 420 by 64, the numbers make uses.
    box.resize(440, 84);
    showActive(box);
    QCoreApplication::processEvents();
    EXPECT_TRUE(editor->placeholderText().isEmpty()) << "the window lays the placeholder over the note";
    EXPECT_EQ(editor->font().pixelSize(), 18);
    EXPECT_EQ(editor->accessibleName(), QStringLiteral("Describe the issue"));
    const std::string appearance = dark ? "dark" : "light";
    saveScreenshot(box, "note-editor-empty-" + appearance);
    review->setContext("Clicking Invite does nothing after I pick a teammate from the list.");
    QCoreApplication::processEvents();
    saveScreenshot(box, "note-editor-" + appearance);
    // The field draws no background of its own.
    const QImage shot = box.grab().toImage();
    // The point (426, 70) lies inside the field, which spans 10 to 429 across and 10 to 73 down. A
    // background drawn by the field would therefore show here, while a point in the margin would
    // always match.
    EXPECT_EQ(shot.pixelColor(box.width() - 14, box.height() - 14), box.palette().color(QPalette::Window));
}

INSTANTIATE_TEST_SUITE_P(Appearances, NoteEditorLook, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "dark" : "light"); });

} // namespace
} // namespace zelvor::testing
