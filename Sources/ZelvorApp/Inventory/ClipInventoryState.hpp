#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorApp/Inventory/CaptureInventory.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace zelvor {

class AppState;
class CaptureReview;

// The application state's clip list: every saved clip, newest first, as the
// last applied inventory scan found it, and the bookkeeping of the reloads.
//
// Main executor only, like the whole state; the scans themselves run on the
// inventory's queue. A scan's result is applied only when its revision is
// newer than captureInventoryRevision, so a slow old scan never replaces a
// newer list, and only when the list differs, so an unchanged list is not
// published again. A cancelled reload applies nothing.
class ClipInventoryState {
public:
    using Snapshot = CaptureInventory::Snapshot;

    static constexpr const char* rootUnreadableError =
        "Zelvornic cannot read its clips folder, so your clips cannot be listed. Check the folder's permissions.";

    // `inventoryQueue`: where the scans run; empty for a queue of the inventory's own.
    ClipInventoryState(AppState& state, ExecutorRef inventoryQueue);
    ClipInventoryState(const ClipInventoryState&) = delete;
    ClipInventoryState& operator=(const ClipInventoryState&) = delete;

    // Replaced only by the inventory reload (and an entry's draft date by cacheReviewDraft).
    Published<std::vector<SavedCapture>> captures;
    // The running refresh; kept after it ends.
    Task<> captureRefreshTask;
    // The revision of the last applied scan.
    std::int64_t captureInventoryRevision = 0;
    // The first load and the restoring of the selection are done; false to
    // true once.
    Published<bool> initialInventoryRestored{false};
    // The snapshot of the last reload that read hosted state (links and
    // failure marks), whether or not its list was applied; the hosted
    // session's restore takes the clips' hosted state from it.
    std::optional<Snapshot> hostedSnapshot;

    CaptureInventory& captureInventory() { return inventory_; }

    // Scans the captures root and applies the snapshot as above; settles with
    // the snapshot whether or not it was applied. Restoring hosted state
    // passes the hosted configuration (none when no service is configured),
    // so the snapshot carries the clips' links and failure marks for the
    // hosted session's restore; otherwise both stay empty. Call it from a
    // task on the main executor: the scan stops early and nothing is applied
    // once that task is cancelled.
    Task<Snapshot> reloadCaptures(bool restoringHostedState);
    // Cancels the running refresh and starts a new one, which reloads
    // without hosted state and drops the snapshot. Returns at once.
    void refreshCaptures();
    // Copies the draft date of the review's clip into that clip's entry, so
    // the menu can offer the draft without waiting for a scan. Nothing when
    // the review has no clip or no draft date, or its clip is not listed.
    void cacheReviewDraft(const CaptureReview& review);

    // The first clip with this capture id, if any.
    const SavedCapture* find(const std::string& captureID) const;

    // The apply step of a reload: the snapshot replaces the list only when
    // newer than the last applied one and different from it; a snapshot
    // with hosted state is kept in hostedSnapshot.
    void applyForReload(const Snapshot& snapshot, bool restoringHostedState);

private:

    AppState& state_;
    CaptureInventory inventory_;
};

} // namespace zelvor
