#include "ZelvorApp/Inventory/ClipInventoryState.hpp"

#include "ZelvorApp/Review/CaptureReview.hpp"
#include "ZelvorApp/State/AppState.hpp"

namespace zelvor {

namespace {

CaptureInventory::Options inventoryOptions(ExecutorRef queue) {
    CaptureInventory::Options options;
    options.queue = std::move(queue);
    return options;
}

// Awaits the scan, then applies it unless the reload was cancelled meanwhile
// or the state is gone. Holds the state only through its lifetime handle.
Task<CaptureInventory::Snapshot> applyingWhenRead(AppState::Lifetime lifetime, Task<CaptureInventory::Snapshot> read,
                                                  bool restoringHostedState) {
    CaptureInventory::Snapshot snapshot = co_await read;
    AppState* self = AppState::alive(lifetime);
    if (self && !isCancelled()) self->inventory().applyForReload(snapshot, restoringHostedState);
    co_return snapshot;
}

} // namespace

ClipInventoryState::ClipInventoryState(AppState& state, ExecutorRef inventoryQueue)
    : state_(state), inventory_(inventoryOptions(std::move(inventoryQueue))) {}

Task<ClipInventoryState::Snapshot> ClipInventoryState::reloadCaptures(bool restoringHostedState) {
    std::optional<HostedServiceConfiguration> configuration;
    if (restoringHostedState) configuration = state_.hostedConfiguration();
    // Asked for here, in the caller's task, so the scan hears of that task's cancellation.
    Task<Snapshot> read = inventory_.read(state_.captureRoot(), std::move(configuration));
    return applyingWhenRead(state_.lifetime(), std::move(read), restoringHostedState);
}

void ClipInventoryState::refreshCaptures() {
    captureRefreshTask.cancel();
    captureRefreshTask = spawn(state_.main(), [lifetime = state_.lifetime()]() -> Task<> {
        AppState* self = AppState::alive(lifetime);
        if (!self) co_return;
        Task<Snapshot> reload = self->inventory().reloadCaptures(false);
        co_await reload.settled();
    });
}

void ClipInventoryState::applyForReload(const Snapshot& snapshot, bool restoringHostedState) {
    if (restoringHostedState) hostedSnapshot = snapshot;
    if (snapshot.revision <= captureInventoryRevision) return;
    captureInventoryRevision = snapshot.revision;
    if (snapshot.captures != captures.value()) captures = snapshot.captures;
    // The list is empty because the root could not be read, not for want of clips.
    if (snapshot.rootUnreadable)
        state_.error = std::string(rootUnreadableError);
    else if (state_.error.value() == std::optional<std::string>(rootUnreadableError))
        state_.error = std::nullopt;
}

void ClipInventoryState::cacheReviewDraft(const CaptureReview& review) {
    const std::optional<SavedCapture>& reviewed = review.capture().value();
    if (!reviewed || !reviewed->reviewDraftModifiedAt) return;
    std::vector<SavedCapture> list = captures.value();
    for (SavedCapture& capture : list) {
        if (capture.id() != reviewed->id()) continue;
        capture.reviewDraftModifiedAt = reviewed->reviewDraftModifiedAt;
        captures = std::move(list);
        return;
    }
}

const SavedCapture* ClipInventoryState::find(const std::string& captureID) const {
    for (const SavedCapture& capture : captures.value())
        if (capture.id() == captureID) return &capture;
    return nullptr;
}

} // namespace zelvor
