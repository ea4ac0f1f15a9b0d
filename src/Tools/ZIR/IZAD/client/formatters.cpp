#include "client/formatters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <utility>
#include <variant>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "basic_utils/system_error.h"
#include "client/utf8.h"

namespace okt::duvovezar::rud::jdbc::client {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Zero-width: combining marks, zero-width spaces and joiners, variation
// selectors.
constexpr std::array zero_width{
    Range{0x0300, 0x036F}, Range{0x0483, 0x0489}, Range{0x0591, 0x05BD}, Range{0x0610, 0x061A},
    Range{0x064B, 0x065F}, Range{0x1AB0, 0x1AFF}, Range{0x1DC0, 0x1DFF}, Range{0x200B, 0x200F},
    Range{0x2060, 0x2064}, Range{0x20D0, 0x20FF}, Range{0xFE00, 0xFE0F}, Range{0xFE20, 0xFE2F},
    Range{0xE0100, 0xE01EF},
};

// Two columns: East Asian wide and full-width characters and the emoji that
// terminals draw in emoji presentation.
constexpr std::array double_width{
    Range{0x1100, 0x115F},   Range{0x231A, 0x231B},   Range{0x2329, 0x232A},   Range{0x23E9, 0x23EC},
    Range{0x23F0, 0x23F0},   Range{0x23F3, 0x23F3},   Range{0x25FD, 0x25FE},   Range{0x2614, 0x2615},
    Range{0x2648, 0x2653},   Range{0x267F, 0x267F},   Range{0x2693, 0x2693},   Range{0x26A1, 0x26A1},
    Range{0x26AA, 0x26AB},   Range{0x26BD, 0x26BE},   Range{0x26C4, 0x26C5},   Range{0x26CE, 0x26CE},
    Range{0x26D4, 0x26D4},   Range{0x26EA, 0x26EA},   Range{0x26F2, 0x26F3},   Range{0x26F5, 0x26F5},
    Range{0x26FA, 0x26FA},   Range{0x26FD, 0x26FD},   Range{0x2705, 0x2705},   Range{0x270A, 0x270B},
    Range{0x2728, 0x2728},   Range{0x274C, 0x274C},   Range{0x274E, 0x274E},   Range{0x2753, 0x2755},
    Range{0x2757, 0x2757},   Range{0x2795, 0x2797},   Range{0x27B0, 0x27B0},   Range{0x27BF, 0x27BF},
    Range{0x2B1B, 0x2B1C},   Range{0x2B50, 0x2B50},   Range{0x2B55, 0x2B55},   Range{0x2E80, 0x303E},
    Range{0x3041, 0x33FF},   Range{0x3400, 0x4DBF},   Range{0x4E00, 0x9FFF},   Range{0xA000, 0xA4CF},
    Range{0xA960, 0xA97F},   Range{0xAC00, 0xD7A3},   Range{0xF900, 0xFAFF},   Range{0xFE10, 0xFE19},
    Range{0xFE30, 0xFE6F},   Range{0xFF00, 0xFF60},   Range{0xFFE0, 0xFFE6},   Range{0x1F004, 0x1F004},
    Range{0x1F0CF, 0x1F0CF}, Range{0x1F18E, 0x1F18E}, Range{0x1F191, 0x1F19A}, Range{0x1F200, 0x1F2FF},
    Range{0x1F300, 0x1F64F}, Range{0x1F680, 0x1F6FF}, Range{0x1F7E0, 0x1F7EB}, Range{0x1F90C, 0x1F9FF},
    Range{0x1FA70, 0x1FAFF}, Range{0x20000, 0x2FFFD}, Range{0x30000, 0x3FFFD},
};

template <std::size_t N>
bool in_ranges(const std::array<Range, N>& ranges, char32_t code_point) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const Range& r) { return code_point >= r.first && code_point <= r.last; });
}

std::size_t code_point_width(char32_t code_point) {
    if (in_ranges(zero_width, code_point)) return 0;
    if (in_ranges(double_width, code_point)) return 2;
    return 1;
}

bool is_numeric(proto::OlapDataType type) {
    switch (type) {
    case proto::OKT_TYPE_UINT8:
    case proto::OKT_TYPE_UINT16:
    case proto::OKT_TYPE_UINT32:
    case proto::OKT_TYPE_UINT64:
    case proto::OKT_TYPE_DOUBLE: return true;
    default: return false;
    }
}

// --- values written by pointer into room the caller has made -----------------
//
// Every writer takes the first free byte and returns the byte after what it
// wrote; the caller has made room for the bound of the value first (see
// TextSink), so a row is bounds-checked once instead of at every byte.

// The most bytes each kind of value takes: a signed 64-bit number; the
// shortest form of a double (at most 24 characters, "-2.2250738585072014e-308");
// a date, a time and a time stamp whose fields are any 32-bit numbers.
constexpr std::size_t integer_bound = 20;
constexpr std::size_t double_bound = 32;
constexpr std::size_t date_bound = 33;      // -2147483648-4294967295-4294967295
constexpr std::size_t time_bound = 43;      // four ten-digit fields and three separators
constexpr std::size_t datetime_bound = 77;  // a date, 'T', a time

char* put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// "00" to "99": numbers are written two digits at a time.
constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

char* put_two(char* at, std::uint64_t value) {
    std::memcpy(at, &digit_pairs[2 * value], 2);
    return at + 2;
}

constexpr std::array<std::uint64_t, 20> powers_of_ten = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

// The number of decimal digits, from the bit length and one comparison, so
// that the digits can be written from the last one straight into place.
// 1233 / 4096 is just below log10(2): the guess is the count or one less.
unsigned digit_count(std::uint64_t value) {
    const std::uint64_t nonzero = value | 1;  // 0 has a digit too
    const auto bits = static_cast<unsigned>(std::bit_width(nonzero));
    const unsigned guess = (bits * 1233) >> 12;
    return guess + (nonzero >= powers_of_ten[guess] ? 1 : 0);
}

constexpr std::uint64_t ten_to_the_8 = 100'000'000;

// The two digits of a number below 100 as the bytes of a 16-bit word.
[[gnu::always_inline]] inline std::uint64_t pair_bytes(std::uint64_t value) {
    std::uint16_t bytes = 0;
    std::memcpy(&bytes, &digit_pairs[2 * value], sizeof bytes);
    return bytes;
}

// Eight digits of a number below 10^8, leading zeros included, as the bytes
// of a 64-bit word in memory order: two halves of four digits that do not
// wait for each other, assembled in a register rather than in memory (a
// word read back from bytes just stored would stall).
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint64_t value) {
    const std::uint64_t high = value / 10000;
    const std::uint64_t low = value % 10000;
    const std::array<std::uint64_t, 4> pairs{pair_bytes(high / 100), pair_bytes(high % 100), pair_bytes(low / 100),
                                             pair_bytes(low % 100)};
    if constexpr (std::endian::native == std::endian::little) {
        return pairs[0] | pairs[1] << 16 | pairs[2] << 32 | pairs[3] << 48;
    } else {
        return pairs[0] << 48 | pairs[1] << 32 | pairs[2] << 16 | pairs[3];
    }
}

void put_eight(char* at, std::uint64_t value) {
    const std::uint64_t digits = eight_digits(value);
    std::memcpy(at, &digits, sizeof digits);
}

// The last `count` (1 to 8) of the eight digits, written as eight bytes at
// once: the bytes after them are scratch that later digits or the next
// value overwrite, inside the room of the value's bound.
void put_leading(char* at, std::uint64_t value, std::size_t count) {
    const auto dropped = static_cast<unsigned>(8 * (8 - count));
    std::uint64_t digits = eight_digits(value);
    if constexpr (std::endian::native == std::endian::little) {
        digits >>= dropped;
    } else {
        digits <<= dropped;
    }
    std::memcpy(at, &digits, sizeof digits);
}

// Writes up to eight bytes from `at` even for a shorter number: callers
// make room for at least that (every bound does).
[[gnu::always_inline]] inline char* put_unsigned(char* at, std::uint64_t value) {
    const std::size_t count = digit_count(value);
    if (count <= 8) {
        put_leading(at, value, count);
    } else if (count <= 16) {
        put_leading(at, value / ten_to_the_8, count - 8);
        put_eight(at + count - 8, value % ten_to_the_8);
    } else {
        const std::uint64_t low = value % ten_to_the_8;
        const std::uint64_t rest = value / ten_to_the_8;
        put_leading(at, rest / ten_to_the_8, count - 16);
        put_eight(at + count - 16, rest % ten_to_the_8);
        put_eight(at + count - 8, low);
    }
    return at + count;
}

[[gnu::always_inline]] inline char* put_integer(char* at, std::int64_t value) {
    if (value >= 0) return put_unsigned(at, static_cast<std::uint64_t>(value));
    *at++ = '-';
    // The magnitude taken without overflow, the lowest value included.
    return put_unsigned(at, ~static_cast<std::uint64_t>(value) + 1);
}

// At least `width` digits, zero-padded on the left.
char* put_padded(char* at, std::uint64_t value, std::size_t width) {
    if (width == 2 && value < 100) return put_two(at, value);
    if (width == 3 && value < 1000) {
        *at++ = static_cast<char>('0' + value / 100);
        return put_two(at, value % 100);
    }
    if (width == 4 && value < 10000) return put_two(put_two(at, value / 100), value % 100);
    const std::size_t count = digit_count(value);
    if (count < width) at = std::fill_n(at, width - count, '0');
    return put_unsigned(at, value);
}

char* put_year(char* at, std::int32_t year) {
    if (year < 0) {
        *at++ = '-';
        return put_padded(at, static_cast<std::uint64_t>(-static_cast<std::int64_t>(year)), 4);
    }
    if (year > 9999) {
        *at++ = '+';
        return put_padded(at, static_cast<std::uint64_t>(year), 0);
    }
    return put_padded(at, static_cast<std::uint64_t>(year), 4);
}

char* put_date(char* at, const CalendarDate& date) {
    at = put_year(at, date.year);
    *at++ = '-';
    at = put_padded(at, date.month, 2);
    *at++ = '-';
    return put_padded(at, date.day, 2);
}

char* put_time(char* at, const ClockTime& time) {
    at = put_padded(at, time.hour, 2);
    *at++ = ':';
    at = put_padded(at, time.minute, 2);
    *at++ = ':';
    at = put_padded(at, time.second, 2);
    *at++ = '.';
    return put_padded(at, time.millisecond, 3);
}

char* put_datetime(char* at, const DateTime& value) {
    at = put_date(at, value.date);
    *at++ = 'T';
    return put_time(at, value.time);
}

char* put_double(char* at, double value) {
    if (std::isnan(value)) return put(at, "NaN");
    if (std::isinf(value)) return put(at, value > 0 ? "Infinity" : "-Infinity");
    return fmt::format_to(at, FMT_COMPILE("{}"), value);
}

constexpr std::array<bool, 256> byte_table(std::string_view bytes, bool controls_and_high) {
    std::array<bool, 256> table{};
    for (const char c : bytes) table[static_cast<unsigned char>(c)] = true;
    if (controls_and_high) {
        for (std::size_t b = 0; b < 0x20; ++b) table[b] = true;
        for (std::size_t b = 0x80; b < 0x100; ++b) table[b] = true;
    }
    return table;
}

// Bytes that make a CSV field need quotes.
constexpr std::array<bool, 256> csv_special = byte_table(",\"\r\n", false);
// Bytes a JSON string cannot carry as they are: quote, backslash, control
// characters, and the bytes of multi-byte sequences, which must be checked.
constexpr std::array<bool, 256> json_special = byte_table("\"\\", true);

bool has_any(std::string_view text, const std::array<bool, 256>& table) {
    return std::any_of(text.begin(), text.end(), [&](char c) { return table[static_cast<unsigned char>(c)]; });
}

// A field doubles at most: every byte a quote, and the two around it.
constexpr std::size_t csv_growth = 2;
// A JSON string grows at most sixfold: a control byte becomes \u00XX, and an
// invalid byte the three bytes of U+FFFD.
constexpr std::size_t json_growth = 6;

std::size_t csv_field_bound(std::string_view text) { return 2 + csv_growth * text.size(); }
std::size_t json_string_bound(std::string_view text) { return 2 + json_growth * text.size(); }

char* put_csv_field(char* at, std::string_view text) {
    if (!text.empty() && !has_any(text, csv_special)) return put(at, text);
    *at++ = '"';
    for (const char c : text) {
        if (c == '"') *at++ = '"';
        *at++ = c;
    }
    *at++ = '"';
    return at;
}

constexpr std::array<char, 16> hex_digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

char* put_json_escape(char* at, char32_t c) {
    switch (c) {
    case '"': return put(at, "\\\"");
    case '\\': return put(at, "\\\\");
    case '\b': return put(at, "\\b");
    case '\f': return put(at, "\\f");
    case '\n': return put(at, "\\n");
    case '\r': return put(at, "\\r");
    case '\t': return put(at, "\\t");
    default:
        // Only control characters get here: \u00XX.
        at = put(at, "\\u00");
        *at++ = hex_digits[(c >> 4) & 0xF];
        *at++ = hex_digits[c & 0xF];
        return at;
    }
}

char* put_json_string(char* at, std::string_view text) {
    *at++ = '"';
    if (!has_any(text, json_special)) {
        at = put(at, text);
        *at++ = '"';
        return at;
    }
    while (!text.empty()) {
        const auto decoded = decode_utf8(text);
        if (!decoded) {
            at = put(at, "\xEF\xBF\xBD");
            text.remove_prefix(1);
            continue;
        }
        const char32_t c = decoded->code_point;
        if (c < 0x20 || c == '"' || c == '\\') {
            at = put_json_escape(at, c);
        } else {
            at = put(at, text.substr(0, decoded->length));
        }
        text.remove_prefix(decoded->length);
    }
    *at++ = '"';
    return at;
}

// Writes into the caller's string by pointer: room is made once for a
// bound, the writers fill it, and the string is cut to what was written when
// the sink ends. The string grows by large steps, so that it is rarely
// reallocated and the bytes it zeroes on growth stay a small part of those
// written.
class TextSink {
public:
    explicit TextSink(std::string& out) : m_out(out), m_used(out.size()) {}
    ~TextSink() { m_out.resize(m_used); }
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    // The first free byte, with at least `bound` bytes of room after it.
    [[nodiscard]] char* room(std::size_t bound) {
        if (m_out.size() - m_used < bound) grow(bound);
        return m_out.data() + m_used;
    }
    // What was written up to `end`, a pointer into the last room made.
    void commit(const char* end) noexcept { m_used = static_cast<std::size_t>(end - m_out.data()); }

private:
    static constexpr std::size_t min_step = std::size_t{64} << 10;

    void grow(std::size_t bound) { m_out.resize(m_used + std::max({bound, min_step, m_out.size() / 2})); }

    std::string& m_out;
    std::size_t m_used;
};

// One value appended to a string, through its pointer writer.
template <typename Put>
void append_bounded(std::string& out, std::size_t bound, Put put_value) {
    TextSink sink(out);
    sink.commit(put_value(sink.room(bound)));
}

void append_csv_field(std::string& out, std::string_view text) {
    append_bounded(out, csv_field_bound(text), [&](char* at) { return put_csv_field(at, text); });
}

void append_json_string(std::string& out, std::string_view text) {
    append_bounded(out, json_string_bound(text), [&](char* at) { return put_json_string(at, text); });
}

// The text of a present value, as a table shows it before escaping.
std::string plain_text(const Cell& cell) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            std::string text;
            const auto append = [&](std::size_t bound, auto put_value) {
                append_bounded(text, bound, [&](char* at) { return put_value(at, value); });
            };
            if constexpr (std::is_same_v<T, std::int64_t>) {
                append(integer_bound, put_integer);
            } else if constexpr (std::is_same_v<T, double>) {
                append(double_bound, put_double);
            } else if constexpr (std::is_same_v<T, std::string_view>) {
                text = value;
            } else if constexpr (std::is_same_v<T, CalendarDate>) {
                append(date_bound, put_date);
            } else if constexpr (std::is_same_v<T, ClockTime>) {
                append(time_bound, put_time);
            } else if constexpr (std::is_same_v<T, DateTime>) {
                append(datetime_bound, put_datetime);
            }
            return text;
        },
        cell);
}

// --- a block's cells, written row by row ------------------------------------------

// The signed value of an integer cell (see Cell).
std::int64_t integer_of(const PlannedColumn& planned, std::size_t row) {
    const std::uint64_t stored = planned.column->integers[row];
    return planned.kind == CellKind::int32 ? std::int64_t{static_cast<std::int32_t>(stored)}
                                           : static_cast<std::int64_t>(stored);
}

// A present value that is not a string, as every format writes it (JSON
// quotes the temporal kinds and the non-finite doubles).
[[gnu::always_inline]] inline char* put_plain(char* at, const PlannedColumn& planned, std::size_t row) {
    const DecodedColumn& column = *planned.column;
    switch (planned.kind) {
    case CellKind::int32:
    case CellKind::int64: return put_integer(at, integer_of(planned, row));
    case CellKind::real: return put_double(at, column.doubles[row]);
    case CellKind::date: return put_date(at, column.dates[row]);
    case CellKind::time: return put_time(at, column.times[row]);
    case CellKind::datetime: return put_datetime(at, column.datetimes[row]);
    case CellKind::text: break;
    }
    throw std::logic_error("a string cell written as a plain value");
}

[[gnu::always_inline]] inline char* put_csv_cell(char* at, const PlannedColumn& planned, std::size_t row) {
    const DecodedColumn& column = *planned.column;
    if (column.present[row] == 0) return at;
    if (planned.kind == CellKind::text) return put_csv_field(at, column.strings[row]);
    return put_plain(at, planned, row);
}

// The texts drivers give for true and false ("t", "true", "1"; "f",
// "false", "0"); others are no truth value. Told apart by length first:
// this runs for every cell of a boolean column.
std::optional<bool> truth_of_text(std::string_view text) {
    switch (text.size()) {
    case 1:
        if (text[0] == 't' || text[0] == '1') return true;
        if (text[0] == 'f' || text[0] == '0') return false;
        break;
    case 4:
        if (text == "true") return true;
        break;
    case 5:
        if (text == "false") return false;
        break;
    default: break;
    }
    return std::nullopt;
}

std::optional<bool> truth_of_number(std::int64_t number) {
    if (number == 0 || number == 1) return number == 1;
    return std::nullopt;
}

char* put_truth(char* at, bool truth) { return put(at, truth ? "true" : "false"); }

char* put_quoted_plain(char* at, const PlannedColumn& planned, std::size_t row) {
    *at++ = '"';
    at = put_plain(at, planned, row);
    *at++ = '"';
    return at;
}

// A boolean column's cells become true and false where they are one of the
// texts or numbers drivers give for them; anything else is written as it is,
// so that no value is lost.
char* put_json_cell(char* at, const PlannedColumn& planned, std::size_t row) {
    const DecodedColumn& column = *planned.column;
    if (column.present[row] == 0) return put(at, "null");
    switch (planned.kind) {
    case CellKind::text:
        if (planned.boolean) {
            if (const auto truth = truth_of_text(column.strings[row])) return put_truth(at, *truth);
        }
        return put_json_string(at, column.strings[row]);
    case CellKind::int32:
    case CellKind::int64:
        if (planned.boolean) {
            if (const auto truth = truth_of_number(integer_of(planned, row))) return put_truth(at, *truth);
        }
        break;
    case CellKind::real:
        if (!std::isfinite(column.doubles[row])) return put_quoted_plain(at, planned, row);
        break;
    case CellKind::date:
    case CellKind::time:
    case CellKind::datetime: return put_quoted_plain(at, planned, row);
    }
    return put_plain(at, planned, row);
}

CellKind cell_kind(const DecodedColumn& column) {
    switch (column.member) {
    case proto::DataColumn::kUint8:
    case proto::DataColumn::kUint16:
    case proto::DataColumn::kUint32: return CellKind::int32;
    case proto::DataColumn::kUint64: return CellKind::int64;
    case proto::DataColumn::kDouble: return CellKind::real;
    case proto::DataColumn::kString: return CellKind::text;
    case proto::DataColumn::kDate: return CellKind::date;
    case proto::DataColumn::kTime: return CellKind::time;
    case proto::DataColumn::kDatetime: return CellKind::datetime;
    case proto::DataColumn::COLUMNDATA_NOT_SET: break;
    }
    throw std::logic_error("block column without data");
}

// The most bytes a cell of the kind takes in any format, quotes included,
// leaving out what grows with a string's length ("null" is the longest
// string-independent text of a string cell).
std::size_t cell_bound(CellKind kind) {
    constexpr std::size_t quotes = 2;
    switch (kind) {
    case CellKind::int32:
    case CellKind::int64: return integer_bound;
    case CellKind::real: return double_bound + quotes;
    case CellKind::text: return 4;
    case CellKind::date: return date_bound + quotes;
    case CellKind::time: return time_bound + quotes;
    case CellKind::datetime: return datetime_bound + quotes;
    }
    return 0;
}

// JSON objects should not repeat a key; a repeated column name gets "_2",
// "_3", ... appended, skipping names that are taken.
std::vector<std::string> unique_json_keys(const std::vector<ColumnHeader>& columns) {
    std::set<std::string> taken;
    for (const ColumnHeader& column : columns) taken.insert(column.name);
    std::set<std::string> used;
    std::vector<std::string> keys;
    keys.reserve(columns.size());
    for (const ColumnHeader& column : columns) {
        std::string key = column.name;
        for (int n = 2; used.contains(key); ++n) {
            key = fmt::format("{}_{}", column.name, n);
            if (taken.contains(key)) key = column.name;  // try the next suffix
        }
        used.insert(key);
        // Written before each value as they are: the separator, the key, the colon.
        // Appended, not prepended: g++ 12 at -O3 warns falsely (-Wrestrict) on "," + std::string&&.
        keys.push_back(std::string(keys.empty() ? "" : ",").append(json_string(key)).append(":"));
    }
    return keys;
}

[[noreturn]] void throw_write_failure() {
    throw std::runtime_error(fmt::format("failed to write the result [{}]", basic_utils::errno_text(errno)));
}

}  // namespace

OutputFormat parse_output_format(std::string_view name) {
    if (name == "table") return OutputFormat::table;
    if (name == "csv") return OutputFormat::csv;
    if (name == "jsonl" || name == "json") return OutputFormat::jsonl;
    throw std::invalid_argument(fmt::format("unknown output format [got '{}', expected table, csv or jsonl]", name));
}

bool is_boolean_column(const proto::ColumnInfo& column) {
    constexpr std::int32_t jdbc_bit = -7;
    constexpr std::int32_t jdbc_boolean = 16;
    return column.type() == jdbc_boolean || (column.type() == jdbc_bit && column.precision() <= 1);
}

std::vector<ColumnHeader> column_headers(const proto::ColumnsInfoResponse& columns) {
    std::vector<ColumnHeader> headers;
    headers.reserve(static_cast<std::size_t>(columns.columns_size()));
    for (const proto::ColumnInfo& column : columns.columns()) {
        headers.push_back({column.name(), column.olap_type(), is_boolean_column(column)});
    }
    return headers;
}

std::string format_date(const CalendarDate& date) { return plain_text(date); }

std::string format_time(const ClockTime& time) { return plain_text(time); }

std::string format_datetime(const DateTime& value) { return plain_text(value); }

std::string format_double(double value) { return plain_text(value); }

std::string csv_field(std::string_view text) {
    std::string out;
    append_csv_field(out, text);
    return out;
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
        const auto decoded = decode_utf8(text);
        // An invalid byte is shown by the terminal as one replacement glyph.
        width += decoded ? code_point_width(decoded->code_point) : 1;
        text.remove_prefix(decoded ? decoded->length : 1);
    }
    return width;
}

std::string escape_for_table(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

BlockFormatter::BlockFormatter(OutputFormat format, std::vector<ColumnHeader> columns, bool header)
    : m_format(format), m_columns(std::move(columns)), m_header(header) {
    if (m_format == OutputFormat::jsonl) m_json_keys = unique_json_keys(m_columns);
}

void BlockFormatter::format(const DecodedBlock& block, std::string& out) {
    if (block.columns() != m_columns.size()) {
        throw std::logic_error(fmt::format("block does not fit the printed columns [block {}, columns {}]",
                                           block.columns(), m_columns.size()));
    }
    switch (m_format) {
    case OutputFormat::table: collect_table(block); break;
    case OutputFormat::csv: format_csv(block, out); break;
    case OutputFormat::jsonl: format_jsonl(block, out); break;
    }
    m_rows += block.rows();
}

void BlockFormatter::finish(std::string& out) {
    if (m_format == OutputFormat::csv) write_csv_header(out);
    if (m_format == OutputFormat::table) write_table(out);
}

void BlockFormatter::write_csv_header(std::string& out) {
    if (!m_header || m_header_written) return;
    m_header_written = true;
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        if (c > 0) out.push_back(',');
        append_csv_field(out, m_columns[c].name);
    }
    out += "\r\n";
}

void BlockFormatter::format_csv(const DecodedBlock& block, std::string& out) {
    write_csv_header(out);
    plan(block, 0);
    write_rows(block, csv_growth, out, [&](char* at, std::size_t row) {
        for (std::size_t c = 0; c < m_plan.size(); ++c) {
            if (c > 0) *at++ = ',';
            at = put_csv_cell(at, m_plan[c], row);
        }
        return put(at, "\r\n");
    });
}

void BlockFormatter::format_jsonl(const DecodedBlock& block, std::string& out) {
    std::size_t keys = 0;
    for (const std::string& key : m_json_keys) keys += key.size();
    plan(block, keys);
    write_rows(block, json_growth, out, [&](char* at, std::size_t row) {
        *at++ = '{';
        for (std::size_t c = 0; c < m_plan.size(); ++c) {
            at = put(at, m_json_keys[c]);
            at = put_json_cell(at, m_plan[c], row);
        }
        return put(at, "}\n");
    });
}

void BlockFormatter::plan(const DecodedBlock& block, std::size_t fixed_text) {
    // A separator or the braces, and the end of the line, per row.
    constexpr std::size_t row_frame = 3;
    m_plan.clear();
    m_text_columns.clear();
    m_row_bound = fixed_text + row_frame;
    for (std::size_t c = 0; c < block.columns(); ++c) {
        const DecodedColumn& column = block.column(c);
        const CellKind kind = cell_kind(column);
        m_plan.push_back({&column, kind, m_columns[c].boolean});
        if (kind == CellKind::text) m_text_columns.push_back(&column);
        m_row_bound += cell_bound(kind) + 1;
    }
}

template <typename PutRow>
void BlockFormatter::write_rows(const DecodedBlock& block, std::size_t growth, std::string& out, PutRow put_row) {
    TextSink sink(out);
    for (std::size_t row = 0; row < block.rows(); ++row) {
        std::size_t bound = m_row_bound;
        for (const DecodedColumn* column : m_text_columns) bound += growth * column->strings[row].size();
        sink.commit(put_row(sink.room(bound), row));
    }
}

void BlockFormatter::collect_table(const DecodedBlock& block) {
    for (std::size_t r = 0; r < block.rows(); ++r) {
        std::vector<std::string> row;
        row.reserve(block.columns());
        for (std::size_t c = 0; c < block.columns(); ++c) {
            const Cell cell = block.cell(c, r);
            row.push_back(std::holds_alternative<Null>(cell) ? std::string("NULL") : escape_for_table(plain_text(cell)));
        }
        m_table.push_back(std::move(row));
    }
}

void BlockFormatter::write_table(std::string& out) const {
    std::vector<std::string> names;
    std::vector<std::size_t> widths;
    for (const ColumnHeader& column : m_columns) {
        names.push_back(escape_for_table(column.name));
        widths.push_back(m_header ? display_width(names.back()) : 0);
    }
    for (const auto& row : m_table) {
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], display_width(row[c]));
    }
    const auto write_row = [&](const std::vector<std::string>& cells, bool header_row) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            out += c == 0 ? " " : " | ";
            const std::size_t fill = widths[c] - display_width(cells[c]);
            const bool right = !header_row && is_numeric(m_columns[c].type);
            if (right) out.append(fill, ' ');
            out += cells[c];
            // The last column is not padded on the right: no trailing blanks.
            if (!right && c + 1 < cells.size()) out.append(fill, ' ');
        }
        out.push_back('\n');
    };
    if (m_header && !m_columns.empty()) {
        write_row(names, true);
        for (std::size_t c = 0; c < widths.size(); ++c) {
            if (c > 0) out.push_back('+');
            out.append(widths[c] + 2, '-');
        }
        out.push_back('\n');
    }
    for (const auto& row : m_table) write_row(row, false);
    fmt::format_to(std::back_inserter(out), "({} {})\n", m_rows, m_rows == 1 ? "row" : "rows");
}

void write_output(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw_write_failure();
}

void flush_output(std::ostream& out) {
    out.flush();
    if (!out) throw_write_failure();
}

ResultPrinter::ResultPrinter(OutputFormat format, std::vector<ColumnHeader> columns, std::ostream& out, bool header)
    : m_formatter(format, std::move(columns), header), m_out(out) {}

void ResultPrinter::print(const DecodedBlock& block) {
    m_text.clear();
    m_formatter.format(block, m_text);
    write_output(m_out, m_text);
}

void ResultPrinter::finish() {
    m_text.clear();
    m_formatter.finish(m_text);
    write_output(m_out, m_text);
    flush_output(m_out);
}

}  // namespace okt::duvovezar::rud::jdbc::client
