// The tray item in the whole program with the real tray host: its icon stays
// docked, and opens its menu, after every action that hides the
// application's windows (the practice guide's, the review panel's, and the
// quiet "Create report"); a tray host that starts after the program gets the
// icon; an open submenu survives the buffered-seconds counter and its
// choice takes effect; and without a tray, closing the main window quits.

#include "ZelvorApp/EngineWorkspace.hpp"
#include "zelvornic/ProgramFlow.hpp"
#include "zelvornic/ProgramTray.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

using namespace zelvor::testing;
using zelvor::Json;

namespace {

constexpr const char* kPracticeTitle = "Try rewind";
constexpr const char* kNoTrayMessage =
    "No tray is available on this desktop, so the menu is in this window's menu bar.";

// After `what` hid the windows: the icon is docked and a click opens its menu.
std::optional<Json> dockedAndOpens(const ProgramTray& tray, const std::string& what) {
    if (!tray.waitDocked(kPatience)) {
        ADD_FAILURE() << "after " << what << " the icon is not in the tray: " << tray.describe();
        return std::nullopt;
    }
    const auto menu = tray.openMenu(kPatience);
    if (!menu) ADD_FAILURE() << "after " << what << " a click on the icon opens no menu: " << tray.describe();
    return menu;
}

// From the open menu, a row that opens a window; the window once it is shown.
std::optional<Json> chooseAndWaitFor(const ProgramTray& tray, const ProgramWindows& program, const Json& menu,
                                     const std::string& row, const std::string& title) {
    if (!tray.choose(menu, row)) {
        ADD_FAILURE() << "no row " << row << " in " << menu.dump(1);
        return std::nullopt;
    }
    const auto window = program.waitForWindow(title, kPatience);
    if (!window) ADD_FAILURE() << row << " showed no " << title << "\n" << program.snapshot().dump(1);
    return window;
}

// The widget named `name`, or showing exactly that text.
bool isControl(const Json& widget, const std::string& name) { return widget["name"] == name || widget["text"] == name; }

// An enabled widget of the window, named `name` or showing exactly that text, once it is there.
std::optional<Json> findControl(const ProgramWindows& program, const std::string& title, const std::string& name,
                                double seconds = kPatience) {
    std::optional<Json> found;
    program.waitUntilWindow(
        title,
        [&](const Json& window) {
            for (const Json& widget : window["widgets"])
                if (isControl(widget, name) && widget["enabled"].get<bool>()) found = widget;
            return found.has_value();
        },
        seconds);
    return found;
}
std::optional<Json> waitForControl(const ProgramWindows& program, const std::string& title, const std::string& name) {
    const auto found = findControl(program, title, name);
    if (!found) ADD_FAILURE() << "no " << name << " in " << title << "\n" << program.texts(title);
    return found;
}

// A click on a control that takes its window away. A window that grows to
// its new step just after showing it moves the control from under the click
// (the resize waits for the X server): as a user would, the control is
// clicked again where it is now.
bool clickUntilGone(const ProgramSession& session, const ProgramWindows& program, const std::string& title,
                    const std::string& name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!program.window(title)) return true;
        const auto control = findControl(program, title, name, kPatience);
        if (!control) return !program.window(title);
        if (!ProgramWindows::click(session, *control)) return false;
        const Json clicked = (*control)["rect"];
        const bool goneOrMoved = ProgramSession::waitUntil(
            [&] {
                const auto shown = program.window(title);
                if (!shown) return true;
                for (const Json& widget : (*shown)["widgets"])
                    if (isControl(widget, name) && widget["rect"] != clicked) return true;
                return false;
            },
            kPatience);
        if (!goneOrMoved) return false;
    }
    return !program.window(title);
}

bool waitGone(const ProgramWindows& program, const std::string& title) {
    return ProgramSession::waitUntil([&] { return !program.window(title); }, kPatience);
}

TEST(TrayProgramTest, TheIconStaysDockedAfterEachWayThePracticeGuideCloses) {
    ProgramWindows program;
    ProgramSession session(program.sessionOptions());
    program.writeSetup();
    session.writeDefaults(R"({"recordingEnabled": true, "processingMode": "local", "rewindPracticeSeen": true})");
    session.start();
    ASSERT_TRUE(session.waitForLog("Launched; the tray item is in the tray", kPatience)) << session.log();
    ASSERT_TRUE(session.waitForLog("event=first_frame", kPatience)) << session.log();
    const ProgramTray tray(session, program);
    auto menu = dockedAndOpens(tray, "the start");
    ASSERT_TRUE(menu);
    ProgramWindows::picture(session, "program-tray-menu");

    // "Skip for now".
    auto guide = chooseAndWaitFor(tray, program, *menu, "Try rewind…", kPracticeTitle);
    ASSERT_TRUE(guide);
    ASSERT_TRUE(ProgramWindows::focus(session, *guide));
    ASSERT_TRUE(waitForControl(program, kPracticeTitle, "Skip for now"));
    ASSERT_TRUE(clickUntilGone(session, program, kPracticeTitle, "Skip for now")) << program.texts(kPracticeTitle);
    menu = dockedAndOpens(tray, "Skip for now");
    ASSERT_TRUE(menu);

    // The window manager's close.
    guide = chooseAndWaitFor(tray, program, *menu, "Try rewind…", kPracticeTitle);
    ASSERT_TRUE(guide);
    // As a user would, it has the keyboard before its close button is pressed.
    ASSERT_TRUE(ProgramWindows::focus(session, *guide));
    ASSERT_TRUE(waitForControl(program, kPracticeTitle, "Skip for now"));
    // The window as the snapshot shows it now: its native window may have been made again since.
    const auto shown = program.window(kPracticeTitle);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(tray.askToClose((*shown)["windowId"].get<unsigned long long>()));
    ASSERT_TRUE(waitGone(program, kPracticeTitle)) << program.snapshot().dump(1) << session.log();
    menu = dockedAndOpens(tray, "closing the guide");
    ASSERT_TRUE(menu);

    // "Done", once the test clip is saved.
    guide = chooseAndWaitFor(tray, program, *menu, "Try rewind…", kPracticeTitle);
    ASSERT_TRUE(guide);
    ASSERT_TRUE(ProgramWindows::focus(session, *guide));
    const auto save = waitForControl(program, kPracticeTitle, "Save test clip");
    ASSERT_TRUE(save);
    ASSERT_TRUE(ProgramWindows::click(session, *save));
    ASSERT_TRUE(waitForControl(program, kPracticeTitle, "Done")) << session.log();
    ASSERT_TRUE(clickUntilGone(session, program, kPracticeTitle, "Done")) << program.texts(kPracticeTitle);
    ASSERT_TRUE(dockedAndOpens(tray, "Done"));
    ASSERT_TRUE(session.sendKeys("Escape"));

    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kPatience), 0) << session.log();
}

TEST(TrayProgramTest, TheIconStaysDockedAfterEachWayTheReviewPanelHidesAndTheQuietReport) {
    EngineWorkspace workspace;
    workspace.engine(EngineWorkspace::writingEngine());
    ProgramWindows program;
    program.setup["workspaceRoot"] = workspace.root().string();
    program.setup["nodePath"] = workspace.runtime().string();
    ProgramSession session(program.sessionOptions());
    program.writeSetup();
    ASSERT_NO_FATAL_FAILURE(startRecording(session, program));
    const ProgramTray tray(session, program);
    ASSERT_TRUE(tray.waitDocked(kPatience)) << tray.describe();

    // "Save for later".
    auto panel = saveClipAndReview(session, program);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitForControl(program, kReviewPanelTitle, "reviewDismiss"));
    ASSERT_TRUE(clickUntilGone(session, program, kReviewPanelTitle, "reviewDismiss"))
        << program.texts(kReviewPanelTitle) << session.log();
    auto menu = dockedAndOpens(tray, "Save for later");
    ASSERT_TRUE(menu);

    // Escape.
    panel = chooseAndWaitFor(tray, program, *menu, "Continue draft", kReviewPanelTitle);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(ProgramWindows::focus(session, *panel));
    ASSERT_TRUE(session.sendKeys("Escape"));
    ASSERT_TRUE(waitGone(program, kReviewPanelTitle)) << program.snapshot().dump(1) << session.log();
    menu = dockedAndOpens(tray, "Escape in the review panel");
    ASSERT_TRUE(menu);

    // The panel's close button.
    panel = chooseAndWaitFor(tray, program, *menu, "Continue draft", kReviewPanelTitle);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitForControl(program, kReviewPanelTitle, "reviewClose"));
    ASSERT_TRUE(clickUntilGone(session, program, kReviewPanelTitle, "reviewClose"))
        << program.texts(kReviewPanelTitle) << session.log();
    menu = dockedAndOpens(tray, "the review panel's close");
    ASSERT_TRUE(menu);

    // "Create report" (Return in the note): the report is made quietly, the tray stays.
    panel = chooseAndWaitFor(tray, program, *menu, "Continue draft", kReviewPanelTitle);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(ProgramWindows::focus(session, *panel));
    ASSERT_TRUE(program.waitUntilWindow(
        kReviewPanelTitle, [&](const Json& window) { return hasWidgetOfClass(window, "zelvor::NoteEditor", true); },
        kPatience))
        << program.snapshot().dump(1) << session.log();
    const std::string note = "The basket empties after sign-in";
    ASSERT_TRUE(ProgramWindows::type(session, note));
    ASSERT_TRUE(program.waitUntilWindow(
        kReviewPanelTitle, [&](const Json& window) { return textOfClass(window, "zelvor::NoteEditor") == note; },
        kPatience));
    ASSERT_TRUE(session.sendKeys("Return"));
    ASSERT_TRUE(waitGone(program, kReviewPanelTitle));
    ASSERT_TRUE(dockedAndOpens(tray, "Create report"));
    ProgramWindows::picture(session, "program-tray-menu-after-create-report");
    ASSERT_TRUE(session.sendKeys("Escape"));
    ASSERT_TRUE(tray.waitMenusClosed(kPatience));
    EXPECT_TRUE(ProgramSession::waitUntil([&] { return markdownHolding(session.capturesRoot(), note).has_value(); }, 60))
        << session.log();
    EXPECT_TRUE(tray.docked()) << tray.describe();

    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kPatience), 0) << session.log();
}

TEST(TrayProgramTest, ATrayHostThatStartsAfterTheProgramGetsTheIconAndTheWindowsMenuAndWordGo) {
    ProgramWindows program;
    ProgramSession session(program.sessionOptions(false));
    program.writeSetup();
    session.writeDefaults(R"({"rewindPracticeSeen": true})");
    session.start();
    ASSERT_TRUE(session.waitForLog("no tray is available, the main window holds the menu", kPatience)) << session.log();
    ASSERT_TRUE(program.waitUntilWindow(
        kMainWindowTitle,
        [](const Json& window) { return ProgramWindows::widgetShowing(window, kNoTrayMessage).has_value(); }, kPatience))
        << program.texts(kMainWindowTitle);

    // The panel of a login that comes up after the program.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const auto host = ProgramTray::startTrayHost(session);
    ASSERT_TRUE(session.waitForLog("A tray host arrived; the tray item is in the tray", kPatience)) << session.log();
    const ProgramTray tray(session, program);
    ASSERT_TRUE(dockedAndOpens(tray, "the tray host's start"));
    ProgramWindows::picture(session, "program-tray-arrived");
    ASSERT_TRUE(session.sendKeys("Escape"));
    EXPECT_TRUE(program.waitUntilWindow(
        kMainWindowTitle,
        [](const Json& window) { return !ProgramWindows::widgetShowing(window, kNoTrayMessage).has_value(); }, kPatience))
        << program.texts(kMainWindowTitle);

    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kPatience), 0) << session.log();
}

TEST(TrayProgramTest, AnOpenClipLengthSubmenuStaysOpenWhileTheCounterCountsAndItsChoiceTakesEffect) {
    ProgramWindows program;
    ProgramSession session(program.sessionOptions());
    program.writeSetup();
    session.writeDefaults(R"({"recordingEnabled": true, "rewindPracticeSeen": true})");
    session.start();
    ASSERT_TRUE(session.waitForLog("event=first_frame", kPatience)) << session.log();
    const ProgramTray tray(session, program);
    const auto menu = dockedAndOpens(tray, "the start");
    ASSERT_TRUE(menu);
    ASSERT_TRUE(tray.point(*menu, "Clip length", false));
    std::optional<Json> length;
    ASSERT_TRUE(ProgramSession::waitUntil([&] { return (length = tray.openMenuWith("60 seconds")).has_value(); }, kPatience))
        << menu->dump(1);

    // Ten ticks of the status row's counter, the submenu open all the while.
    std::set<std::string> counts;
    bool stayedOpen = true;
    ProgramSession::waitUntil(
        [&] {
            const auto top = tray.openMenuWith("Quit Zelvornic");
            stayedOpen = stayedOpen && top && tray.openMenuWith("60 seconds");
            if (!stayedOpen) return true;
            counts.insert((*top)["actions"][0]["text"].get<std::string>());
            return counts.size() > 10;
        },
        60);
    EXPECT_TRUE(stayedOpen) << "the submenu closed after " << counts.size() << " status lines";
    EXPECT_GT(counts.size(), 10u) << "the counter did not tick ten times";
    ProgramWindows::picture(session, "program-tray-clip-length");

    length = tray.openMenuWith("60 seconds");
    ASSERT_TRUE(length);
    ASSERT_TRUE(tray.choose(*length, "60 seconds"));
    ASSERT_TRUE(tray.waitMenusClosed(kPatience));
    const auto again = tray.openMenu(kPatience);
    ASSERT_TRUE(again);
    EXPECT_TRUE(ProgramTray::rowStarting(*again, "Save last 60 seconds")) << again->dump(1);
    ASSERT_TRUE(session.sendKeys("Escape"));

    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kPatience), 0) << session.log();
}

TEST(TrayProgramTest, WithoutATrayClosingTheMainWindowQuits) {
    ProgramWindows program;
    ProgramSession session(program.sessionOptions(false));
    program.writeSetup();
    session.writeDefaults(R"({"recordingEnabled": true, "rewindPracticeSeen": true})");
    session.start();
    ASSERT_TRUE(session.waitForLog("no tray is available, the main window holds the menu", kPatience)) << session.log();
    const auto window = program.waitForWindow(kMainWindowTitle, kPatience);
    ASSERT_TRUE(window);
    const ProgramTray tray(session, program);
    ASSERT_TRUE(ProgramWindows::focus(session, *window));
    const auto windowId = (*window)["windowId"].get<unsigned long long>();
    ASSERT_TRUE(tray.askToClose(windowId));
    EXPECT_EQ(session.waitForExit(kPatience), 0) << session.log() << program.snapshot().dump(1);
    EXPECT_NE(session.log().find("Quitting"), std::string::npos) << session.log();
}

} // namespace
