#include "client/formatters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace okt::duvovezar::rud::jdbc::client {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one UTF-8 sequence at the start of text; empty for an invalid one
// (bad lead byte, truncated, overlong, surrogate, beyond U+10FFFF).
std::optional<Decoded> decode_utf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{code_point, length};
}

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

std::string format_year(std::int32_t year) {
    if (year < 0) return fmt::format("-{:04}", -static_cast<std::int64_t>(year));
    if (year > 9999) return fmt::format("+{}", year);
    return fmt::format("{:04}", year);
}

// The text of a present value, as a table or CSV shows it.
std::string plain_text(const Cell& cell) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Null>) {
                return {};
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return fmt::format("{}", value);
            } else if constexpr (std::is_same_v<T, double>) {
                return format_double(value);
            } else if constexpr (std::is_same_v<T, std::string_view>) {
                return std::string(value);
            } else if constexpr (std::is_same_v<T, CalendarDate>) {
                return format_date(value);
            } else if constexpr (std::is_same_v<T, ClockTime>) {
                return format_time(value);
            } else {
                return format_datetime(value);
            }
        },
        cell);
}

std::string json_value(const Cell& cell) {
    if (std::holds_alternative<Null>(cell)) return "null";
    if (const auto* number = std::get_if<std::int64_t>(&cell)) return fmt::format("{}", *number);
    if (const auto* number = std::get_if<double>(&cell)) {
        return std::isfinite(*number) ? format_double(*number) : json_string(format_double(*number));
    }
    return json_string(plain_text(cell));
}

// A boolean column's cell as JSON: the texts and numbers drivers give for
// true and false become true and false; anything else is written as it is,
// so that no value is lost.
std::string json_boolean(const Cell& cell) {
    if (const auto* number = std::get_if<std::int64_t>(&cell)) {
        if (*number == 0 || *number == 1) return *number == 1 ? "true" : "false";
    } else if (const auto* text = std::get_if<std::string_view>(&cell)) {
        static constexpr std::array<std::string_view, 3> truths{"t", "true", "1"};
        static constexpr std::array<std::string_view, 3> falsities{"f", "false", "0"};
        if (std::find(truths.begin(), truths.end(), *text) != truths.end()) return "true";
        if (std::find(falsities.begin(), falsities.end(), *text) != falsities.end()) return "false";
    }
    return json_value(cell);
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
        keys.push_back(json_string(key));
    }
    return keys;
}

void pad(std::ostream& out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out.put(' ');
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
    return fmt::format("{}-{:02}-{:02}", format_year(date.year), date.month, date.day);
}

std::string format_time(const ClockTime& time) {
    return fmt::format("{:02}:{:02}:{:02}.{:03}", time.hour, time.minute, time.second, time.millisecond);
}

std::string format_datetime(const DateTime& value) {
    return fmt::format("{}T{}", format_date(value.date), format_time(value.time));
}

std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return fmt::format("{}", value);
}

std::string csv_field(std::string_view text) {
    if (!text.empty() && text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('"');
    for (const char c : text) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    while (!text.empty()) {
        const auto decoded = decode_utf8(text);
        if (!decoded) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        const char32_t c = decoded->code_point;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            } else {
                out.append(text.substr(0, decoded->length));
            }
        }
        text.remove_prefix(decoded->length);
    }
    out.push_back('"');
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

ResultPrinter::ResultPrinter(OutputFormat format, std::vector<ColumnHeader> columns, std::ostream& out, bool header)
    : m_format(format), m_columns(std::move(columns)), m_out(out), m_header(header) {
    if (m_format == OutputFormat::jsonl) m_json_keys = unique_json_keys(m_columns);
}

void ResultPrinter::print(const DecodedBlock& block) {
    if (block.columns() != m_columns.size()) {
        throw std::logic_error(fmt::format("block does not fit the printed columns [block {}, columns {}]",
                                           block.columns(), m_columns.size()));
    }
    switch (m_format) {
    case OutputFormat::table: collect_table(block); break;
    case OutputFormat::csv: print_csv(block); break;
    case OutputFormat::jsonl: print_jsonl(block); break;
    }
    m_rows += block.rows();
}

void ResultPrinter::finish() {
    if (m_format == OutputFormat::csv) write_csv_header();
    if (m_format == OutputFormat::table) write_table();
    m_out.flush();
}

void ResultPrinter::write_csv_header() {
    if (!m_header || m_header_written) return;
    m_header_written = true;
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        if (c > 0) m_out.put(',');
        m_out << csv_field(m_columns[c].name);
    }
    m_out << "\r\n";
}

void ResultPrinter::print_csv(const DecodedBlock& block) {
    write_csv_header();
    for (std::size_t r = 0; r < block.rows(); ++r) {
        for (std::size_t c = 0; c < block.columns(); ++c) {
            if (c > 0) m_out.put(',');
            const Cell cell = block.cell(c, r);
            if (!std::holds_alternative<Null>(cell)) m_out << csv_field(plain_text(cell));
        }
        m_out << "\r\n";
    }
}

void ResultPrinter::print_jsonl(const DecodedBlock& block) {
    for (std::size_t r = 0; r < block.rows(); ++r) {
        m_out.put('{');
        for (std::size_t c = 0; c < block.columns(); ++c) {
            if (c > 0) m_out.put(',');
            const Cell cell = block.cell(c, r);
            m_out << m_json_keys[c] << ':' << (m_columns[c].boolean ? json_boolean(cell) : json_value(cell));
        }
        m_out << "}\n";
    }
}

void ResultPrinter::collect_table(const DecodedBlock& block) {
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

void ResultPrinter::write_table() const {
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
            m_out << (c == 0 ? " " : " | ");
            const std::size_t fill = widths[c] - display_width(cells[c]);
            const bool right = !header_row && is_numeric(m_columns[c].type);
            if (right) pad(m_out, fill);
            m_out << cells[c];
            // The last column is not padded on the right: no trailing blanks.
            if (!right && c + 1 < cells.size()) pad(m_out, fill);
        }
        m_out << '\n';
    };
    if (m_header && !m_columns.empty()) {
        write_row(names, true);
        for (std::size_t c = 0; c < widths.size(); ++c) {
            if (c > 0) m_out.put('+');
            m_out << std::string(widths[c] + 2, '-');
        }
        m_out << '\n';
    }
    for (const auto& row : m_table) write_row(row, false);
    m_out << fmt::format("({} {})\n", m_rows, m_rows == 1 ? "row" : "rows");
}

}  // namespace okt::duvovezar::rud::jdbc::client
