/*
 * Parses a date-time strictly from left to right into a system_clock time point. A small reader
 * hands out fixed counts of digits and single separators, and a failed step ends the parse with no
 * value. The checked fields become a day count and seconds, from which the written offset is
 * subtracted to reach UTC.
 */
#include "ZelvorHosted/Requests/InternetDate.hpp"

#include <cstdint>

namespace zelvor {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Moves on only when all count characters are digits, so a failed read leaves the position
    // where it was. The subtraction cannot wrap, because position_ never passes the end.
    std::optional<int> digits(std::size_t count) {
        if (text_.size() - position_ < count) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[position_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        position_ += count;
        return value;
    }
    bool take(char c) {
        if (position_ < text_.size() && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }
    bool atEnd() const { return position_ == text_.size(); }
    char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table and must be 1 to 12. The caller tests the month earlier in the same
// condition and relies on its short-circuit.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(int year, int month, int day) {
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969:
    // era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = static_cast<unsigned>((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1);
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

} // namespace

std::optional<std::chrono::system_clock::time_point> parseInternetDate(std::string_view text) {
    Reader reader(text);
    const auto year = reader.digits(4);
    if (!year || !reader.take('-')) return std::nullopt;
    const auto month = reader.digits(2);
    if (!month || !reader.take('-')) return std::nullopt;
    const auto day = reader.digits(2);
    if (!day || !reader.take('T')) return std::nullopt;
    const auto hour = reader.digits(2);
    if (!hour || !reader.take(':')) return std::nullopt;
    const auto minute = reader.digits(2);
    if (!minute || !reader.take(':')) return std::nullopt;
    const auto second = reader.digits(2);
    if (!second) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
    // A second of 60 is refused, so a leap second does not parse.
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    std::int64_t nanoseconds = 0;
    if (reader.take('.')) {
        int count = 0;
        // The first digit counts tenths: ".25" gives 200,000,000 + 50,000,000 nanoseconds. After
        // nine digits the scale is 0, so further digits are accepted but add nothing.
        std::int64_t scale = 100'000'000;
        while (reader.peek() >= '0' && reader.peek() <= '9') {
            const int digit = *reader.digits(1);
            nanoseconds += digit * scale;
            scale /= 10;
            ++count;
        }
        if (count == 0) return std::nullopt;
    }

    int offsetMinutes = 0;
    if (!reader.take('Z')) {
        int sign = 0;
        if (reader.take('+')) sign = 1;
        else if (reader.take('-')) sign = -1;
        else return std::nullopt;
        const auto offsetHours = reader.digits(2);
        if (!offsetHours || !reader.take(':')) return std::nullopt;
        const auto offsetMinutesPart = reader.digits(2);
        if (!offsetMinutesPart || *offsetHours > 23 || *offsetMinutesPart > 59) return std::nullopt;
        offsetMinutes = sign * (*offsetHours * 60 + *offsetMinutesPart);
    }
    // Text left after the offset, even a space, makes the whole date invalid.
    if (!reader.atEnd()) return std::nullopt;

    // An offset ahead of UTC is positive and is taken off: 19:05 at +02:00 is 17:05 UTC.
    const std::int64_t seconds = daysFromCivil(*year, *month, *day) * 86'400 + *hour * 3'600 + *minute * 60 + *second -
                                 static_cast<std::int64_t>(offsetMinutes) * 60;
    const auto since = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
    // Cuts the nanoseconds to the clock's own tick, which may be coarser.
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

} // namespace zelvor
