/*
 * Searches the list up to twice: first for the preferred id, then, when that finds nothing, for
 * the maximum of the pair (date, id) among the linked captures. The result is a copy, so it does
 * not depend on the list afterwards.
 */
#include "ZelvorApp/Hosted/HostedReportMenu.hpp"

#include <tuple>

namespace zelvor {

std::optional<SavedCapture> HostedReportMenu::latestCapture(const std::vector<SavedCapture>& captures,
                                                            const std::set<std::string>& linkedIDs,
                                                            const std::optional<std::string>& preferredID) {
    if (preferredID && linkedIDs.contains(*preferredID))
        for (const SavedCapture& capture : captures)
            if (capture.id() == *preferredID) return capture;

    const SavedCapture* best = nullptr;
    std::string bestID;
    for (const SavedCapture& capture : captures) {
        std::string id = capture.id();
        if (!linkedIDs.contains(id)) continue;
        // Only a strictly greater key replaces the best, so the first of equals stays.
        if (best == nullptr || std::tie(capture.date, id) > std::tie(best->date, bestID)) {
            // best points into captures, and bestID holds its id for the next comparison.
            best = &capture;
            bestID = std::move(id);
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

} // namespace zelvor
