#pragma once
// The practice window over the real state on the manual queue: a private X
// server for the screen picker, clips written as real movies into the
// test's captures root, and the login item as a real autostart entry in the
// test's folder. The window callbacks are the controller's, as the
// delegate installs them.

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/Practice/RewindPracticeView.hpp"
#include "ZelvornicDesktop/Practice/RewindPracticeWindowController.hpp"
#include "Support/ClipFixture.hpp"
#include "Support/XvfbFixture.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <optional>
#include <string>

namespace zelvor::testing {

// Points $DISPLAY at a display for the life of the object.
class DisplayVariable {
public:
    explicit DisplayVariable(const std::string& display) {
        if (const char* old = std::getenv("DISPLAY")) previous_ = old;
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~DisplayVariable() {
        if (previous_)
            ::setenv("DISPLAY", previous_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    DisplayVariable(const DisplayVariable&) = delete;
    DisplayVariable& operator=(const DisplayVariable&) = delete;

private:
    std::optional<std::string> previous_;
};

class PracticeWindowFixture : public AppStateFixture {
public:
    PracticeWindowFixture() {
        writeMovie = [](std::vector<ReplayFrame<EncodedSample>>, double, std::filesystem::path path) -> Task<> {
            FixtureClip clip;
            clip.width = 320;
            clip.height = 180;
            clip.times = steadyTimes(2.0, 10);
            clip.end = 2.0;
            writeFixtureClip(path, clip);
            co_return;
        };
        makeLoginItem = [this] {
            AutostartEntry::Options entry;
            entry.directory = home / "autostart";
            entry.program = "/usr/bin/zelvornic";
            return std::make_unique<AutostartLoginItem>(AutostartEntry(entry));
        };
    }
    ~PracticeWindowFixture() override {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The state with the controller's callbacks; the guide begun by the user and its window shown.
    AppState& open() {
        makeState();
        state->openRewindPractice = [this] { controller->show(); };
        state->closeRewindPractice = [this] { controller->closeWindow(); };
        controller = std::make_unique<RewindPracticeWindowController>(*state);
        state->beginRewindPractice(false);
        queue.runUntilIdle();
        // The window's scroll area settles its bar on the event loop's next turn.
        QCoreApplication::processEvents();
        return *state;
    }
    // Recording with a snapshot ready to be saved.
    void recordReady(double seconds = 12) {
        recordWithBuffered(seconds);
        engine().snapshotResult = twoFrameSnapshot();
    }

    RewindPracticeView& view() { return *controller->view(); }
    QWidget& window() { return *controller->window(); }
    template <class Widget = QWidget>
    Widget& find(const char* name) {
        auto* found = view().findChild<Widget*>(QString::fromUtf8(name));
        if (!found) throw std::runtime_error(std::string("no control named ") + name);
        return *found;
    }
    QString textOf(const char* name) { return find<QLabel>(name).text(); }
    bool visible(const char* name) { return find(name).isVisible(); }
    void click(const char* name) {
        find<QPushButton>(name).click();
        queue.runUntilIdle();
        QCoreApplication::processEvents();
    }
    // A key pressed while the window has the focus.
    bool press(QWidget& target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&target, &event);
        queue.runUntilIdle();
        return event.isAccepted();
    }
    // A step's new height reaches the window through a chain of posted layout
    // and geometry events, each posted while the one before is handled.
    void settleLayout() {
        for (int turn = 0; turn < 8; ++turn) QCoreApplication::processEvents();
    }
    // Windows closed by the guide are deleted by the event loop.
    void settleWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    XvfbFixture xvfb;
    DisplayVariable display{xvfb.displayName()};
    std::unique_ptr<RewindPracticeWindowController> controller;
};

} // namespace zelvor::testing
