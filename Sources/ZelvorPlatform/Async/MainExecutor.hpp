#pragma once
#include "ZelvorPlatform/Async/Executor.hpp"

namespace zelvor {

// The executor of the application's main loop: the recording controller, the
// application state and the windows run on it, and engine callbacks post their
// results to it. The application installs one that posts to the Qt event loop;
// tests use a ManualQueue, which is one. Components take a MainExecutor& (or
// its ExecutorRef) from their owner; there is no global instance.
class MainExecutor : public Executor {
public:
    ~MainExecutor() override;
};

} // namespace zelvor
