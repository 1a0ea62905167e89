#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvor {

// Which clip the menu's "latest report" items refer to.
class HostedReportMenu {
public:
    HostedReportMenu() = delete;

    // The remembered clip while it is listed and linked; otherwise the newest
    // linked clip (later date, then greater capture id; the first of equals);
    // none when no listed clip is linked.
    static std::optional<SavedCapture> latestCapture(const std::vector<SavedCapture>& captures,
                                                     const std::set<std::string>& linkedIDs,
                                                     const std::optional<std::string>& preferredID);
};

} // namespace zelvor
