#pragma once
// Instants (milliseconds since the epoch, as the connector reads dates and
// times) broken down into the Date and Time fields of a block, in UTC, by the
// proleptic Gregorian calendar.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "proto.h"

namespace okt::duvovezar::rud::jdbc {

// The years a block holds: Date carries a signed 16-bit year.
inline constexpr std::int64_t earliest_block_year = -32768;
inline constexpr std::int64_t latest_block_year = 32767;

// The connector's counts for PostgreSQL's infinity (and anything beyond what
// a 64-bit count of milliseconds holds). They are written as the latest and
// the earliest instant a block holds, 32767-12-31 23:59:59.999 and
// -32768-01-01 00:00:00.000, which sort after (before) every other value.
inline constexpr std::chrono::milliseconds positive_infinity{INT64_MAX};
inline constexpr std::chrono::milliseconds negative_infinity{INT64_MIN};

// A date a block cannot hold: its year lies outside the block's years. Never
// written as another date; the fetch fails naming the column and the value.
class UnfitValue : public std::out_of_range {
public:
    // `value`: the date as text (ISO 8601, a sign before years of five digits
    // and more); `column`: its 0-based position, once known.
    explicit UnfitValue(std::string value, std::optional<int> column = std::nullopt);
    [[nodiscard]] const std::string& value() const noexcept { return m_value; }
    [[nodiscard]] std::optional<int> column() const noexcept { return m_column; }

private:
    std::string m_value;
    std::optional<int> m_column;
};

// Break a count of milliseconds since the epoch down into UTC fields; an
// absent count (NULL) yields nothing. A date whose year a block cannot hold
// throws UnfitValue; a time of day never does.
std::optional<proto::Date> transform_date(std::optional<std::chrono::milliseconds> value);
std::optional<proto::Time> transform_time(std::optional<std::chrono::milliseconds> value);
// Fills whichever of `date` and `time` is given from one breakdown of the
// instant, in place. Throws UnfitValue for a date a block cannot hold.
void transform_instant(std::chrono::milliseconds value, proto::Date* date, proto::Time* time);

}  // namespace okt::duvovezar::rud::jdbc
