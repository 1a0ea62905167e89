#include "ZelvorApp/Captures/ClipDateFormat.hpp"

#include "ZelvorReports/ReportDateFormat.hpp"
#include "ZelvorReports/Unicode.hpp"

#include <memory>
#include <new>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace zelvor {

ClipDateFormat::ClipDateFormat(std::string localeId, std::string timeZoneId)
    : localeId_(std::move(localeId)), timeZoneId_(std::move(timeZoneId)) {}

ClipDateFormat ClipDateFormat::current() {
    const ReportDateFormat reports = ReportDateFormat::current();
    return ClipDateFormat(reports.localeId(), reports.timeZoneId());
}

std::string ClipDateFormat::format(std::chrono::system_clock::time_point date) const {
    std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::createCanonical(localeId_.c_str())));
    if (!formatter) throw std::bad_alloc();
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(toUnicode(timeZoneId_)));
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch());
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(milliseconds.count()), text);
    return toUtf8(text);
}

} // namespace zelvor
