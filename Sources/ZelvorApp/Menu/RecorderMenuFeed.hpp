#pragma once
#include "ZelvorApp/Menu/RecorderMenuModel.hpp"
#include "ZelvorPlatform/Async/Published.hpp"

#include <vector>

namespace zelvor {

class AppState;

// Keeps a menu bar model fed from the application state: the recorder's
// recording flag, intent, phase and status line, and the hosted workflow's
// feedback flags, each change delivered at once on the main executor.
// Whether a hosted service is configured is read once, when the feed is made.
//
// Main executor only; the state must outlive the feed. Destroying the feed
// ends its subscriptions.
class RecorderMenuFeed {
public:
    RecorderMenuFeed(AppState& state, RecorderMenuModel& model);
    RecorderMenuFeed(const RecorderMenuFeed&) = delete;
    RecorderMenuFeed& operator=(const RecorderMenuFeed&) = delete;

private:
    void captureChanged();
    void hostedChanged();

    AppState& state_;
    RecorderMenuModel& model_;
    const bool configured_;
    bool subscribing_ = true;
    std::vector<Subscription> subscriptions_;
};

} // namespace zelvor
