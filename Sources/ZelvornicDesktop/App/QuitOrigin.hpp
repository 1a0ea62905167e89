#pragma once

namespace zelvor {

// Where a request to quit came from. Only a quit the system delivers as an
// event (the updater's relaunch, a session end, a termination signal) can
// meet the update gate, and only the updater's own relaunch carries no reason.
enum class QuitOrigin {
    // The tray's "Quit Zelvornic": no system quit event is being handled.
    command,
    // The updater's controller quitting to relaunch into an update: a quit event without a reason.
    updaterRelaunch,
    // Log-out, restart or shut-down through the session manager: a quit with a reason.
    sessionEnd,
    // SIGTERM or SIGINT: a quit with a reason that nobody is there to answer.
    terminateSignal,
};

} // namespace zelvor
