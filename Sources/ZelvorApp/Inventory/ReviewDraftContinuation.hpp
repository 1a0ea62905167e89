#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvor {

// Which unfinished review the menu offers to continue.
struct ReviewDraftContinuation {
    ReviewDraftContinuation() = delete;

    // Among the clips with a draft date, no report and an id outside
    // `excluding`: the one with the latest draft, then the latest clip, then
    // the greatest capture id; among clips equal in all three, the first
    // listed. None when no clip qualifies.
    static std::optional<SavedCapture> latest(const std::vector<SavedCapture>& captures,
                                              const std::set<std::string>& excluding);
};

} // namespace zelvor
