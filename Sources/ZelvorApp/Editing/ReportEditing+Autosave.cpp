#include "ZelvorApp/Editing/ReportEditing.hpp"

#include "ZelvorApp/State/AppState.hpp"

namespace zelvor {

void ReportEditing::installAutosave() {
    // Every assignment of either text restarts the wait; the values the
    // subscriptions hear first are the current ones, not changes.
    auto changed = [this, current = true](const std::string&) mutable {
        if (std::exchange(current, false)) return;
        scheduleAutosave();
    };
    autosave.push_back(markdown.subscribe(changed));
    autosave.push_back(intent.subscribe(changed));
}

void ReportEditing::scheduleAutosave() {
    autosaveTimer_.cancel();
    autosaveTimer_ = state_.main().after(options_.autosaveDelay, [lifetime = state_.lifetime()] {
        AppState* self = AppState::alive(lifetime);
        if (!self || self->editing().generating.value()) return;
        self->editing().saveReport(); // a failure shows in saveError
    });
}

} // namespace zelvor
