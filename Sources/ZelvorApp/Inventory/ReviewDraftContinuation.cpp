#include "ZelvorApp/Inventory/ReviewDraftContinuation.hpp"

#include <tuple>

namespace zelvor {

std::optional<SavedCapture> ReviewDraftContinuation::latest(const std::vector<SavedCapture>& captures,
                                                            const std::set<std::string>& excluding) {
    const auto key = [](const SavedCapture& capture) {
        return std::make_tuple(*capture.reviewDraftModifiedAt, capture.date, capture.id());
    };
    std::optional<SavedCapture> best;
    for (const SavedCapture& capture : captures) {
        if (!capture.reviewDraftModifiedAt || capture.hasReport || excluding.contains(capture.id())) continue;
        // Only a strictly greater clip replaces the choice, so the first of equals stays.
        if (!best || key(capture) > key(*best)) best = capture;
    }
    return best;
}

} // namespace zelvor
