#pragma once
#include <chrono>
#include <string>

namespace zelvor {

// How report labels write dates: the medium date and medium time styles of a
// locale, in a time zone. Tests pass a fixed locale and zone.
class ReportDateFormat {
public:
    // The time without seconds is for places other than report labels.
    enum class TimeStyle { medium, shortTime };

    ReportDateFormat(std::string localeId, std::string timeZoneId, TimeStyle timeStyle = TimeStyle::medium);

    // The user's locale (LC_ALL, else LC_TIME, else LANG) and the system time zone.
    static ReportDateFormat current();

    std::string format(std::chrono::system_clock::time_point date) const;

    const std::string& localeId() const { return localeId_; }
    const std::string& timeZoneId() const { return timeZoneId_; }

private:
    std::string localeId_;
    std::string timeZoneId_;
    TimeStyle timeStyle_;
};

} // namespace zelvor
