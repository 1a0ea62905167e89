/*
 * Formats clip dates by handing locale, time zone and a fixed short time style to a
 * ReportDateFormat member, which does the formatting.
 */
#include "ZelvorApp/Captures/ClipDateFormat.hpp"

#include <utility>

namespace zelvor {

ClipDateFormat::ClipDateFormat(std::string localeId, std::string timeZoneId)
    : dates_(std::move(localeId), std::move(timeZoneId), ReportDateFormat::TimeStyle::shortTime) {}

ClipDateFormat ClipDateFormat::current() {
    const ReportDateFormat reports = ReportDateFormat::current();
    // Takes over just the two ids; the constructor sets the time style.
    return ClipDateFormat(reports.localeId(), reports.timeZoneId());
}

std::string ClipDateFormat::format(std::chrono::system_clock::time_point date) const { return dates_.format(date); }

} // namespace zelvor
