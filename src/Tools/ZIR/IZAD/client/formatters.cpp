#include "client/formatters.h"

#include <algorithm>
#include <array>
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

// --- values appended to a text buffer, the way every format writes them ---

void append_integer(std::string& out, std::int64_t value) {
    const fmt::format_int digits(value);
    out.append(digits.data(), digits.size());
}

// "00" to "99", for the fields of dates and times.
constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// At least `width` digits, zero-padded on the left.
void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
    if (width == 2 && value < 100) {
        out.append(&digit_pairs[2 * value], 2);
        return;
    }
    if (width == 3 && value < 1000) {
        const std::array<char, 3> digits{static_cast<char>('0' + value / 100), digit_pairs[2 * (value % 100)],
                                         digit_pairs[2 * (value % 100) + 1]};
        out.append(digits.data(), digits.size());
        return;
    }
    if (width == 4 && value < 10000) {
        const std::array<char, 4> digits{digit_pairs[2 * (value / 100)], digit_pairs[2 * (value / 100) + 1],
                                         digit_pairs[2 * (value % 100)], digit_pairs[2 * (value % 100) + 1]};
        out.append(digits.data(), digits.size());
        return;
    }
    const fmt::format_int digits(value);
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out.append(digits.data(), digits.size());
}

void append_year(std::string& out, std::int32_t year) {
    if (year < 0) {
        out.push_back('-');
        append_padded(out, static_cast<std::uint64_t>(-static_cast<std::int64_t>(year)), 4);
    } else if (year > 9999) {
        out.push_back('+');
        append_padded(out, static_cast<std::uint64_t>(year), 0);
    } else {
        append_padded(out, static_cast<std::uint64_t>(year), 4);
    }
}

void append_date(std::string& out, const CalendarDate& date) {
    append_year(out, date.year);
    out.push_back('-');
    append_padded(out, date.month, 2);
    out.push_back('-');
    append_padded(out, date.day, 2);
}

void append_time(std::string& out, const ClockTime& time) {
    append_padded(out, time.hour, 2);
    out.push_back(':');
    append_padded(out, time.minute, 2);
    out.push_back(':');
    append_padded(out, time.second, 2);
    out.push_back('.');
    append_padded(out, time.millisecond, 3);
}

void append_datetime(std::string& out, const DateTime& value) {
    append_date(out, value.date);
    out.push_back('T');
    append_time(out, value.time);
}

void append_double(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
    } else {
        // The shortest text that reads back to the same value is at most 24
        // characters ("-2.2250738585072014e-308").
        std::array<char, 32> text{};
        char* const end = fmt::format_to(text.data(), FMT_COMPILE("{}"), value);
        out.append(text.data(), static_cast<std::size_t>(end - text.data()));
    }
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

void append_csv_field(std::string& out, std::string_view text) {
    if (!text.empty() && !has_any(text, csv_special)) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (const char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void append_json_escape(std::string& out, char32_t c) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
    }
}

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    if (!has_any(text, json_special)) {
        out.append(text);
        out.push_back('"');
        return;
    }
    while (!text.empty()) {
        const auto decoded = decode_utf8(text);
        if (!decoded) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        const char32_t c = decoded->code_point;
        if (c < 0x20 || c == '"' || c == '\\') {
            append_json_escape(out, c);
        } else {
            out.append(text.substr(0, decoded->length));
        }
        text.remove_prefix(decoded->length);
    }
    out.push_back('"');
}

bool is_integer(const DecodedColumn& column) {
    switch (column.member) {
    case proto::DataColumn::kUint8:
    case proto::DataColumn::kUint16:
    case proto::DataColumn::kUint32:
    case proto::DataColumn::kUint64: return true;
    default: return false;
    }
}

// A present value that is not a string, as text (the same in every format;
// JSON quotes the temporal kinds and the non-finite doubles).
void append_plain(std::string& out, const DecodedColumn& column, std::size_t row) {
    switch (column.member) {
    case proto::DataColumn::kDouble: append_double(out, column.doubles[row]); return;
    case proto::DataColumn::kDate: append_date(out, column.dates[row]); return;
    case proto::DataColumn::kTime: append_time(out, column.times[row]); return;
    case proto::DataColumn::kDatetime: append_datetime(out, column.datetimes[row]); return;
    default: append_integer(out, column.integer(row)); return;
    }
}

void append_csv_cell(std::string& out, const DecodedColumn& column, std::size_t row) {
    if (column.present[row] == 0) return;
    if (column.member == proto::DataColumn::kString) {
        append_csv_field(out, column.strings[row]);
    } else {
        append_plain(out, column, row);
    }
}

void append_json_cell(std::string& out, const DecodedColumn& column, std::size_t row) {
    if (column.present[row] == 0) {
        out += "null";
        return;
    }
    switch (column.member) {
    case proto::DataColumn::kString: append_json_string(out, column.strings[row]); return;
    case proto::DataColumn::kDouble:
        if (!std::isfinite(column.doubles[row])) {
            out.push_back('"');
            append_double(out, column.doubles[row]);
            out.push_back('"');
            return;
        }
        break;
    case proto::DataColumn::kDate:
    case proto::DataColumn::kTime:
    case proto::DataColumn::kDatetime:
        out.push_back('"');
        append_plain(out, column, row);
        out.push_back('"');
        return;
    default: break;
    }
    append_plain(out, column, row);
}

// A boolean column's cell as JSON: the texts and numbers drivers give for
// true and false become true and false; anything else is written as it is,
// so that no value is lost.
void append_json_boolean(std::string& out, const DecodedColumn& column, std::size_t row) {
    if (column.present[row] != 0) {
        if (is_integer(column)) {
            const std::int64_t number = column.integer(row);
            if (number == 0 || number == 1) {
                out += number == 1 ? "true" : "false";
                return;
            }
        } else if (column.member == proto::DataColumn::kString) {
            static constexpr std::array<std::string_view, 3> truths{"t", "true", "1"};
            static constexpr std::array<std::string_view, 3> falsities{"f", "false", "0"};
            const std::string_view text = column.strings[row];
            if (std::find(truths.begin(), truths.end(), text) != truths.end()) {
                out += "true";
                return;
            }
            if (std::find(falsities.begin(), falsities.end(), text) != falsities.end()) {
                out += "false";
                return;
            }
        }
    }
    append_json_cell(out, column, row);
}

// The text of a present value, as a table shows it before escaping.
std::string plain_text(const Cell& cell) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            std::string text;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                append_integer(text, value);
            } else if constexpr (std::is_same_v<T, double>) {
                append_double(text, value);
            } else if constexpr (std::is_same_v<T, std::string_view>) {
                text = value;
            } else if constexpr (std::is_same_v<T, CalendarDate>) {
                append_date(text, value);
            } else if constexpr (std::is_same_v<T, ClockTime>) {
                append_time(text, value);
            } else if constexpr (std::is_same_v<T, DateTime>) {
                append_datetime(text, value);
            }
            return text;
        },
        cell);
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
        keys.push_back((keys.empty() ? "" : ",") + json_string(key) + ":");
    }
    return keys;
}

[[noreturn]] void throw_write_failure() {
    throw std::runtime_error(fmt::format("failed to write the result [{}]", basic_utils::errno_text(errno)));
}

template <typename Append>
std::string text_of(Append append) {
    std::string text;
    append(text);
    return text;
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

std::string format_date(const CalendarDate& date) {
    return text_of([&](std::string& out) { append_date(out, date); });
}

std::string format_time(const ClockTime& time) {
    return text_of([&](std::string& out) { append_time(out, time); });
}

std::string format_datetime(const DateTime& value) {
    return text_of([&](std::string& out) { append_datetime(out, value); });
}

std::string format_double(double value) {
    return text_of([&](std::string& out) { append_double(out, value); });
}

std::string csv_field(std::string_view text) {
    return text_of([&](std::string& out) { append_csv_field(out, text); });
}

std::string json_string(std::string_view text) {
    return text_of([&](std::string& out) { append_json_string(out, text); });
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
    const std::vector<const DecodedColumn*>& columns = columns_of(block);
    for (std::size_t r = 0; r < block.rows(); ++r) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) out.push_back(',');
            append_csv_cell(out, *columns[c], r);
        }
        out += "\r\n";
    }
}

void BlockFormatter::format_jsonl(const DecodedBlock& block, std::string& out) {
    const std::vector<const DecodedColumn*>& columns = columns_of(block);
    for (std::size_t r = 0; r < block.rows(); ++r) {
        out.push_back('{');
        for (std::size_t c = 0; c < columns.size(); ++c) {
            out += m_json_keys[c];
            if (m_columns[c].boolean) {
                append_json_boolean(out, *columns[c], r);
            } else {
                append_json_cell(out, *columns[c], r);
            }
        }
        out += "}\n";
    }
}

const std::vector<const DecodedColumn*>& BlockFormatter::columns_of(const DecodedBlock& block) {
    m_block_columns.clear();
    for (std::size_t c = 0; c < block.columns(); ++c) m_block_columns.push_back(&block.column(c));
    return m_block_columns;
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
