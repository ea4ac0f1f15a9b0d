#pragma once
// Output of query results: an aligned table for people, CSV (RFC 4180) and
// JSON Lines for programs.
//
// How values are written, in every format:
// - integers as signed decimal numbers;
// - doubles in the shortest form that reads back to the same value, with
//   NaN, Infinity and -Infinity spelt out (JSON has no such numbers, so
//   there they are strings);
// - dates "YYYY-MM-DD", times "HH:MM:SS.mmm", time stamps
//   "YYYY-MM-DDTHH:MM:SS.mmm" (ISO 8601 extended form; years outside
//   0..9999 carry a sign). No zone designator: the bridge delivers the
//   wall-clock fields as the database stored them.
// - NULL: "NULL" in a table, an empty unquoted field in CSV (an empty
//   string is written as "" so the two stay apart), null in JSON.
// - booleans: the bridge delivers them as the driver's text ("t"/"f" from
//   PostgreSQL, "1"/"0" or "true"/"false" from others); a table and CSV show
//   that text, JSON Lines writes true or false.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "client/block_reader.h"

namespace okt::duvovezar::rud::jdbc::client {

enum class OutputFormat { table, csv, jsonl };

// "table", "csv", "jsonl" (or "json"); throws std::invalid_argument otherwise.
[[nodiscard]] OutputFormat parse_output_format(std::string_view name);

struct ColumnHeader {
    std::string name;
    proto::OlapDataType type{proto::OKT_TYPE_STRING};
    // The driver reports SQL BOOLEAN, or BIT of one bit (what PostgreSQL's
    // boolean and MySQL's BOOLEAN are reported as).
    bool boolean{false};
};

// Whether a column described by the bridge holds booleans (see ColumnHeader).
[[nodiscard]] bool is_boolean_column(const proto::ColumnInfo& column);

[[nodiscard]] std::vector<ColumnHeader> column_headers(const proto::ColumnsInfoResponse& columns);

[[nodiscard]] std::string format_date(const CalendarDate& date);
[[nodiscard]] std::string format_time(const ClockTime& time);
[[nodiscard]] std::string format_datetime(const DateTime& value);
[[nodiscard]] std::string format_double(double value);

// One CSV field, quoted when it holds a comma, a quote, CR or LF, or is empty.
[[nodiscard]] std::string csv_field(std::string_view text);
// A JSON string literal, quotes included. Invalid UTF-8 becomes U+FFFD so the
// output stays valid JSON.
[[nodiscard]] std::string json_string(std::string_view text);
// Columns a UTF-8 text takes on a terminal (wide East Asian characters and
// emoji take two, combining marks none).
[[nodiscard]] std::size_t display_width(std::string_view text);
// A table cell keeps to one line: control characters are shown escaped
// (\n, \r, \t, \xNN).
[[nodiscard]] std::string escape_for_table(std::string_view text);

// How a column's cells are written, settled once per block rather than per
// cell.
enum class CellKind { int32, int64, real, text, date, time, datetime };

struct PlannedColumn {
    const DecodedColumn* column{nullptr};
    CellKind kind{CellKind::text};
    bool boolean{false};  // see ColumnHeader
};

// Turns blocks into the text of one format, appended to a buffer of the
// caller's: CSV and JSON Lines block by block, without allocating per cell;
// a table needs the widths of all rows, so it is kept in memory and comes
// out of finish().
class BlockFormatter {
public:
    BlockFormatter(OutputFormat format, std::vector<ColumnHeader> columns, bool header = true);

    void format(const DecodedBlock& block, std::string& out);
    // What is still pending: the table, or a CSV header of an empty result.
    void finish(std::string& out);

    [[nodiscard]] std::uint64_t rows() const noexcept { return m_rows; }

private:
    void format_csv(const DecodedBlock& block, std::string& out);
    void format_jsonl(const DecodedBlock& block, std::string& out);
    // Settles m_plan, m_text_columns and m_row_bound for a block;
    // `fixed_text` is what every row writes besides its cells and separators.
    void plan(const DecodedBlock& block, std::size_t fixed_text);
    // Each row written by pointer into room made once for its bound: the
    // fixed part, and `growth` bytes per byte of its strings.
    template <typename PutRow>
    void write_rows(const DecodedBlock& block, std::size_t growth, std::string& out, PutRow put_row);
    void collect_table(const DecodedBlock& block);
    void write_csv_header(std::string& out);
    void write_table(std::string& out) const;

    OutputFormat m_format;
    std::vector<ColumnHeader> m_columns;
    std::vector<std::string> m_json_keys;  // ",\"name\":" per column, names made unique
    std::vector<PlannedColumn> m_plan;
    std::vector<const DecodedColumn*> m_text_columns;
    std::size_t m_row_bound{0};
    bool m_header;
    bool m_header_written{false};
    std::uint64_t m_rows{0};
    std::vector<std::vector<std::string>> m_table;  // rendered cells, row by row
};

// Writes all of `text`; throws std::runtime_error when the stream fails
// (a full disk, a closed pipe), so that a result cut short is never taken
// for a whole one.
void write_output(std::ostream& out, std::string_view text);
void flush_output(std::ostream& out);

// Writes the rows of a query's blocks in one format to a stream, a block's
// text at a time (see BlockFormatter).
class ResultPrinter {
public:
    ResultPrinter(OutputFormat format, std::vector<ColumnHeader> columns, std::ostream& out, bool header = true);

    void print(const DecodedBlock& block);
    // Writes what is still pending (the table, or a CSV header of an empty
    // result) and flushes.
    void finish();

    [[nodiscard]] std::uint64_t rows() const noexcept { return m_formatter.rows(); }

private:
    BlockFormatter m_formatter;
    std::ostream& m_out;
    std::string m_text;  // reused for every block
};

}  // namespace okt::duvovezar::rud::jdbc::client
