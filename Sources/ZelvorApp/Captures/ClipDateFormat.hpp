#pragma once
#include "ZelvorReports/ReportDateFormat.hpp"

#include <chrono>
#include <string>

namespace zelvor {

// How the application writes a clip's date: the locale's abbreviated date and
// short time ("26.12.2026, 19:28" in German), in a time zone. Tests pass a
// fixed locale and zone.
class ClipDateFormat {
public:
    ClipDateFormat(std::string localeId, std::string timeZoneId);

    // The user's locale and the system time zone, as the report labels use them.
    static ClipDateFormat current();

    std::string format(std::chrono::system_clock::time_point date) const;

private:
    ReportDateFormat dates_;
};

} // namespace zelvor
