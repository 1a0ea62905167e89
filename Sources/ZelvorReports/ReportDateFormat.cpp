/*
 * Formats time points as localized text through ICU. current() takes the locale from the
 * environment and the zone from the system; format() then builds a fresh ICU formatter from the
 * stored names on each call, so an object holds no ICU state of its own.
 */
#include "ZelvorReports/ReportDateFormat.hpp"

#include "ZelvorReports/Unicode.hpp"

#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace zelvor {

namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; the C locale is ICU's en_US_POSIX.
std::string icuLocaleFromPosix(std::string name) {
    // Without a "." or "@" the search gives npos and the whole name stays; "C.UTF-8" is cut to "C"
    // first, so it too becomes en_US_POSIX.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return "en_US_POSIX";
    return name;
}

std::string userLocaleName() {
    // A variable set to the empty string counts as unset and the next one is tried.
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"})
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
    return "C";
}

} // namespace

ReportDateFormat::ReportDateFormat(std::string localeId, std::string timeZoneId, TimeStyle timeStyle)
    : localeId_(std::move(localeId)), timeZoneId_(std::move(timeZoneId)), timeStyle_(timeStyle) {}

ReportDateFormat ReportDateFormat::current() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    if (zone) zone->getID(id);
    return ReportDateFormat(icuLocaleFromPosix(userLocaleName()), id.isEmpty() ? "UTC" : toUtf8(id));
}

std::string ReportDateFormat::format(std::chrono::system_clock::time_point date) const {
    std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, timeStyle_ == TimeStyle::medium ? icu::DateFormat::kMedium : icu::DateFormat::kShort,
        icu::Locale::createCanonical(localeId_.c_str())));
    if (!formatter) throw std::bad_alloc();
    // The formatter takes ownership of the zone. ICU gives GMT, not null, for an id it does not
    // know.
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(toUnicode(timeZoneId_)));
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch());
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(milliseconds.count()), text);
    return toUtf8(text);
}

} // namespace zelvor
