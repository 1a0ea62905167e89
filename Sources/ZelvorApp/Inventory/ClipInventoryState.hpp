#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <cstdint>
#include <vector>

namespace zelvor {

class AppState;

// The application state's clip list: every saved clip, newest first, as the
// last applied inventory scan found it, and the bookkeeping of the reloads.
//
// Main executor only, like the whole state. A scan's result is applied only
// when its revision is newer than captureInventoryRevision, so a slow old
// scan never replaces a newer list.
class ClipInventoryState {
public:
    explicit ClipInventoryState(AppState& state) : state_(state) {}
    ClipInventoryState(const ClipInventoryState&) = delete;
    ClipInventoryState& operator=(const ClipInventoryState&) = delete;

    // Replaced only by the inventory reload.
    Published<std::vector<SavedCapture>> captures;
    // The running refresh; empty when none.
    Task<> captureRefreshTask;
    // The revision of the last applied scan.
    std::int64_t captureInventoryRevision = 0;
    // The first load and the restoring of the selection are done; false to
    // true once.
    Published<bool> initialInventoryRestored{false};

    // The first clip with this capture id, if any.
    const SavedCapture* find(const std::string& captureID) const;

private:
    [[maybe_unused]] AppState& state_;
};

} // namespace zelvor
