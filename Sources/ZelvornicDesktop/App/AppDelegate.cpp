/*
 * Builds the delegate and its parts, runs the launch steps, connects the Qt application's signals
 * and takes down everything in a set order. The constructor settles the executor and desktop
 * services and creates the state from them; launch() then starts notifications, makes the tray
 * item, opens the interface and connects the signals last. The updater and the menu model are made
 * when first asked for. Later starts arrive in handleArguments(), which either reopens a window or
 * looks for the sign-in return address.
 */
#include "ZelvornicDesktop/App/AppDelegate.hpp"

#include "ZelvornicDesktop/App/ApplicationVisibility.hpp"
#include "ZelvornicDesktop/App/QtDesktopServices.hpp"
#include "ZelvornicDesktop/Async/QtMainExecutor.hpp"
#include "ZelvornicDesktop/Windows/CaptureReviewPanel.hpp"
#include "ZelvornicDesktop/Windows/MainWindow.hpp"
#include "ZelvorPlatform/Updates/LaunchConfirmation.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QMenuBar>

namespace zelvor {

namespace {

AppDelegate::MakeState applicationState() {
    return [](MainExecutor& main, const DesktopServices& desktop) {
        return std::make_unique<AppState>(AppState::Dependencies{main, desktop});
    };
}

} // namespace

// Members are initialized in the order they are declared, and the list depends on it. The owned
// executor and services must exist before the references and copies taken from them, the fields of
// options are read before it is moved, and the logger reads options_ after the move.
AppDelegate::AppDelegate(Options options)
    : ownedMain_(options.main ? nullptr : std::make_unique<QtMainExecutor>()),
      main_(options.main ? *options.main : *ownedMain_),
      ownedDesktop_(options.desktop ? nullptr : std::make_unique<QtDesktopServices>()),
      baseDesktop_(options.desktop ? *options.desktop : ownedDesktop_->services()), alerts_(baseDesktop_.alerts),
      windows_(baseDesktop_.windows), options_(std::move(options)),
      logger_(options_.log ? options_.log : makeSystemLogSink(), "app"),
      lifetime_(std::make_shared<AppDelegate*>(this)) {
    windows_.didHide = [weak = Lifetime(lifetime_)] {
        if (AppDelegate* self = alive(weak)) self->applicationDidHide();
    };
    // Passes on the base services except for two: alerts_ and windows_ stand in for the originals,
    // so that the delegate can mark alerts as unattended and learn when the application hides.
    const DesktopServices desktop{alerts_,
                                  baseDesktop_.sound,
                                  baseDesktop_.clipboard,
                                  baseDesktop_.savePanel,
                                  baseDesktop_.fileManager,
                                  baseDesktop_.trash,
                                  baseDesktop_.pages,
                                  windows_,
                                  baseDesktop_.sharePicker};
    const MakeState makeState = options_.makeState ? options_.makeState : applicationState();
    state_ = makeState(main_, desktop);
}

AppDelegate::~AppDelegate() {
    // First, so that closures triggered by the rest of the teardown find no delegate and do
    // nothing.
    lifetime_.reset();
    signalledQuitRetry_.cancel();
    // The signal handlers and the visibility callback capture this directly instead of the
    // lifetime token. Both objects must therefore go here, while the state is still there.
    connections_.reset();
    visibility_.reset();
    // The windows go before the state their contents observe.
    delete reviewWindow_.data();
    practiceWindow_.reset();
    settingsWindow_.reset();
    // The other members follow in reverse order of declaration: the tray item before the updater
    // and menu model it reads, the update dialogs before the updater, and the state after all of
    // these.
    mainWindow_.reset();
}

// The lock is released on return, so the pointer does not keep the delegate alive. Use it only
// within the current call on the main executor, and do not store it.
AppDelegate* AppDelegate::alive(const Lifetime& lifetime) {
    const auto self = lifetime.lock();
    return self ? *self : nullptr;
}

MacUpdater& AppDelegate::updater() {
    if (!updater_) {
        // A copy, because a missing controller is filled in below and the whole is then moved into
        // the updater.
        MacUpdater::Options options = options_.updater;
        if (!options.makeController) {
            options.makeController = MacUpdater::standardController(main_, state_->defaults(),
                                                                    [weak = Lifetime(lifetime_)] {
                                                                        if (AppDelegate* self = alive(weak))
                                                                            self->requestQuit(QuitOrigin::updaterRelaunch);
                                                                    });
        }
        updater_ = std::make_unique<MacUpdater>(
            [weak = Lifetime(lifetime_)] {
                AppDelegate* self = alive(weak);
                // With the delegate gone the answer is false, so no update is let through.
                return self && self->state_->canInstallUpdate();
            },
            [weak = Lifetime(lifetime_)](MacUpdateEvent event) {
                if (AppDelegate* self = alive(weak)) self->state_->recordUpdateEvent(event);
            },
            std::move(options));
        // Made after the updater, to which it is bound.
        updateDialogs_ = std::make_unique<UpdateDialogs>(*updater_);
    }
    return *updater_;
}

RecorderMenuModel& AppDelegate::menuModel() {
    if (!menuModel_) menuModel_ = std::make_unique<RecorderMenuModel>();
    return *menuModel_;
}

// --- launch ---

void AppDelegate::applicationWillFinishLaunching() {
    // Before launch completes, so a notification response that launched the application reaches the handler.
    state_->reportNotifications().start([weak = Lifetime(lifetime_)](const ReportNotifications::Action& action) {
        AppDelegate* self = alive(weak);
        if (!self) return true;
        return self->state_->hosted().handleReportNotification(action);
    });
}

void AppDelegate::applicationDidFinishLaunching() {
    // The activation policy has no counterpart here: the application always
    // has its windows and menu bar besides the tray item.
    updater().start();
    // Must come before the state is told that the interface is ready, so that the windows it asks
    // for from then on have their callbacks.
    installWindowCallbacks();
    state_->nativeInterfaceIsReady = true;
    state_->offerRewindPracticeIfNeeded();
    state_->hosted().setHostedSignInReturnUIReady();
    state_->reportNotifications().retryPendingAction();
    // Needs makeStatusItem() to have run: hasTray() also says yes when there is no item, and the
    // main window would then not be shown.
    if (hasTray()) {
        logger_.standard("Launched; the tray item is in the tray");
        LaunchConfirmation::confirmLaunched(); // a program started into an update is installed from here on
        return;
    }
    // Without a tray host the menu would be out of reach: the main window carries it.
    showMainWindow();
    state_->message = kNoTrayMessage;
    logger_.standard("Launched; no tray is available, the main window holds the menu");
    LaunchConfirmation::confirmLaunched();
}

void AppDelegate::makeStatusItem() {
    // A second call keeps the existing item.
    if (statusItem_) return;
    const Lifetime weak = lifetime_;
    // The closures are positional: quit, preferences, tray arrival.
    RecorderStatusItem::Actions actions{[weak] {
                                            if (AppDelegate* self = alive(weak)) self->requestQuit(QuitOrigin::command);
                                        },
                                        [weak] {
                                            if (AppDelegate* self = alive(weak)) self->showPreferences();
                                        },
                                        [weak] {
                                            if (AppDelegate* self = alive(weak)) self->trayArrived();
                                        }};
    // The item reads the updater and the menu model: both come into being here at the latest.
    statusItem_ = std::make_unique<RecorderStatusItem>(*state_, updater(), menuModel(), std::move(actions),
                                                       options_.tray);
}

// The item left the main window's menu bar for the tray; the window's word about it goes too.
void AppDelegate::trayArrived() {
    // Only this exact message is cleared; one that has replaced it since stays.
    if (state_->message.value() == kNoTrayMessage) state_->message = std::string();
    logger_.standard("A tray host arrived; the tray item is in the tray");
}

// A missing item counts as a tray, so closing the main window before the item exists does not quit
// the application.
bool AppDelegate::hasTray() const { return !statusItem_ || statusItem_->isInTray(); }

void AppDelegate::fillMenuBar(MainWindow& window) {
    if (statusItem_) statusItem_->fillMenuBar(*window.menuBar());
}

// The order is fixed: the item is made before the step that asks about the tray, and the
// application's signals are connected last, when the window callbacks are in place.
void AppDelegate::launch() {
    applicationWillFinishLaunching();
    makeStatusItem();
    applicationDidFinishLaunching();
    connectApplication();
}

void AppDelegate::installWindowCallbacks() {
    const Lifetime weak = lifetime_;
    // Wraps a method without arguments in a closure that holds only the lifetime token, so the
    // state may keep it and call it at any time.
    const auto bind = [weak](void (AppDelegate::*operation)()) {
        return [weak, operation] {
            if (AppDelegate* self = alive(weak)) (self->*operation)();
        };
    };
    state_->openMainWindow = bind(&AppDelegate::showMainWindow);
    state_->openPreferences = bind(&AppDelegate::showPreferences);
    state_->openCaptureReview = bind(&AppDelegate::showCaptureReview);
    state_->closeCaptureReview = bind(&AppDelegate::closeCaptureReview);
    state_->openRewindPractice = bind(&AppDelegate::showRewindPractice);
    state_->closeRewindPractice = bind(&AppDelegate::closeRewindPractice);
}

void AppDelegate::connectApplication() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a GUI application, as under a plain QCoreApplication, nothing is connected and both
    // members stay null.
    if (!application) return;
    // The context object of the connections below: deleting it disconnects them all.
    connections_ = std::make_unique<QObject>();
    visibility_ = std::make_unique<ApplicationVisibility>(
        [this](bool hidden) { state_->hosted().applicationHidden = hidden; });
    // Sets the present value at once, so the workflow does not start from a stale one.
    state_->hosted().applicationHidden = ApplicationVisibility::applicationHidden();
    QObject::connect(application, &QGuiApplication::applicationStateChanged, connections_.get(),
                     [this](Qt::ApplicationState applicationState) {
                         if (applicationState == Qt::ApplicationActive) applicationDidBecomeActive();
                     });
    QObject::connect(application, &QGuiApplication::commitDataRequest, connections_.get(),
                     [this](QSessionManager& manager) {
                         // A session that allows no interaction makes the decision unattended. The
                         // answer is needed within this signal, so a refusal cancels the session's
                         // end and no retry is scheduled, unlike in requestQuit().
                         if (applicationShouldTerminate(QuitOrigin::sessionEnd, !manager.allowsInteraction()))
                             finishQuit();
                         else
                             manager.cancel();
                     });
}

void AppDelegate::applicationDidBecomeActive() { state_->hosted().hostedApplicationDidBecomeActive(); }

void AppDelegate::applicationShouldHandleReopen() {
    // An open review goes first, since showing it has hidden the main window.
    if (state_->review().captureReview.value()) {
        logger_.standard("Reopened: the review panel");
        showCaptureReview();
    } else {
        logger_.standard("Reopened: the main window");
        showMainWindow();
    }
}

void AppDelegate::openURLs(const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
        // The whole string must match; other addresses are passed over. The first match ends the
        // search, so a list holding the address twice still makes one request.
        if (url == kSignInReturnAddress) {
            state_->hosted().setHostedSignInReturnRequested();
            return;
        }
    }
}

void AppDelegate::handleArguments(const QStringList& arguments) {
    // The count only: arguments are the user's, and may be anything.
    logger_.standard("A later start handed over " + std::to_string(arguments.size()) + " arguments");
    // Only a start without arguments reopens a window. Any others are just searched for the return
    // address, and without it nothing is shown.
    if (arguments.isEmpty()) {
        applicationShouldHandleReopen();
        return;
    }
    std::vector<std::string> urls;
    for (const QString& argument : arguments)
        urls.push_back(argument.toStdString());
    openURLs(urls);
}

} // namespace zelvor
