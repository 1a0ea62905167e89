#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelvor {

// One file of a portable export: its path inside the export folder ("/"
// between components) and its size.
struct ReportExportItem {
    std::string relativePath;
    std::int64_t byteCount = 0;

    friend bool operator==(const ReportExportItem&, const ReportExportItem&) = default;
};

// Everything a portable export will write, read and checked in advance.
struct ReportExportPlan {
    std::vector<ReportExportItem> inventory;   // sorted by relativePath
    std::string capturePath;                   // the capture the plan belongs to
    std::map<std::string, std::string> files;  // relative path -> exact bytes
};

} // namespace zelvor
