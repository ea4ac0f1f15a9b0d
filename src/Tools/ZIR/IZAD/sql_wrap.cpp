#include "sql_wrap.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace okt::duvovezar::rud::jdbc {

namespace {

using config::TargetDataSource;

constexpr char double_quote = '"';
constexpr char backquote = '`';
constexpr std::string_view query_alias = "T";

// Copies text, putting replacement_of(c) in place of every character c for
// which it is not empty.
template <typename Replacement>
std::string escaped(std::string_view text, const Replacement& replacement_of) {
    std::string out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        if (const std::string_view replacement = replacement_of(c); !replacement.empty()) {
            out.append(replacement);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Body of a literal in dialects where the backslash is an ordinary character
// (postgresql, oracle, teradata, sqlserver and the fallback).
std::string standard_literal_body(std::string_view value) {
    return escaped(value, [](const char c) { return c == '\'' ? std::string_view{"''"} : std::string_view{}; });
}

// Body of a literal that reads backslash escapes (clickhouse, and postgresql's
// E'' form): the backslash and the quote both escaped. The quote is doubled
// rather than written \' because both dialects read a doubled quote as one.
std::string backslash_literal_body(std::string_view value) {
    return escaped(value, [](const char c) {
        switch (c) {
            case '\\': return std::string_view{R"(\\)"};
            case '\'': return std::string_view{"''"};
            default: return std::string_view{};
        }
    });
}

// Body of a literal in hive: adjacent string literals are concatenated there,
// so 'a''b' would read as "ab"; the quote must be escaped with a backslash.
std::string hive_literal_body(std::string_view value) {
    return escaped(value, [](const char c) {
        switch (c) {
            case '\\': return std::string_view{R"(\\)"};
            case '\'': return std::string_view{R"(\')"};
            default: return std::string_view{};
        }
    });
}

constexpr bool has_backslash(std::string_view value) noexcept { return value.find('\\') != std::string_view::npos; }

std::string quoted(std::string_view body) { return fmt::format("'{}'", body); }

// Literals that read the same whatever the session's settings. The backslash
// is the only character whose meaning inside '...' a setting changes
// (postgresql's standard_conforming_strings, mysql's NO_BACKSLASH_ESCAPES): a
// value without one keeps the plain form, which every mode reads alike, and a
// value with one takes a form the dialect defines as independent of the mode.

// PostgreSQL: a plain literal reads backslashes as escapes when
// standard_conforming_strings is off and as characters when it is on; the
// escape-string form E'...' reads them as escapes in both modes, so a value
// with a backslash is written in that form with the backslash doubled.
std::string postgresql_literal(std::string_view value) {
    if (!has_backslash(value)) {
        return quoted(standard_literal_body(value));
    }
    // Appended, not prepended: g++ 12 at -O3 warns falsely (-Wrestrict) on "E" + std::string&&.
    return std::string("E").append(quoted(backslash_literal_body(value)));
}

// MySQL and MariaDB: no quoted form reads a backslash the same with and
// without NO_BACKSLASH_ESCAPES, so a value with a backslash is given as its
// UTF-8 bytes in hexadecimal under the utf8mb4 introducer, which is text of
// that character set whatever the mode or the connection's character set.
// (ANSI_QUOTES changes double quotes only.)
std::string mysql_literal(std::string_view value) {
    if (!has_backslash(value)) {
        return quoted(standard_literal_body(value));
    }
    std::string hex = "_utf8mb4 X'";
    hex.reserve(hex.size() + 2 * value.size() + 1);
    for (const char c : value) {
        fmt::format_to(std::back_inserter(hex), "{:02X}", static_cast<unsigned char>(c));
    }
    hex.push_back('\'');
    return hex;
}

// SQL Server: a plain literal is text of the database's code page, which loses
// characters outside it; N'...' is Unicode text. Only a value with a character
// beyond ASCII needs it, so other values keep the plain form.
std::string sqlserver_literal(std::string_view value) {
    const bool ascii = std::all_of(value.begin(), value.end(), [](const char c) { return (c & 0x80) == 0; });
    return std::string(ascii ? "" : "N").append(quoted(standard_literal_body(value)));
}

constexpr bool is_ascii_digit(const char c) noexcept { return c >= '0' && c <= '9'; }

// [+-]? digit+ ( '.' digit+ )? ( [eE] [+-]? digit+ )?
bool is_plain_number_literal(std::string_view text) noexcept {
    std::size_t pos = 0;
    const auto skip_sign = [&] {
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            ++pos;
        }
    };
    const auto skip_digits = [&] {
        const std::size_t start = pos;
        while (pos < text.size() && is_ascii_digit(text[pos])) {
            ++pos;
        }
        return pos > start;
    };
    skip_sign();
    if (!skip_digits()) {
        return false;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (!skip_digits()) {
            return false;
        }
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        skip_sign();
        if (!skip_digits()) {
            return false;
        }
    }
    return pos == text.size();
}

// A request may carry any number as the type; only the enumerators matter here.
constexpr bool is_integer_type(const proto::OlapDataType type) noexcept {
    return type == proto::OKT_TYPE_UINT8 || type == proto::OKT_TYPE_UINT16 || type == proto::OKT_TYPE_UINT32 ||
           type == proto::OKT_TYPE_UINT64;
}

std::string value_wrap_clickhouse(std::string_view value, const proto::OlapDataType type) {
    const std::string literal = quoted(backslash_literal_body(value));
    switch (type) {
        case proto::OKT_TYPE_DATE:
        case proto::OKT_TYPE_TIME:
        case proto::OKT_TYPE_DATETIME: return fmt::format("parseDateTimeBestEffort({})", literal);
        default: return literal;
    }
}

std::string value_wrap_sqlserver(std::string_view value, const proto::OlapDataType type) {
    const std::string literal = sqlserver_literal(value);
    switch (type) {
        case proto::OKT_TYPE_DATE: return fmt::format("Convert(DATE, {}, 120)", literal);
        case proto::OKT_TYPE_TIME: return fmt::format("Convert(TIME, {}, 8)", literal);
        case proto::OKT_TYPE_DATETIME: return fmt::format("Convert(DATETIME, {}, 120)", literal);
        default: return literal;
    }
}

std::string value_wrap_fallback(std::string_view value) { return quoted(standard_literal_body(value)); }

}  // namespace

char id_quote_char(const TargetDataSource data_source) noexcept {
    switch (data_source) {
        case TargetDataSource::hive2:
        case TargetDataSource::mysql: return backquote;
        default: return double_quote;
    }
}

std::string value_wrap(const TargetDataSource data_source, std::string_view value, const proto::OlapDataType type) {
    switch (data_source) {
        case TargetDataSource::clickhouse: return value_wrap_clickhouse(value, type);
        case TargetDataSource::hive2: return value_wrap_hive(value, type);
        case TargetDataSource::mysql: return value_wrap_mysql(value, type);
        case TargetDataSource::oracle:
        case TargetDataSource::teradata: return value_wrap_oracle_teradata(value, type);
        case TargetDataSource::postgresql: return value_wrap_postgresql(value, type);
        case TargetDataSource::sqlserver: return value_wrap_sqlserver(value, type);
        default: return value_wrap_fallback(value);
    }
}

std::string value_wrap_hive(std::string_view value, const proto::OlapDataType type) {
    if ((is_integer_type(type) || type == proto::OKT_TYPE_DOUBLE) && is_plain_number_literal(value)) {
        return std::string{value};
    }
    const std::string literal = quoted(hive_literal_body(value));
    switch (type) {
        case proto::OKT_TYPE_DATE:
            return fmt::format("to_date(from_unixtime(unix_timestamp({}, 'yyyy-MM-dd')))", literal);
        case proto::OKT_TYPE_DATETIME:
            return fmt::format("from_unixtime(unix_timestamp({}, 'yyyy-MM-dd HH:mm:ss'))", literal);
        default: return literal;
    }
}

std::string value_wrap_mysql(std::string_view value, const proto::OlapDataType type) {
    const std::string literal = mysql_literal(value);
    switch (type) {
        case proto::OKT_TYPE_DATE: return fmt::format("STR_TO_DATE({}, '%Y-%m-%d')", literal);
        case proto::OKT_TYPE_TIME: return fmt::format("STR_TO_DATE({},'%H:%i:%s')", literal);
        case proto::OKT_TYPE_DATETIME: return fmt::format("STR_TO_DATE({}, '%Y-%m-%d %H:%i:%s')", literal);
        default: return literal;
    }
}

std::string value_wrap_oracle_teradata(std::string_view value, const proto::OlapDataType type) {
    if (type == proto::OKT_TYPE_DOUBLE && is_plain_number_literal(value)) {
        return std::string{value};
    }
    const std::string literal = quoted(standard_literal_body(value));
    switch (type) {
        case proto::OKT_TYPE_DATE: return fmt::format("TO_DATE({},'YYYY-MM-DD')", literal);
        case proto::OKT_TYPE_TIME: return fmt::format("TO_TIME({},'HH24:MI:SS')", literal);
        case proto::OKT_TYPE_DATETIME: return fmt::format("TO_TIMESTAMP({}, 'YYYY-MM-DD HH24:MI:SS')", literal);
        default: return literal;
    }
}

std::string value_wrap_postgresql(std::string_view value, const proto::OlapDataType type) {
    switch (type) {
        case proto::OKT_TYPE_DATE: return fmt::format("TO_DATE({}, 'YYYY-MM-DD')", postgresql_literal(value));
        // The Z goes inside the literal, after the value.
        case proto::OKT_TYPE_DATETIME:
            return fmt::format("{}::timestamp", postgresql_literal(std::string{value} + 'Z'));
        default: return postgresql_literal(value);
    }
}

std::string table_alias_wrap(const TargetDataSource data_source, std::string_view alias) {
    if (data_source == TargetDataSource::oracle) {
        return std::string{alias};
    }
    return fmt::format("as {}", alias);
}

std::string column_name_wrap(const TargetDataSource data_source, std::string_view name) {
    const char quote = id_quote_char(data_source);
    const std::string doubled_quote(2, quote);
    // ClickHouse reads backslash escapes inside quoted identifiers as well.
    const bool escape_backslash = data_source == TargetDataSource::clickhouse;
    const std::string body = escaped(name, [&](const char c) {
        if (c == quote) {
            return std::string_view{doubled_quote};
        }
        if (c == '\\' && escape_backslash) {
            return std::string_view{R"(\\)"};
        }
        return std::string_view{};
    });
    return fmt::format("{0}{1}{0}", quote, body);
}

std::string interval_comparison_wrap(const TargetDataSource data_source, std::string_view alias,
                                     std::string_view column, std::string_view left, std::string_view right) {
    const std::string wrapped_column = column_name_wrap(data_source, column);
    if (right.empty()) {
        return fmt::format("{}.{} >= {}", alias, wrapped_column, left);
    }
    return fmt::format("{0}.{1} >= {2} and {0}.{1} <= {3}", alias, wrapped_column, left, right);
}

std::string incremental_query_wrap(const TargetDataSource data_source, std::string_view query,
                                   std::string_view field_name, std::string_view field_value) {
    return fmt::format("select * from ({}) {} where {}.{} > {}", query, table_alias_wrap(data_source, query_alias),
                       query_alias, column_name_wrap(data_source, field_name), field_value);
}

std::string interval_query_wrap(const TargetDataSource data_source, std::string_view query,
                                std::string_view field_name, std::string_view left, std::string_view right) {
    return fmt::format("select * from ({}) {} where {}", query, table_alias_wrap(data_source, query_alias),
                       interval_comparison_wrap(data_source, query_alias, field_name, left, right));
}

std::string delta_query_wrap(const TargetDataSource data_source, std::string_view query, std::string_view ts_column,
                             std::string_view ts_value) {
    if (ts_value.empty()) {
        return std::string{query};
    }
    return fmt::format("select * from ({}) {} where {}.{} > {}", query, table_alias_wrap(data_source, query_alias),
                       query_alias, column_name_wrap(data_source, ts_column), ts_value);
}

}  // namespace okt::duvovezar::rud::jdbc
