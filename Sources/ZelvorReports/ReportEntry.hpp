#pragma once
#include "ZelvorReports/ReportKind.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace zelvor {

// One report file of a capture directory. Its id is the file name.
struct ReportEntry {
    std::string id;
    std::string label; // "Local · <medium date and time>"
    ReportKind kind = ReportKind::manual;
    std::chrono::system_clock::time_point createdAt;

    friend bool operator==(const ReportEntry&, const ReportEntry&) = default;
};

// Newest first; equal dates put the greater id first. Stable.
void sortNewestFirst(std::vector<ReportEntry>& entries);

} // namespace zelvor
