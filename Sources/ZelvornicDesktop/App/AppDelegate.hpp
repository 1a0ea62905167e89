#pragma once
#include "ZelvornicDesktop/App/ObservedApplicationWindows.hpp"
#include "ZelvornicDesktop/App/QuitAlertPresenter.hpp"
#include "ZelvornicDesktop/App/QuitOrigin.hpp"
#include "ZelvornicDesktop/App/WindowContents.hpp"
#include "ZelvornicDesktop/Tray/RecorderStatusItem.hpp"
#include "ZelvornicDesktop/Updates/UpdateDialogs.hpp"
#include "ZelvornicDesktop/Windows/CaptureReviewPanel.hpp"
#include "ZelvornicDesktop/Windows/WindowDelegate.hpp"
#include "ZelvorApp/Menu/RecorderMenuModel.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorApp/Updates/MacUpdater.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace zelvor {

class ApplicationVisibility;
class MainWindow;
class QtDesktopServices;
class QtMainExecutor;

// The application's spine: it creates the one application state with the
// desktop services, wires the services together during launch in a fixed
// order, owns every window (made on first use and kept), accepts the
// sign-in return address and the arguments of a second start, and decides
// whether the application may quit. Every quit, from the tray, a signal, the
// session or the updater's relaunch, passes requestQuit().
//
// Confined to the main executor (the GUI thread). Closures it hands out hold
// it through its lifetime token and do nothing once it is gone; it owns the
// state, the updater, the menu model and the windows, and destroys the
// windows first.
class AppDelegate final : public WindowDelegate {
public:
    static constexpr const char* kSignInReturnAddress = "zelvornic://connection/return";
    static constexpr const char* kUpdateWaitsMessage =
        "Finish your clip or wait for the upload before installing the update.";
    static constexpr const char* kNoTrayMessage =
        "No tray is available on this desktop, so the menu is in this window's menu bar.";
    static constexpr const char* kEditorFrameName = "ZelvornicEditor";
    static constexpr const char* kClipsFrameName = "ZelvornicClips";
    static constexpr const char* kSettingsTitle = "Zelvornic Settings";
    // Seconds between attempts of a signalled quit refused while a clip is saved.
    static constexpr double kSignalledQuitRetrySeconds = 0.5;

    using MakeState = std::function<std::unique_ptr<AppState>(MainExecutor& main, const DesktopServices& desktop)>;

    struct Options {
        // Null: a QtMainExecutor of the delegate's own.
        MainExecutor* main = nullptr;
        // Empty: the Qt desktop services (QtDesktopServices).
        std::optional<DesktopServices> desktop;
        // Empty: the application's state over `main` and the services.
        MakeState makeState;
        // An empty factory gives an empty content.
        WindowContents contents;
        // The updater's configuration and controller; empty controller: the
        // standard one, quitting through requestQuit(updaterRelaunch).
        MacUpdater::Options updater{};
        // Ends the event loop once quitting is decided; default exitEventLoop().
        std::function<void()> exitLoop;
        // The tray item's seams (whether a tray host took it, the screens it lists).
        RecorderStatusItem::Options tray{};
        std::shared_ptr<LogSink> log;
    };

    explicit AppDelegate(Options options);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    AppState& state() const { return *state_; }
    MainExecutor& main() const { return main_; }
    // Made on first use, started at launch.
    MacUpdater& updater();
    // Made on first use; the tray item feeds it from the state.
    RecorderMenuModel& menuModel();
    // After launch; null before.
    RecorderStatusItem* statusItem() const { return statusItem_.get(); }

    // --- launch: the three steps in their order, or all of them ---
    void applicationWillFinishLaunching();
    void makeStatusItem();
    void applicationDidFinishLaunching();
    void launch();

    void applicationDidBecomeActive();
    // A second start without arguments.
    void applicationShouldHandleReopen();
    // The sign-in return address, among any others.
    void openURLs(const std::vector<std::string>& urls);
    // A second start's arguments: addresses, or none (a reopen).
    void handleArguments(const QStringList& arguments);

    // --- quitting ---
    // The quit decision: true means everything is stopped and the
    // application may end now. `unattended`: nobody can answer a question.
    bool applicationShouldTerminate(QuitOrigin origin, bool unattended = false);
    // The decision and, when it agrees, the end of the event loop.
    void requestQuit(QuitOrigin origin);
    bool quitting() const { return quitting_; }
    // After the event loop, once later starts are no longer answered: waits
    // for a program relaunched into an update to launch (or switches back).
    void awaitRelaunchedProgram();

    // --- windows ---
    void showMainWindow();
    void showPreferences();
    void showRewindPractice();
    void showCaptureReview();
    void closeCaptureReview();
    void closeRewindPractice();
    void applicationDidHide();

    bool windowShouldClose(QWidget& window) override;
    void windowWillClose(QWidget& window) override;
    void windowDidMiniaturize(QWidget& window) override;

    MainWindow* mainWindow() const { return mainWindow_.get(); }
    QWidget* settingsWindow() const { return settingsWindow_.get(); }
    CaptureReviewPanel* reviewWindow() const { return reviewWindow_.data(); }
    PracticeWindow* practiceWindow() const { return practiceWindow_.get(); }

    // The focus step of a newly shown review panel, as posted after the event.
    void focusReviewField(const std::string& reviewID);
    // The review panel after its preview grew or shrank.
    void resizeReviewPanel(bool expanded);
    // The review panel fitted to its content at the preview's present size.
    void fitReviewPanel();
    // Ends the application's event loop at once, whatever its windows say.
    static void exitEventLoop();

private:
    using Lifetime = std::weak_ptr<AppDelegate*>;
    static AppDelegate* alive(const Lifetime& lifetime);

    void installWindowCallbacks();
    void trayArrived();
    // The tray item is in a tray (or there is no item yet); without one the
    // main window is the application's only handle.
    bool hasTray() const;
    bool quitFromMainWindow();
    void finishQuit();
    void retrySignalledQuit();
    bool updateGateRefuses(QuitOrigin origin);
    void pauseEditorPlayer();
    void placeReviewPanel(CaptureReviewPanel& panel);
    std::unique_ptr<QWidget> makeMainContent();
    // The command groups and, without a tray, the tray's whole menu.
    void fillMenuBar(MainWindow& window);
    void connectApplication();

    std::unique_ptr<QtMainExecutor> ownedMain_;
    MainExecutor& main_;
    std::unique_ptr<QtDesktopServices> ownedDesktop_;
    DesktopServices baseDesktop_;
    QuitAlertPresenter alerts_;
    ObservedApplicationWindows windows_;
    Options options_;
    Logger logger_;

    std::unique_ptr<AppState> state_;
    std::unique_ptr<RecorderMenuModel> menuModel_;
    std::unique_ptr<MacUpdater> updater_;
    // Its messages; goes before it.
    std::unique_ptr<UpdateDialogs> updateDialogs_;
    std::unique_ptr<RecorderStatusItem> statusItem_;

    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<QWidget> settingsWindow_;
    QPointer<CaptureReviewPanel> reviewWindow_;
    bool reviewExpanded_ = false;
    std::unique_ptr<PracticeWindow> practiceWindow_;

    bool quitting_ = false;
    bool quitFinished_ = false;
    TimerHandle signalledQuitRetry_;
    std::unique_ptr<QObject> connections_;
    // Tells the hosted workflow when the application's windows are hidden (status polling slows).
    std::unique_ptr<ApplicationVisibility> visibility_;
    // Last: closures hold it weakly, so it goes first.
    std::shared_ptr<AppDelegate*> lifetime_;
};

} // namespace zelvor
