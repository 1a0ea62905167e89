#pragma once
// The application delegate over the application state of AppStateFixture:
// everything on the fixture's manual queue with virtual time, the fake
// desktop services (wrapped by the delegate as the program wraps the real
// ones), window contents a test may give, and the end of the event loop
// recorded instead of run.
//
//   class MyTests : public DelegateFixture {};
//   TEST_F(MyTests, ...) {
//       AppDelegate& delegate = makeDelegate(); // launched
//       delegate.showMainWindow(); ...
//   }

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvornicDesktop/App/AppDelegate.hpp"
#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/Windows/MainWindow.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace zelvor::testing {

class DelegateFixture : public AppStateFixture {
public:
    ~DelegateFixture() override {
        delegate.reset();
        queue.runUntilIdle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AppDelegate& makeDelegate(bool launch = true) {
        AppDelegate::Options options;
        options.main = &queue;
        options.desktop.emplace(desktop.services());
        options.makeState = [this](MainExecutor&, const DesktopServices& services) {
            wrapDesktop = [services](const DesktopServices&) { return services; };
            makeState(false);
            return std::move(state);
        };
        options.contents = contents;
        options.updater = updaterOptions;
        options.exitLoop = [this] {
            exitLoopCalls.push_back(delegate ? delegate->state().recorder().status().value() : std::string());
        };
        options.tray.trayAvailable = trayAvailable;
        options.tray.trayWatcher = trayWatcher;
        options.log = logs;
        delegate = std::make_unique<AppDelegate>(std::move(options));
        queue.runUntilIdle();
        if (launch) {
            delegate->launch();
            queue.runUntilIdle();
        }
        return *delegate;
    }

    AppState& appState() const { return delegate->state(); }

    // The recorder records and holds this much.
    void recordFor(double seconds) {
        auto started = spawn(queue, [this] { return appState().recorder().start(); });
        queue.runUntilIdle();
        reportBuffered(seconds);
    }

    // A review of a clip, open in the state (not yet in a panel).
    std::shared_ptr<CaptureReview> openReview() {
        auto review = CaptureReview::make(reviewOptions());
        appState().review().captureReview = review;
        return review;
    }

    // A content with one editable note field, as the review view has.
    static std::unique_ptr<QWidget> contentWithNote() {
        auto content = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(content.get());
        auto* label = new QLineEdit(content.get());
        label->setReadOnly(true);
        layout->addWidget(label);
        auto* note = new QPlainTextEdit(content.get());
        note->setObjectName(QStringLiteral("note"));
        layout->addWidget(note);
        return content;
    }

    WindowContents contents;
    MacUpdater::Options updaterOptions{};
    // The tests' desktop has a tray unless a test says otherwise.
    std::optional<bool> trayAvailable = true;
    // Tells of a tray host arriving; null: none arrives.
    TrayHostWatcher* trayWatcher = nullptr;
    // The recorder's status line each time the event loop was asked to end.
    std::vector<std::string> exitLoopCalls;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace zelvor::testing
