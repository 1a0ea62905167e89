// The review panel's keys before its controls: submit and open, close through
// the delegate, and an input-method composition that keeps its keys.

#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/Windows/CaptureReviewPanel.hpp"
#include "ZelvornicDesktop/Windows/WindowDelegate.hpp"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace zelvor;

namespace {

// Keeps the question apart from the event: closeQuestions counts how often the panel asked, closes
// how often it really closed. It refuses until a test sets allowClose, so a panel asked to close
// stays open by default.
class RecordingDelegate final : public WindowDelegate {
public:
    bool windowShouldClose(QWidget&) override {
        ++closeQuestions;
        return allowClose;
    }
    void windowWillClose(QWidget&) override { ++closes; }
    void windowDidMiniaturize(QWidget&) override {}

    bool allowClose = false;
    int closeQuestions = 0;
    int closes = 0;
};

struct KeyCase {
    // Also becomes the test's name suffix, so it must be unique and hold nothing but letters,
    // digits and underscores.
    std::string name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool composing;
    // This and closeQuestions are the totals expected after a single key press.
    int submits;
    int closeQuestions;
    // The note field received the key.
    bool reachesNote;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in KeyCase's namespace.
// Without it a failure would print the case as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class ReviewPanelKeysTest : public ::testing::TestWithParam<KeyCase> {
protected:
    ReviewPanelKeysTest() : panel(delegate) {
        auto content = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(content.get());
        note = new QPlainTextEdit(content.get());
        layout->addWidget(note);
        // The panel takes over the content. The note pointer stays good because the note is a
        // child of that widget.
        panel.setContent(std::move(content));
        panel.submitAndOpen = [this] { ++submits; };
        zelvor::testing::showActive(panel);
        note->setFocus();
    }

    // Sends preedit text with nothing committed, which opens a composition. Preedit is not part of
    // toPlainText(), so the note still reads as empty.
    void compose(const QString& preedit) {
        QInputMethodEvent event(preedit, {});
        QApplication::sendEvent(note, &event);
    }
    // Delivered straight to the note, as if it had the focus, so the panel has to step in before
    // the note handles the key. Return and keypad Enter carry "\r" as their text, other keys none.
    void press(int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, key == Qt::Key_Return || key == Qt::Key_Enter ? "\r" : "");
        QApplication::sendEvent(note, &event);
    }

    // Declared before the panel, which is constructed with it, and so destroyed after it.
    RecordingDelegate delegate;
    CaptureReviewPanel panel;
    QPlainTextEdit* note = nullptr;
    int submits = 0;
};

TEST_P(ReviewPanelKeysTest, TheKeyGoesWhereThePanelSends) {
    const KeyCase& c = GetParam();
    if (c.composing) compose(QStringLiteral("ka"));
    const QString before = note->toPlainText();
    press(c.key, c.modifiers);
    EXPECT_EQ(submits, c.submits);
    EXPECT_EQ(delegate.closeQuestions, c.closeQuestions);
    // Arrival is judged by a change in the text. Return alone turns "" into a line break, so
    // reachesNote is true. Escape during a composition stays with the note but changes nothing, so
    // its row says false.
    EXPECT_EQ(note->toPlainText() != before, c.reachesNote) << note->toPlainText().toStdString();
    // Holds for each row: the delegate refuses the closes, and submitAndOpen here just counts.
    EXPECT_TRUE(panel.isVisible()) << "the delegate kept the panel";
}

// Ctrl+Return and Ctrl+W must match without extra modifiers: adding Shift or Alt gives neither an
// action nor typed text, though the keypad flag is let through. The last three rows repeat keys
// from above during a composition, where both counts must stay 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, ReviewPanelKeysTest,
    ::testing::Values(
        KeyCase{"CtrlReturnSubmitsAndOpens", Qt::Key_Return, Qt::ControlModifier, false, 1, 0, false},
        KeyCase{"CtrlKeypadEnterSubmitsAndOpens", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false, 1,
                0, false},
        KeyCase{"ShiftCtrlReturnIsNoSubmit", Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier, false, 0, 0,
                false},
        KeyCase{"AltCtrlReturnIsNoSubmit", Qt::Key_Return, Qt::AltModifier | Qt::ControlModifier, false, 0, 0, false},
        KeyCase{"ReturnAloneGoesToTheNote", Qt::Key_Return, Qt::NoModifier, false, 0, 0, true},
        KeyCase{"CtrlWAsksTheDelegate", Qt::Key_W, Qt::ControlModifier, false, 0, 1, false},
        KeyCase{"ShiftCtrlWIsNoClose", Qt::Key_W, Qt::ShiftModifier | Qt::ControlModifier, false, 0, 0, false},
        KeyCase{"EscapeAsksTheDelegate", Qt::Key_Escape, Qt::NoModifier, false, 0, 1, false},
        KeyCase{"CtrlReturnWhileComposingStaysWithTheNote", Qt::Key_Return, Qt::ControlModifier, true, 0, 0, false},
        KeyCase{"ReturnWhileComposingStaysWithTheNote", Qt::Key_Return, Qt::NoModifier, true, 0, 0, true},
        KeyCase{"EscapeWhileComposingStaysWithTheNote", Qt::Key_Escape, Qt::NoModifier, true, 0, 0, false}),
    [](const auto& info) { return info.param.name; });

TEST(ReviewPanelTest, AnEndedCompositionGivesTheKeysBack) {
    RecordingDelegate delegate;
    CaptureReviewPanel panel(delegate);
    auto content = std::make_unique<QPlainTextEdit>();
    // Taken before the move below, which leaves content null.
    QPlainTextEdit* note = content.get();
    panel.setContent(std::move(content));
    int submits = 0;
    panel.submitAndOpen = [&] { ++submits; };
    QInputMethodEvent composing(QStringLiteral("ka"), {});
    QApplication::sendEvent(note, &composing);
    ASSERT_TRUE(panel.composing());
    // Carries a commit string and an empty preedit, which ends the composition.
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("か"));
    QApplication::sendEvent(note, &committed);
    EXPECT_FALSE(panel.composing());
    // The same key that gives 0 submits during a composition in the table above now gives 1.
    QKeyEvent submit(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier, "\r");
    QApplication::sendEvent(note, &submit);
    EXPECT_EQ(submits, 1);
}

// submitAndOpen is left unset, and false means the key was not consumed. The function is called
// directly, so no content or focus is needed.
TEST(ReviewPanelTest, WithoutASubmitActionCtrlReturnGoesOnToTheControl) {
    RecordingDelegate delegate;
    CaptureReviewPanel panel(delegate);
    QKeyEvent submit(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier, "\r");
    EXPECT_FALSE(panel.performKeyEquivalent(submit));
}

// The counts run on through the test: the refused close makes closeQuestions 1, the allowed one
// makes it 2, and the direct close leaves it at 2.
TEST(ReviewPanelTest, TheWindowManagersCloseAsksTheDelegateAndClosesOnlyOnYes) {
    RecordingDelegate delegate;
    CaptureReviewPanel panel(delegate);
    zelvor::testing::showActive(panel);
    panel.close();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(delegate.closeQuestions, 1);
    delegate.allowClose = true;
    panel.close();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(delegate.closes, 1);
    // A closed panel can be shown again; closing hides it and doesn't destroy it.
    zelvor::testing::showActive(panel);
    // allowClose is still true, so the panel would vanish either way. The unchanged question count
    // is what tells a direct close from an asked one.
    panel.closeDirectly();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(delegate.closeQuestions, 2) << "a direct close asks nothing";
}

// Each step takes the current answer out of the running: first the nested note, then later, then
// nothing, which gives null. The note wins over later because the group is searched to its end
// before its next sibling. The root is never shown, so the search can't depend on visibility.
TEST(ReviewPanelTest, TheEditableFieldIsTheFirstWritableOneInDepthFirstOrder) {
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* readOnly = new QLineEdit(&root);
    readOnly->setReadOnly(true);
    auto* disabled = new QLineEdit(&root);
    disabled->setEnabled(false);
    auto* group = new QWidget(&root);
    auto* inner = new QVBoxLayout(group);
    auto* readOnlyText = new QPlainTextEdit(group);
    readOnlyText->setReadOnly(true);
    auto* note = new QPlainTextEdit(group);
    inner->addWidget(readOnlyText);
    inner->addWidget(note);
    auto* later = new QLineEdit(&root);
    // The element type is spelled out because the pointers have different types, and a bare braced
    // list could not deduce one.
    for (QWidget* widget : std::initializer_list<QWidget*>{readOnly, disabled, group, later})
        layout->addWidget(widget);
    EXPECT_EQ(CaptureReviewPanel::editableField(&root), note);
    note->setReadOnly(true);
    EXPECT_EQ(CaptureReviewPanel::editableField(&root), later);
    later->setEnabled(false);
    EXPECT_EQ(CaptureReviewPanel::editableField(&root), nullptr);
}

TEST(ReviewPanelTest, ThePanelIsABorderlessWindowTitledNewReportAt640By376) {
    RecordingDelegate delegate;
    CaptureReviewPanel panel(delegate);
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("New report"));
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
    // Compares the whole window type. A dialog's type also contains the Window bit, so a bit test
    // like the one above would let it pass.
    EXPECT_EQ(panel.windowType(), Qt::Window);
    // Read before the panel is shown, so this is the size the constructor gives it, with no
    // content set.
    EXPECT_EQ(panel.size(), QSize(640, 376));
}

} // namespace
