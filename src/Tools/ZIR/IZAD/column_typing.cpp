#include "column_typing.h"

#include <limits>
#include <string>

namespace okt::duvovezar::rud::jdbc {

namespace {

// ODBC C data type codes.
constexpr std::int32_t sql_c_char = 1;
constexpr std::int32_t sql_c_double = 8;
constexpr std::int32_t sql_c_utinyint = -28;
constexpr std::int32_t sql_c_ushort = -17;
constexpr std::int32_t sql_c_ulong = -18;
constexpr std::int32_t sql_c_ubigint = -27;
constexpr std::int32_t sql_c_type_date = 91;
constexpr std::int32_t sql_c_type_time = 92;
constexpr std::int32_t sql_c_type_timestamp = 93;

// JDBC type codes (java.sql.Types), and the codes some drivers report
// besides them.
constexpr std::int32_t jdbc_tinyint = -6;
constexpr std::int32_t jdbc_smallint = 5;
constexpr std::int32_t jdbc_integer = 4;
constexpr std::int32_t jdbc_bigint = -5;
constexpr std::int32_t jdbc_numeric = 2;
constexpr std::int32_t jdbc_decimal = 3;
constexpr std::int32_t jdbc_float = 6;
constexpr std::int32_t jdbc_real = 7;
constexpr std::int32_t jdbc_double = 8;
constexpr std::int32_t jdbc_date = 91;
constexpr std::int32_t jdbc_time = 92;
constexpr std::int32_t jdbc_timestamp = 93;
constexpr std::int32_t jdbc_timestamp_with_timezone = 2014;
// Oracle's BINARY_FLOAT and BINARY_DOUBLE, outside java.sql.Types.
constexpr std::int32_t oracle_binary_float = 100;
constexpr std::int32_t oracle_binary_double = 101;
// The date and time codes of ODBC 2 (SQL_DATE, SQL_TIME, SQL_TIMESTAMP),
// taken like their ODBC 3 and JDBC successors 91 to 93.
constexpr std::int32_t odbc2_date = 9;
constexpr std::int32_t odbc2_time = 10;
constexpr std::int32_t odbc2_timestamp = 11;

void set_type(proto::ColumnInfo& column, proto::OlapDataType olap_type, std::int32_t c_type, std::uint64_t size) {
    column.set_olap_type(olap_type);
    column.set_c_type(c_type);
    column.set_c_type_size(size);
}

std::uint64_t string_buffer_size(std::int32_t precision, std::uint64_t max_string_size) {
    if (precision == 0) {
        return max_string_size;
    }
    // 2 * precision + 1 in 32-bit signed arithmetic; an overflow counts as "too large".
    const std::int64_t wide = 2 * static_cast<std::int64_t>(precision) + 1;
    if (wide <= 0 || wide > std::numeric_limits<std::int32_t>::max()) {
        return max_string_size;
    }
    const auto v = static_cast<std::uint64_t>(wide);
    return v < max_string_size ? v : max_string_size;
}

bool assign_clickhouse_type(proto::ColumnInfo& column) {
    const std::string& name = column.typename_();
    switch (column.type()) {
        case jdbc_bigint:
            if (name.find("UInt32") != std::string::npos) {
                set_type(column, proto::OKT_TYPE_UINT32, sql_c_ulong, 4);
                return true;
            }
            return false;
        case jdbc_numeric:
            if (name.find("UInt64") != std::string::npos) {
                set_type(column, proto::OKT_TYPE_UINT64, sql_c_ubigint, 8);
                return true;
            }
            return false;
        case jdbc_timestamp_with_timezone:
            if (name.find("DateTime") != std::string::npos) {
                set_type(column, proto::OKT_TYPE_DATETIME, sql_c_type_timestamp, 16);
                return true;
            }
            return false;
        default: return false;
    }
}

// pgJDBC reports money as DOUBLE, but its getDouble fails on the server's
// text from 1,000 on ("1,234.50"), and a double would not hold its largest
// values exactly. The text is exact and is what psql shows (symbol and
// separators follow the server's lc_monetary): money is read as text.
bool assign_postgresql_type(proto::ColumnInfo& column, std::uint64_t max_string_size) {
    if (column.typename_() != "money") {
        return false;
    }
    set_type(column, proto::OKT_TYPE_STRING, sql_c_char, string_buffer_size(column.precision(), max_string_size));
    return true;
}

}  // namespace

void assign_column_type(proto::ColumnInfo& column, std::string_view product_name, std::uint64_t max_string_size) {
    if (product_name == "ClickHouse" && assign_clickhouse_type(column)) {
        return;
    }
    if (product_name == "PostgreSQL" && assign_postgresql_type(column, max_string_size)) {
        return;
    }
    switch (column.type()) {
        case jdbc_tinyint: set_type(column, proto::OKT_TYPE_UINT8, sql_c_utinyint, 1); break;
        case jdbc_smallint: set_type(column, proto::OKT_TYPE_UINT16, sql_c_ushort, 2); break;
        case jdbc_integer: set_type(column, proto::OKT_TYPE_UINT32, sql_c_ulong, 4); break;
        case jdbc_bigint: set_type(column, proto::OKT_TYPE_UINT64, sql_c_ubigint, 8); break;
        case jdbc_numeric:
        case jdbc_decimal:
        case jdbc_float:
        case jdbc_real:
        case jdbc_double:
        case oracle_binary_float:
        case oracle_binary_double: set_type(column, proto::OKT_TYPE_DOUBLE, sql_c_double, 8); break;
        case odbc2_date:
        case jdbc_date: set_type(column, proto::OKT_TYPE_DATE, sql_c_type_date, 6); break;
        case odbc2_time:
        case jdbc_time: set_type(column, proto::OKT_TYPE_TIME, sql_c_type_time, 6); break;
        case odbc2_timestamp:
        case jdbc_timestamp: set_type(column, proto::OKT_TYPE_DATETIME, sql_c_type_timestamp, 16); break;
        default:
            set_type(column, proto::OKT_TYPE_STRING, sql_c_char,
                     string_buffer_size(column.precision(), max_string_size));
            break;
    }
}

}  // namespace okt::duvovezar::rud::jdbc
