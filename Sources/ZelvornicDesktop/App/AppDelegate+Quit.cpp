#include "ZelvornicDesktop/App/AppDelegate.hpp"

#include "ZelvornicDesktop/Windows/MainWindow.hpp"

#include <QCoreApplication>

#include <utility>

namespace zelvor {

bool AppDelegate::applicationShouldTerminate(QuitOrigin origin, bool unattended) {
    if (quitting_) return true;
    if (updateGateRefuses(origin)) return false;
    alerts_.unattended = unattended;
    const bool agreed = state_->prepareToQuit(unattended);
    alerts_.unattended = false;
    if (!agreed) return false;
    state_->cancelPendingRecorderStart();
    state_->recorder().shutdown();
    state_->cancelGeneration();
    quitting_ = true;
    return true;
}

// Only the updater's own quit meets the gate: a quit from the tray is no
// system quit event, and a session end or a signal carries a reason.
bool AppDelegate::updateGateRefuses(QuitOrigin origin) {
    if (origin != QuitOrigin::updaterRelaunch || !updater_) return false;
    if (!updater_->isRelaunching().value() || state_->canInstallUpdate()) return false;
    updater_->deferRelaunchWhileBusy();
    state_->message = kUpdateWaitsMessage;
    if (const std::shared_ptr<CaptureReview> review = state_->review().captureReview.value()) {
        review->setError(state_->message.value());
        showCaptureReview();
    } else {
        showMainWindow();
    }
    return true;
}

void AppDelegate::requestQuit(QuitOrigin origin) {
    const bool signalled = origin == QuitOrigin::terminateSignal;
    if (applicationShouldTerminate(origin, signalled)) {
        finishQuit();
        return;
    }
    // A signal is not asked twice: once the clip or the video copy is done, quit after all.
    if (signalled) retrySignalledQuit();
}

void AppDelegate::retrySignalledQuit() {
    if (signalledQuitRetry_.isPending()) return;
    signalledQuitRetry_ = main_.after(kSignalledQuitRetrySeconds, [weak = Lifetime(lifetime_)] {
        if (AppDelegate* self = alive(weak)) self->requestQuit(QuitOrigin::terminateSignal);
    });
}

void AppDelegate::awaitRelaunchedProgram() {
    if (updater_) updater_->awaitRelaunchedProgram();
}

void AppDelegate::exitEventLoop() {
    // Not quit(): Qt's quit first asks every window to close and gives up
    // when one refuses, as the review panel does (its close is a dismissal),
    // and the quit was decided already.
    QCoreApplication::exit(0);
}

void AppDelegate::finishQuit() {
    // A signal or the session may ask again while the loop winds down: the update installs once.
    if (std::exchange(quitFinished_, true)) return;
    signalledQuitRetry_.cancel();
    if (mainWindow_) mainWindow_->saveFrame();
    // A downloaded update is installed, and a relaunch started, at the end of the quit.
    if (updater_) updater_->applicationWillTerminate();
    logger_.standard("Quitting");
    if (options_.exitLoop)
        options_.exitLoop();
    else
        exitEventLoop();
}

} // namespace zelvor
