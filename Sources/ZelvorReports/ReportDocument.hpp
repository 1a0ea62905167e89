#pragma once
#include "ZelvorReports/ReportEntry.hpp"

#include <string>

namespace zelvor {

// A report as shown and edited: the working copy's text when there is one,
// and the untouched text of the report file.
struct ReportDocument {
    ReportEntry entry;
    std::string text;
    std::string originalText;

    bool isEdited() const { return text != originalText; }

    friend bool operator==(const ReportDocument&, const ReportDocument&) = default;
};

} // namespace zelvor
