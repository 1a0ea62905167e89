#pragma once
#include "ZelvornicDesktop/App/AppDelegate.hpp"

#include <functional>

namespace zelvor {

// The program's run: one instance per user, the application delegate with
// the options made once the Qt application exists, the termination signals
// and the event loop. `launched` sees the delegate right after its launch.
struct ApplicationRun {
    std::function<AppDelegate::Options()> options;
    std::function<void(AppDelegate&)> launched;
};

int runApplication(int argc, char** argv, ApplicationRun run);

} // namespace zelvor
