// The trim control on a real review of a 30-second clip: the handles moved
// by mouse, keys and accessibility actions within their limits, what the
// keys submit or pass on, the walk of the focus, and the screenshots.

#include "ZelvornicDesktop/Review/TrimControl.hpp"
#include "ZelvornicDesktop/TrimFixture.hpp"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QTest>

#include <algorithm>

#include <functional>
#include <ostream>
#include <string>

namespace zelvor::testing {
namespace {

// Drives a real trim control over a loaded clip review and checks both ends of each action: what
// the control shows and what the review holds afterwards. A test first calls makeLoaded, or make
// for an unloaded review, then acts through the mouse, key, focus or accessibility helpers, and
// calls settle where queued work must reach the control before the checks. The parameterised
// suites keep their actions as functions in table rows, which the test body runs against its own
// fixture. The control's callbacks leave their traces in the fixture's submissions, toggles and
// returns, while window_ records the keys the control let through.
constexpr ClipRangeEndpoint kStart = ClipRangeEndpoint::start;
constexpr ClipRangeEndpoint kEnd = ClipRangeEndpoint::end;
// 324 wide: the track runs from 12 to 312, ten points a second.
constexpr int kWidth = 324;
// Half of the 36 points of height that make gives the control, so that pointer events land on its
// middle line.
constexpr int kMiddle = 18;

// Turns a time into a pointer position and drops the fraction: 6.04 seconds gives 72.4, so the
// pointer goes to 72, which is 6.0 seconds on the track. Positions finer than a point need nudge.
int xAt(double seconds) { return static_cast<int>(12 + 10 * seconds); }

class TrimControlTest : public TrimFixture {
public:
    // The table's actions drive the control through these.
    void make(std::shared_ptr<CaptureReview> shown) {
        // The review is kept in the fixture so that a test can change it and read it back behind
        // the control's back. The callbacks capture the fixture itself, so the counters they write
        // must outlive the control's use of them.
        review = std::move(shown);
        TrimControl::Actions actions;
        actions.submit = [this](CaptureReviewSubmission kind) { submissions.push_back(kind); };
        actions.togglePlayback = [this] { ++toggles; };
        actions.returnToContext = [this] { ++returns; };
        // The window is the parent and deletes the control; the fixture's pointer is a plain view
        // of it.
        control = new TrimControl(review, actions, &window_);
        place(*control, kWidth, 36);
    }
    // Writes the selection into the review and not through the control, so a test starts from
    // exact values that no rounding has touched, such as 2.37, and with no preview running. The
    // settle at the end lets the control take over the new values before the test acts.
    void makeLoaded(double start = 0, double end = kClipSeconds) {
        make(loadedReview());
        review->setStart(start);
        review->setEnd(end);
        settle();
    }

    // The two handles are not widgets of their own: they are accessible children of the one
    // control, the start at index 0 and the end at index 1. The result is null when the control
    // has no accessible interface.
    QAccessibleInterface* handle(ClipRangeEndpoint endpoint) {
        QAccessibleInterface* group = QAccessible::queryAccessibleInterface(control);
        return group ? group->child(endpoint == kStart ? 0 : 1) : nullptr;
    }
    // A drag by less than a point, as a precise pointer gives one.
    void nudge(double from, double to) {
        // The events are built by hand because QTest's mouse functions take whole points, which
        // would round away a move of 0.4. As Qt has it, a move names no button of its own and
        // reports the held one in buttons, and the release no longer lists the button as held.
        const auto send = [this](QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, QPointF(x, kMiddle), control->mapToGlobal(QPointF(x, kMiddle)), button, buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(control, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    // With from equal to to this is a press and release on one spot, which the table uses for
    // presses on the track. Otherwise the pointer passes through the midpoint, so the control sees
    // more than one move in the same drag.
    void drag(int from, int to) {
        QTest::mousePress(control, Qt::LeftButton, {}, QPoint(from, kMiddle));
        QTest::mouseMove(control, QPoint((from + to) / 2, kMiddle));
        QTest::mouseMove(control, QPoint(to, kMiddle));
        QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(to, kMiddle));
    }
    // Puts the keyboard focus on one handle of the control. A failed ASSERT here leaves this
    // helper alone; the calling test runs on with the failure recorded.
    void focus(ClipRangeEndpoint endpoint) {
        control->focusHandle(endpoint, Qt::OtherFocusReason);
        ASSERT_TRUE(control->hasFocus());
        ASSERT_EQ(control->focusedEndpoint(), endpoint);
    }

    std::shared_ptr<CaptureReview> review;
    TrimControl* control = nullptr;
    // What the control's callbacks reported, in order for the submissions and as counts for the
    // two others. The callbacks do nothing else, so returnToContext does not move the focus away
    // here as a real one might.
    std::vector<CaptureReviewSubmission> submissions;
    int toggles = 0;
    int returns = 0;
};

// --- the handle table ---

struct HandleCase {
    const char* name;
    double start, end;
    // The action is stored as a function taking the fixture, since the row is built before the
    // test's fixture exists.
    std::function<void(TrimControlTest&)> act;
    double wantStart, wantEnd;
    // Where the review should be previewing afterwards. A moved start previews its own time, so a
    // start at 6 wants 6. A moved end previews a tenth of a second earlier, so an end at 20 wants
    // 19.9.
    double wantPreview;
};
// GoogleTest finds this through the argument's namespace and prints the row's name in its messages
// in place of the struct's raw bytes.
void PrintTo(const HandleCase& c, std::ostream* os) { *os << c.name; }

// Captures by value, as the functions below do: the returned action runs in the test body, long
// after these parameters are gone.
std::function<void(TrimControlTest&)> dragging(int from, int to) {
    return [=](TrimControlTest& t) { t.drag(from, to); };
}
// The focus comes first because it decides which handle the key moves; the key itself goes to the
// control as a whole.
std::function<void(TrimControlTest&)> pressing(ClipRangeEndpoint endpoint, Qt::Key key,
                                                Qt::KeyboardModifiers modifiers = {}) {
    return [=](TrimControlTest& t) {
        t.focus(endpoint);
        QTest::keyClick(t.control, key, modifiers);
    };
}
// Acts on the handle directly without giving it the focus, as an assistive tool can. The action
// name arrives by reference, but the capture copies the string into the returned function.
std::function<void(TrimControlTest&)> accessibly(ClipRangeEndpoint endpoint, const QString& action) {
    return [=](TrimControlTest& t) { t.handle(endpoint)->actionInterface()->doAction(action); };
}
std::function<void(TrimControlTest&)> accessiblySetting(ClipRangeEndpoint endpoint, QVariant value) {
    return [=](TrimControlTest& t) { t.handle(endpoint)->valueInterface()->setCurrentValue(value); };
}

class HandleTest : public TrimControlTest, public ::testing::WithParamInterface<HandleCase> {};

// Checks the same result in three places: the control's own values, the review it writes to, and
// the preview. The playhead is an optional, so it is asserted to be there before it is read. The
// preview is compared with a small tolerance because a time like 19.9 may come out of a
// subtraction.
TEST_P(HandleTest, MovesTheSelectionWithinItsLimitsAndPreviewsWhereItWent) {
    const HandleCase& c = GetParam();
    makeLoaded(c.start, c.end);
    c.act(*this);
    settle();
    EXPECT_DOUBLE_EQ(control->values().start, c.wantStart);
    EXPECT_DOUBLE_EQ(control->values().end, c.wantEnd);
    EXPECT_DOUBLE_EQ(review->start().value(), c.wantStart);
    EXPECT_DOUBLE_EQ(review->end().value(), c.wantEnd);
    EXPECT_TRUE(review->previewing().value());
    EXPECT_NEAR(review->playbackPosition().value(), c.wantPreview, 1e-9);
    ASSERT_TRUE(control->playhead());
    EXPECT_NEAR(*control->playhead(), c.wantPreview, 1e-9);
}

const QString kIncrease = QAccessibleActionInterface::increaseAction();
const QString kDecrease = QAccessibleActionInterface::decreaseAction();

INSTANTIATE_TEST_SUITE_P(
    Handles, HandleTest,
    ::testing::Values(
        HandleCase{"draggingTheStartHandleFollowsThePointer", 0, 30, dragging(xAt(0), xAt(6.04)), 6, 30, 6},
        HandleCase{"aPressOnTheTrackMovesTheNearerHandleThere", 0, 30, dragging(xAt(20), xAt(20)), 0, 20, 19.9},
        HandleCase{"aPressHalfwayBetweenTheHandlesTakesTheEnd", 10, 20, dragging(xAt(15), xAt(15)), 10, 15, 14.9},
        HandleCase{"aHandleGrabbedOffCentreKeepsItsOffset", 6, 30, dragging(xAt(6) + 5, xAt(11) + 5), 11, 30, 11},
        HandleCase{"theStartDraggedOntoTheEndStopsHalfASecondBefore", 0, 10, dragging(xAt(0), xAt(29)), 9.5, 10,
                   9.5},
        HandleCase{"theEndDraggedOntoTheStartStopsHalfASecondAfter", 4, 10, dragging(xAt(10), xAt(0)), 4, 4.5, 4.4},
        HandleCase{"rightStepsTheStartByATenth", 2, 30, pressing(kStart, Qt::Key_Right), 2.1, 30, 2.1},
        HandleCase{"upStepsLikeRight", 2, 30, pressing(kStart, Qt::Key_Up), 2.1, 30, 2.1},
        HandleCase{"shiftLeftStepsTheEndByASecond", 0, 20, pressing(kEnd, Qt::Key_Left, Qt::ShiftModifier), 0, 19,
                   18.9},
        HandleCase{"downStepsLikeLeft", 0, 20, pressing(kEnd, Qt::Key_Down), 0, 19.9, 19.8},
        HandleCase{"aStepFromOffTheGridLandsOnIt", 2.37, 30, pressing(kStart, Qt::Key_Right), 2.5, 30, 2.5},
        HandleCase{"homeTakesTheEndToHalfASecondAfterTheStart", 3, 20, pressing(kEnd, Qt::Key_Home), 3, 3.5, 3.4},
        HandleCase{"endTakesTheStartToHalfASecondBeforeTheEnd", 3, 20, pressing(kStart, Qt::Key_End), 19.5, 20,
                   19.5},
        HandleCase{"endTakesTheEndToTheClipsEnd", 3, 20, pressing(kEnd, Qt::Key_End), 3, 30, 29.9},
        HandleCase{"incrementMovesTheStartByATenth", 5, 30, accessibly(kStart, kIncrease), 5.1, 30, 5.1},
        HandleCase{"decrementMovesTheEndByATenth", 0, 12, accessibly(kEnd, kDecrease), 0, 11.9, 11.8},
        HandleCase{"aNumberSetAccessiblyMovesTheHandle", 0, 30, accessiblySetting(kEnd, 12.34), 0, 12.3, 12.2}),
    [](const auto& info) { return std::string(info.param.name); });

// Moves that change nothing: no write into the review and no preview.
struct RefusedCase {
    const char* name;
    double start, end;
    std::function<void(TrimControlTest&)> act;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedMoveTest : public TrimControlTest, public ::testing::WithParamInterface<RefusedCase> {};

// The values are compared exactly, since a refused move must leave the very numbers that were set.
// The preview is the second witness: had the control written the same value again as a move, the
// review would be previewing.
TEST_P(RefusedMoveTest, ChangesNothingAndTellsNoOne) {
    const RefusedCase& c = GetParam();
    makeLoaded(c.start, c.end);
    c.act(*this);
    settle();
    EXPECT_EQ(control->values(), ClipRangeValues(kClipSeconds, c.start, c.end));
    EXPECT_EQ(review->start().value(), c.start);
    EXPECT_EQ(review->end().value(), c.end);
    EXPECT_FALSE(review->previewing().value());
}

// The nudge goes from 72 to 72.4, which is 6.04 seconds and rounds back to 6.0, so there is
// nothing to write. The start at 9.5 already sits at its limit before an end at 10. The text "12"
// would convert to a number in a QVariant, yet it is refused because of its type.
INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedMoveTest,
    ::testing::Values(
        RefusedCase{"aDragWithinATenthOfASecond", 6, 30, [](TrimControlTest& t) { t.nudge(xAt(6), xAt(6) + 0.4); }},
        RefusedCase{"leftOnAStartAtZero", 0, 30, pressing(kStart, Qt::Key_Left)},
        RefusedCase{"rightOnAnEndAtTheClipsEnd", 0, 30, pressing(kEnd, Qt::Key_Right)},
        RefusedCase{"incrementOnAStartHalfASecondBeforeTheEnd", 9.5, 10, accessibly(kStart, kIncrease)},
        RefusedCase{"aValueThatIsNoNumber", 0, 30, accessiblySetting(kEnd, QStringLiteral("12"))}),
    [](const auto& info) { return std::string(info.param.name); });

// The spoken value is rounded while the range is exact: a start at 2.37 reads as 2.4 seconds, but
// the end's minimum is 2.37 plus the half-second gap, 2.87. The start's maximum is 12 less that
// gap, 11.5.
TEST_F(TrimControlTest, EachHandleIsASliderWithItsNameValueRangeAndActions) {
    makeLoaded(2.37, 12);
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->childCount(), 2);
    const struct {
        ClipRangeEndpoint endpoint;
        const char *name, *value;
        double minimum, maximum;
    } expected[] = {{kStart, "Clip start", "2.4 seconds", 0, 11.5}, {kEnd, "Clip end", "12.0 seconds", 2.87, 30}};
    for (const auto& e : expected) {
        QAccessibleInterface* h = handle(e.endpoint);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->role(), QAccessible::Slider);
        EXPECT_EQ(h->text(QAccessible::Name), QString::fromUtf8(e.name));
        EXPECT_EQ(h->text(QAccessible::Value), QString::fromUtf8(e.value));
        EXPECT_EQ(h->text(QAccessible::Description),
                  QStringLiteral("Use the arrow keys to adjust by a tenth of a second."));
        EXPECT_EQ(h->parent(), group);
        EXPECT_EQ(group->indexOfChild(h), e.endpoint == kStart ? 0 : 1);
        ASSERT_NE(h->valueInterface(), nullptr);
        EXPECT_NEAR(h->valueInterface()->minimumValue().toDouble(), e.minimum, 1e-9);
        EXPECT_NEAR(h->valueInterface()->maximumValue().toDouble(), e.maximum, 1e-9);
        ASSERT_NE(h->actionInterface(), nullptr);
        EXPECT_TRUE(h->actionInterface()->actionNames().contains(kIncrease));
        EXPECT_TRUE(h->actionInterface()->actionNames().contains(kDecrease));
        EXPECT_TRUE(h->state().focusable);
        EXPECT_FALSE(h->state().disabled);
    }
    // Qt gives the focus to the control as one widget, so the group has to name the focused handle
    // itself. The comparison is by pointer, which needs repeated queries to give back the same
    // interface object.
    focus(kEnd);
    EXPECT_EQ(group->focusChild(), handle(kEnd));
    EXPECT_TRUE(handle(kEnd)->state().focused);
    EXPECT_FALSE(handle(kStart)->state().focused);
}

// --- a clip that cannot be trimmed (yet), and a disabled control ---

TEST_F(TrimControlTest, BeforeTheClipHasLoadedNothingMovesOrTakesTheFocus) {
    // Built by hand instead of with makeLoaded, whose settle would finish the load. The load waits
    // in queue_, which leaves the control in its state without a duration until the queue is run
    // further down.
    capture_ = makeCapture(root_.path(), thirtySecondClip());
    auto shown = makeReview();
    shown->load(savedCapture(*capture_), false); // still loading: no duration yet
    make(shown);
    QCoreApplication::processEvents();
    EXPECT_FALSE(control->isTrimmable());
    EXPECT_EQ(control->focusPolicy(), Qt::NoFocus);
    // The control sits between these two widgets in the tab order, so reaching the second with one
    // Tab shows that it was passed over.
    before_->setFocus();
    QTest::keyClick(before_, Qt::Key_Tab);
    EXPECT_TRUE(after_->hasFocus());
    drag(xAt(0), xAt(10));
    EXPECT_FALSE(handle(kStart)->state().focusable);
    EXPECT_TRUE(handle(kStart)->state().disabled);
    handle(kEnd)->actionInterface()->doAction(kDecrease);
    EXPECT_EQ(control->values(), ClipRangeValues());
    EXPECT_EQ(handle(kEnd)->valueInterface()->maximumValue().toDouble(), 0);

    // Now the queued load completes, and the same control becomes trimmable and spans the whole
    // clip without being rebuilt.
    queue_.runUntilIdle();
    settle();
    EXPECT_TRUE(control->isTrimmable());
    EXPECT_EQ(control->values(), ClipRangeValues(kClipSeconds, 0, kClipSeconds));
}

// The refusal covers each way in that is tried here: the direct call, the accessibility action and
// the drag. set reports a refusal by returning false. After enabling, the review is read with no
// settle in between, so an accepted set must write through before it returns.
TEST_F(TrimControlTest, ADisabledControlRefusesEveryChangeUntilEnabledAgain) {
    makeLoaded(0, 30);
    focus(kStart);
    control->setEnabled(false);
    EXPECT_FALSE(control->isTrimmable());
    EXPECT_FALSE(control->hasFocus());
    EXPECT_FALSE(control->set(kStart, 5));
    handle(kStart)->actionInterface()->doAction(kIncrease);
    drag(xAt(0), xAt(10));
    EXPECT_EQ(review->start().value(), 0);
    control->setEnabled(true);
    EXPECT_TRUE(control->set(kStart, 5));
    EXPECT_EQ(review->start().value(), 5);
}

// A range outside the clip, -3 to 40, is shown clamped to 0 to 30.
TEST_F(TrimControlTest, TheValuesFollowTheReviewNormalised) {
    makeLoaded(0, 30);
    review->setStart(-3);
    review->setEnd(40);
    settle();
    EXPECT_EQ(control->values(), ClipRangeValues(30, 0, 30));
    // Shown normalised, never written back.
    EXPECT_EQ(review->start().value(), -3);
    EXPECT_EQ(review->end().value(), 40);
    EXPECT_FALSE(control->playhead());
}

// --- keys that submit, toggle or pass on ---

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // Nothing here means that the key must not submit at all.
    std::optional<CaptureReviewSubmission> submits;
    int toggles;
    // Whether the key should reach the window because the control left it unhandled.
    bool passedOn;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class HandleKeyTest : public TrimControlTest, public ::testing::WithParamInterface<KeyCase> {};

// The end handle has the focus and sits at 30, so the last check also shows that none of these
// keys moved it.
TEST_P(HandleKeyTest, SubmitsTogglesOrPassesTheKeyOn) {
    const KeyCase& c = GetParam();
    makeLoaded(0, 30);
    focus(kEnd);
    QTest::keyClick(control, c.key, c.modifiers);
    if (c.submits) {
        EXPECT_EQ(submissions, std::vector{*c.submits});
    } else {
        EXPECT_TRUE(submissions.empty());
    }
    EXPECT_EQ(toggles, c.toggles);
    EXPECT_EQ(!window_.passedOn.empty(), c.passedOn);
    // The panel's own Return and Escape never take a key the handle uses.
    if (!c.passedOn) {
        EXPECT_TRUE(window_.shortcuts.empty());
    }
    EXPECT_EQ(review->end().value(), 30);
}

// The modifiers decide what Return does: none submits quietly, Ctrl also opens the report, and
// Shift, Alt or Ctrl with Shift pass it on. The keypad's Enter arrives with a keypad modifier,
// which must not count as one of these. Space toggles the playback with or without Shift.
INSTANTIATE_TEST_SUITE_P(
    Keys, HandleKeyTest,
    ::testing::Values(
        KeyCase{"returnSubmitsQuietly", Qt::Key_Return, {}, CaptureReviewSubmission::quiet, 0, false},
        KeyCase{"keypadEnterSubmitsQuietly", Qt::Key_Enter, Qt::KeypadModifier, CaptureReviewSubmission::quiet, 0,
                false},
        KeyCase{"ctrlReturnSubmitsAndOpens", Qt::Key_Return, Qt::ControlModifier, CaptureReviewSubmission::openReport,
                0, false},
        KeyCase{"shiftReturnIsPassedOn", Qt::Key_Return, Qt::ShiftModifier, std::nullopt, 0, true},
        KeyCase{"altReturnIsPassedOn", Qt::Key_Return, Qt::AltModifier, std::nullopt, 0, true},
        KeyCase{"ctrlShiftReturnIsPassedOn", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, std::nullopt, 0,
                true},
        KeyCase{"spaceTogglesPlayback", Qt::Key_Space, {}, std::nullopt, 1, false},
        KeyCase{"shiftSpaceTogglesPlaybackToo", Qt::Key_Space, Qt::ShiftModifier, std::nullopt, 1, false},
        KeyCase{"aLetterIsPassedOn", Qt::Key_A, {}, std::nullopt, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The control leaves Escape to the window's shortcut, unlike the keys a handle uses for itself.
TEST_F(TrimControlTest, EscapeOnAHandleIsThePanelsDismissKey) {
    makeLoaded(0, 30);
    focus(kStart);
    QTest::keyClick(control, Qt::Key_Escape);
    EXPECT_EQ(window_.shortcuts, std::vector<int>{Qt::Key_Escape});
}

// --- focus ---

TEST_F(TrimControlTest, TabWalksFromTheNoteThroughBothHandlesBackToTheNote) {
    makeLoaded(0, 30);
    before_->setFocus();
    QTest::keyClick(before_, Qt::Key_Tab);
    ASSERT_TRUE(control->hasFocus());
    EXPECT_EQ(control->focusedEndpoint(), kStart);
    QTest::keyClick(control, Qt::Key_Tab);
    EXPECT_EQ(control->focusedEndpoint(), kEnd);
    EXPECT_EQ(returns, 0);
    // The callback here just counts, so the focus stays on the end handle; that is why the walk
    // back below can begin from the end.
    QTest::keyClick(control, Qt::Key_Tab);
    EXPECT_EQ(returns, 1);
    // Shift+Tab walks back: end → start → the note.
    QTest::keyClick(control, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(control->focusedEndpoint(), kStart);
    QTest::keyClick(control, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(returns, 2);
    EXPECT_TRUE(control->hasFocus()); // the note's action moves the focus, not the control
}

// One step out of, or within, the control. Either the return callback is called and the focus
// stays, or the focus moves and the callback is not called.
struct FocusWalkCase {
    const char* name;
    bool fullKeyboardAccess;
    bool returnAction;
    ClipRangeEndpoint from;
    bool backwards;
    int wantReturns;
    const char* wantFocus; // "before", "after", "control"
};
void PrintTo(const FocusWalkCase& c, std::ostream* os) { *os << c.name; }

class FocusWalkTest : public TrimControlTest, public ::testing::WithParamInterface<FocusWalkCase> {};

TEST_P(FocusWalkTest, LeavesTheControlTowardsTheNoteOrTheWindowsNextWidget) {
    const FocusWalkCase& c = GetParam();
    makeLoaded(0, 30);
    control->setFullKeyboardAccess(c.fullKeyboardAccess);
    // Empty actions take away the return callback, and the control then has to leave by the
    // window's normal tab order.
    if (!c.returnAction) control->setActions({});
    focus(c.from);
    QTest::keyClick(control, c.backwards ? Qt::Key_Backtab : Qt::Key_Tab, c.backwards ? Qt::ShiftModifier : Qt::NoModifier);
    EXPECT_EQ(returns, c.wantReturns);
    // The focused widget is turned into a word so that a failure reads as a place and not as a
    // pointer.
    const QWidget* focused = QApplication::focusWidget();
    const std::string where = focused == before_ ? "before" : focused == after_ ? "after" : focused == control ? "control" : "elsewhere";
    EXPECT_EQ(where, c.wantFocus);
}

// Full keyboard access wins over the return callback: with both set, Tab on the end goes to the
// next widget and returns stays at 0. It changes only the way out, so Tab on the start still goes
// to the end handle.
INSTANTIATE_TEST_SUITE_P(
    Walks, FocusWalkTest,
    ::testing::Values(
        FocusWalkCase{"tabOnTheEndReturnsToTheNote", false, true, kEnd, false, 1, "control"},
        FocusWalkCase{"shiftTabOnTheStartReturnsToTheNote", false, true, kStart, true, 1, "control"},
        FocusWalkCase{"withoutANoteTabOnTheEndGoesToTheNextWidget", false, false, kEnd, false, 0, "after"},
        FocusWalkCase{"withoutANoteShiftTabOnTheStartGoesToThePreviousWidget", false, false, kStart, true, 0,
                      "before"},
        FocusWalkCase{"withFullKeyboardAccessTabOnTheEndGoesToTheNextWidget", true, true, kEnd, false, 0, "after"},
        FocusWalkCase{"withFullKeyboardAccessShiftTabOnTheStartGoesToThePreviousWidget", true, true, kStart, true, 0,
                      "before"},
        FocusWalkCase{"withFullKeyboardAccessTabOnTheStartStillGoesToTheEnd", true, true, kStart, false, 0,
                      "control"}),
    [](const auto& info) { return std::string(info.param.name); });

// The number is a token for one request. Repeating 1 does nothing, even though the focus has moved
// away since, while 0 works after 1: a new value is a different one, not a larger one.
TEST_F(TrimControlTest, AFocusRequestFocusesTheStartHandleOncePerNewValue) {
    makeLoaded(0, 30);
    focus(kEnd);
    after_->setFocus();
    control->focusStart(1);
    EXPECT_TRUE(after_->hasFocus()); // on the next turn of the event loop
    QCoreApplication::processEvents();
    ASSERT_TRUE(control->hasFocus());
    EXPECT_EQ(control->focusedEndpoint(), kStart);
    after_->setFocus();
    control->focusStart(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(after_->hasFocus());
    control->focusStart(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(control->hasFocus());
}

// The press at 28 seconds is beside the end handle at 30 and not on it, so the control has to
// choose the nearer handle and move the focus there from another widget.
TEST_F(TrimControlTest, APressFocusesTheHandleItMoves) {
    makeLoaded(0, 30);
    after_->setFocus();
    drag(xAt(28), xAt(25));
    EXPECT_TRUE(control->hasFocus());
    EXPECT_EQ(control->focusedEndpoint(), kEnd);
}

// --- the playhead and the filmstrip, and how the control looks ---

TEST_F(TrimControlTest, ThePlayheadShowsOnlyWhileTheReviewPreviews) {
    makeLoaded(5, 20);
    EXPECT_FALSE(control->playhead());
    review->preview(25);
    settle();
    ASSERT_TRUE(control->playhead());
    EXPECT_EQ(*control->playhead(), 20);
}

class TrimControlLook : public TrimControlTest, public ::testing::WithParamInterface<bool> {};

// The palette is set on the window before the control is made, so the control is built under it.
// The thirty seconds are shown as six pictures of five seconds, and the two drags leave 6 to 24
// selected with a shaded part on both sides.
TEST_P(TrimControlLook, DrawsTheFilmstripTheShadedEndsAndBothHandles) {
    const bool dark = GetParam();
    if (dark) window_.setPalette(darkPalette());
    makeLoaded(0, 30);
    review->loadFilmstrip();
    settle();
    ASSERT_EQ(review->filmstrip().value().size(), 6u);
    drag(xAt(0), xAt(6));
    drag(xAt(30), xAt(24));
    focus(kEnd);
    settle();
    EXPECT_EQ(control->values(), ClipRangeValues(30, 6, 24));

    const QImage shot = control->grab().toImage();
    saveScreenshot(*control, dark ? "trim-control-dark" : "trim-control-light");
    // Inside the selection a filmstrip picture shows unshaded; outside it is darkened.
    // One picture spans 5 to 10 s: shaded before the start at 6 s, clear after it.
    const QColor outside = shot.pixelColor(xAt(5.1), kMiddle + 8);
    // Both samples are taken at the same height in the same picture, at x 63 and x 100, so a
    // difference between two pictures cannot stand in for the shading.
    const QColor inside = shot.pixelColor(xAt(8.8), kMiddle + 8);
    EXPECT_GT(inside.lightness(), outside.lightness() + 20);
}

INSTANTIATE_TEST_SUITE_P(Appearances, TrimControlLook, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "dark" : "light"); });

} // namespace
} // namespace zelvor::testing
