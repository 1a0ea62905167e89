/*
 * Sorts report entries in place by date, then by id as text, so "r-9" precedes "r-10" on a tie.
 */
#include "ZelvorReports/ReportEntry.hpp"

#include <algorithm>

namespace zelvor {

void sortNewestFirst(std::vector<ReportEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const ReportEntry& a, const ReportEntry& b) {
        if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
        return a.id > b.id;
    });
}

} // namespace zelvor
