/*
 * Turns millisecond counts into the UTC Date and Time messages of a block. Both optional wrappers
 * go through transform_instant, which breaks the count down once and fills whichever messages it
 * was given. Infinity counts are mapped before any arithmetic. The year range is checked only when
 * a date is filled, so a time is produced even for a year no block can hold.
 */
#include "calendar.h"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace okt::duvovezar::rud::jdbc {

namespace {

constexpr std::int64_t ms_per_day = 86'400'000;

struct BrokenDown {
    std::int64_t year;
    unsigned month, day;
    unsigned hour, minute, second, millisecond;
};

// Days since 1970-01-01 to a date of the proleptic Gregorian calendar, by
// 400-year eras. 64-bit arithmetic that cannot overflow for any day count a
// 64-bit count of milliseconds gives (about 10^11 days either way).
BrokenDown civil_from_days(std::int64_t days) {
    // Counting from 1 March puts a leap day at the end of its year. Day 0 gives 719468: era 4, day
    // 135080 of it, year 369, day 306, hence 1 January 1970.
    const std::int64_t shifted = days + 719'468;  // from 0000-03-01
    // Division truncates toward zero, so a negative count is lowered first to get the floor: -1
    // gives era -1 and day_of_era 146096.
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146'096) / 146'097;
    const auto day_of_era = static_cast<unsigned>(shifted - era * 146'097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned month_from_march = (5 * day_of_year + 2) / 153;
    BrokenDown result{};
    result.day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    result.month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    // January and February close the March-based year and so belong to the next calendar year: 369
    // + 1600 + 1 = 1970.
    result.year = static_cast<std::int64_t>(year_of_era) + era * 400 + (result.month <= 2 ? 1 : 0);
    return result;
}

BrokenDown break_down(std::chrono::milliseconds value) {
    if (value == positive_infinity) {
        return {latest_block_year, 12, 31, 23, 59, 59, 999};
    }
    if (value == negative_infinity) {
        return {earliest_block_year, 1, 1, 0, 0, 0, 0};
    }
    // Day and time of day rounded down, so the time of day is never negative.
    std::int64_t days = value.count() / ms_per_day;
    std::int64_t in_day = value.count() % ms_per_day;
    // A value of -1 leaves day 0 and remainder -1, which become day -1 and 86399999, that is
    // 1969-12-31 23:59:59.999.
    if (in_day < 0) {
        in_day += ms_per_day;
        --days;
    }
    BrokenDown result = civil_from_days(days);
    result.hour = static_cast<unsigned>(in_day / 3'600'000);
    result.minute = static_cast<unsigned>(in_day / 60'000 % 60);
    result.second = static_cast<unsigned>(in_day / 1000 % 60);
    result.millisecond = static_cast<unsigned>(in_day % 1000);
    return result;
}

// ISO 8601 with the sign and width it takes for years of five digits and more.
std::string date_text(const BrokenDown& parts) {
    if (parts.year >= 0 && parts.year <= 9999) {
        return fmt::format("{:04}-{:02}-{:02}", parts.year, parts.month, parts.day);
    }
    // The width of five counts the sign: -44 becomes -0044 and 40000 becomes +40000.
    return fmt::format("{:+05}-{:02}-{:02}", parts.year, parts.month, parts.day);
}

void fill_date(const BrokenDown& parts, proto::Date& date) {
    // Checked before any field is set, so a refused date leaves the message as it was; the check
    // also keeps the cast to 32 bits lossless.
    if (parts.year < earliest_block_year || parts.year > latest_block_year) {
        throw UnfitValue(date_text(parts));
    }
    date.set_year(static_cast<std::int32_t>(parts.year));
    date.set_month(parts.month);
    date.set_day(parts.day);
}

void fill_time(const BrokenDown& parts, proto::Time& time) {
    time.set_hour(parts.hour);
    time.set_minute(parts.minute);
    time.set_second(parts.second);
    time.set_millisecond(parts.millisecond);
}

}  // namespace

// The base class is initialised first, so the message is formatted from the value before it is
// moved into the member.
UnfitValue::UnfitValue(std::string value, std::optional<int> column)
    : std::out_of_range(fmt::format("date outside the years a block holds ({} to {}) [value '{}']", earliest_block_year,
                                    latest_block_year, value)),
      m_value(std::move(value)),
      m_column(column) {}

std::optional<proto::Date> transform_date(std::optional<std::chrono::milliseconds> value) {
    if (!value) {
        return std::nullopt;
    }
    proto::Date date;
    transform_instant(*value, &date, nullptr);
    return date;
}

std::optional<proto::Time> transform_time(std::optional<std::chrono::milliseconds> value) {
    if (!value) {
        return std::nullopt;
    }
    proto::Time time;
    transform_instant(*value, nullptr, &time);
    return time;
}

void transform_instant(std::chrono::milliseconds value, proto::Date* date, proto::Time* time) {
    // One breakdown serves both halves of the same instant.
    const BrokenDown parts = break_down(value);
    if (date != nullptr) {
        fill_date(parts, *date);
    }
    if (time != nullptr) {
        fill_time(parts, *time);
    }
}

}  // namespace okt::duvovezar::rud::jdbc
