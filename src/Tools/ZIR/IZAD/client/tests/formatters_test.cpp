/*
 * Checks the exact text that query results turn into as a table, CSV or JSON Lines. The larger
 * tests fill column blocks through a BlockBuilder, wrap them in a DecodedBlock and pass them to a
 * ResultPrinter, whose stream is then compared byte for byte with the expected output. Column
 * headers and builder calls are matched by position, so both must list the columns in the same
 * order. The later tests call the helpers for single values directly: dates, times, doubles, CSV
 * fields, JSON strings, display widths, table escapes and format names.
 */
#include "client/formatters.h"

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "block_builder.h"

namespace okt::duvovezar::rud::jdbc::client {
namespace {

using test_support::BlockBuilder;
using test_support::date;
namespace pb = ::okt::duvovezar::zir::izad::proto;

// The same six rows, split over two blocks so that the table's widths must
// come from all blocks: NULLs of every kind, quotes, a comma, a newline, an
// emoji, an empty string, -1 stored as its bit pattern, a year before 1 AD,
// and doubles that have no plain decimal form.
struct MixedResult {
    // The constructor must add its columns in this order and with these types, since nothing but
    // the position ties a header to its column.
    std::vector<ColumnHeader> headers{{"id", pb::OKT_TYPE_UINT32},
                                      {"day", pb::OKT_TYPE_DATE},
                                      {"note", pb::OKT_TYPE_STRING},
                                      {"price", pb::OKT_TYPE_DOUBLE}};
    BlockBuilder first{3};
    BlockBuilder second{3};

    // Each chained call adds one column with a value for each of the three rows, so row 1 of the
    // first block is 1, 2024-03-10, "plain", 1.5.
    MixedResult() {
        // 4294967295 is 2^32 - 1, all 32 bits set, which reads as -1 when taken as a signed
        // number.
        first.uint32({1, 4294967295u, 300})
            .dates({date(2024, 3, 10), std::nullopt, date(1999, 12, 31)})
            .text({"plain", "say \"hi\", bye", "two\nlines"})
            .float64({1.5, std::nullopt, -0.25});
        second.uint32({4, std::nullopt, 6})
            .dates({date(-44, 3, 15), date(2024, 2, 29), std::nullopt})
            .text({"\xF0\x9F\x98\x80!", "", std::nullopt})
            .float64({std::numeric_limits<double>::quiet_NaN(), 1e20, 0.0});
    }

    // Builds a new printer on each call, so one constant MixedResult can be printed in several
    // formats without state left over from the last.
    std::string print(OutputFormat format, bool header = true) const {
        std::ostringstream out;
        ResultPrinter printer(format, headers, out, header);
        printer.print(DecodedBlock(first.block(), first.types()));
        printer.print(DecodedBlock(second.block(), second.types()));
        // The table can't be laid out before the last block is known, so the stream is read only
        // after finish().
        printer.finish();
        // Both blocks count, 3 + 3 rows. The check is not fatal, so the text is still returned and
        // compared.
        EXPECT_EQ(printer.rows(), 6u);
        return out.str();
    }
};

TEST(ResultPrinter, TableAlignsAllBlocks) {
    // Each width is that of the widest cell or name: 4 for NULL in "id", 11 for -0044-03-15, 13
    // for the quoted greeting, 5 for -0.25. Numbers go to the right, dates and text to the left.
    // The emoji takes two columns, so with its "!" the cell is 3 wide and gets 10 blanks of
    // padding, though it is 5 bytes long. The newline is shown as a backslash and an n to keep the
    // row on one line.
    EXPECT_EQ(MixedResult{}.print(OutputFormat::table),
              " id   | day         | note          | price\n"
              "------+-------------+---------------+-------\n"
              "    1 | 2024-03-10  | plain         |   1.5\n"
              "   -1 | NULL        | say \"hi\", bye |  NULL\n"
              "  300 | 1999-12-31  | two\\nlines    | -0.25\n"
              "    4 | -0044-03-15 | \xF0\x9F\x98\x80!           |   NaN\n"
              " NULL | 2024-02-29  |               | 1e+20\n"
              "    6 | NULL        | NULL          |     0\n"
              "(6 rows)\n");
}

TEST(ResultPrinter, CsvQuotesAsRfc4180AndKeepsNullApartFromEmpty) {
    // NULL is a field with nothing in it, while the empty string is a pair of quotes; a reader can
    // tell them apart only by that. Records end in CR LF, but the line feed inside the quoted note
    // is kept as it was stored.
    EXPECT_EQ(MixedResult{}.print(OutputFormat::csv),
              "id,day,note,price\r\n"
              "1,2024-03-10,plain,1.5\r\n"
              "-1,,\"say \"\"hi\"\", bye\",\r\n"
              "300,1999-12-31,\"two\nlines\",-0.25\r\n"
              "4,-0044-03-15,\xF0\x9F\x98\x80!,NaN\r\n"
              ",2024-02-29,\"\",1e+20\r\n"
              "6,,,0\r\n");
}

TEST(ResultPrinter, JsonLinesTypesEveryValue) {
    // NaN has to be a quoted string because JSON has no such number, while 1e+20 is a valid JSON
    // number and stays bare. NULL becomes null and the empty string "".
    EXPECT_EQ(MixedResult{}.print(OutputFormat::jsonl),
              "{\"id\":1,\"day\":\"2024-03-10\",\"note\":\"plain\",\"price\":1.5}\n"
              "{\"id\":-1,\"day\":null,\"note\":\"say \\\"hi\\\", bye\",\"price\":null}\n"
              "{\"id\":300,\"day\":\"1999-12-31\",\"note\":\"two\\nlines\",\"price\":-0.25}\n"
              "{\"id\":4,\"day\":\"-0044-03-15\",\"note\":\"\xF0\x9F\x98\x80!\",\"price\":\"NaN\"}\n"
              "{\"id\":null,\"day\":\"2024-02-29\",\"note\":\"\",\"price\":1e+20}\n"
              "{\"id\":6,\"day\":null,\"note\":null,\"price\":0}\n");
}

TEST(ResultPrinter, HeaderCanBeLeftOut) {
    const MixedResult result;
    // Keeps the newline in the result. Text without one would give an empty string, because npos +
    // 1 wraps to 0.
    const auto first_line = [](const std::string& text) { return text.substr(0, text.find('\n') + 1); };
    EXPECT_EQ(first_line(result.print(OutputFormat::csv, false)), "1,2024-03-10,plain,1.5\r\n");
    // Column widths are the same as with a header, as the widest cells here are at least as wide
    // as the names.
    EXPECT_EQ(first_line(result.print(OutputFormat::table, false)), "    1 | 2024-03-10  | plain         |   1.5\n");
}

TEST(ResultPrinter, EmptyResultStillShowsItsColumns) {
    // The comma in the first name shows that header names are quoted by the same rule as fields.
    const std::vector<ColumnHeader> headers{{"a,b", pb::OKT_TYPE_STRING}, {"n", pb::OKT_TYPE_UINT64}};
    // JSON Lines has no header, so no rows means no output at all. In the table the rule has two
    // more dashes than the column is wide, for the blank on each side: 3 + 2 for "a,b" and 1 + 2
    // for "n".
    for (const auto& [format, expected] :
         std::vector<std::pair<OutputFormat, std::string>>{{OutputFormat::csv, "\"a,b\",n\r\n"},
                                                           {OutputFormat::jsonl, ""},
                                                           {OutputFormat::table, " a,b | n\n-----+---\n(0 rows)\n"}}) {
        std::ostringstream out;
        ResultPrinter printer(format, headers, out);
        // No block was ever printed, so the header has to come out here at the latest.
        printer.finish();
        EXPECT_EQ(out.str(), expected);
    }
}

TEST(ResultPrinter, TimeAndTimestampColumnsUseIsoForms) {
    BlockBuilder builder(1);
    // The arguments are hour, minute, second and millisecond. Each is padded with zeros, the last
    // to three digits: 30 becomes .030, not .30.
    builder.times({test_support::time(7, 5, 9, 30)})
        .datetimes({test_support::datetime(date(2024, 3, 10), test_support::time(2, 30, 0, 0))});
    std::ostringstream out;
    ResultPrinter printer(OutputFormat::jsonl, {{"t", pb::OKT_TYPE_TIME}, {"ts", pb::OKT_TYPE_DATETIME}}, out);
    printer.print(DecodedBlock(builder.block(), builder.types()));
    // The stream is read without a call to finish(): JSON Lines rows must be in it once print()
    // returns.
    EXPECT_EQ(out.str(), "{\"t\":\"07:05:09.030\",\"ts\":\"2024-03-10T02:30:00.000\"}\n");
}

// A JSON object should not repeat a key: the second "a" becomes "a_3",
// because "a_2" is the name of another column.
TEST(ResultPrinter, JsonKeysOfRepeatedColumnNamesAreMadeUnique) {
    BlockBuilder builder(1);
    // The three values differ so that a key attached to the wrong column would show.
    builder.uint32({1}).uint32({2}).uint32({3});
    std::ostringstream out;
    ResultPrinter printer(OutputFormat::jsonl,
                          {{"a", pb::OKT_TYPE_UINT32}, {"a", pb::OKT_TYPE_UINT32}, {"a_2", pb::OKT_TYPE_UINT32}}, out);
    printer.print(DecodedBlock(builder.block(), builder.types()));
    EXPECT_EQ(out.str(), "{\"a\":1,\"a_3\":2,\"a_2\":3}\n");
}

// A boolean column arrives as the driver's text; JSON Lines writes true and
// false, the other formats keep the text. Text that is not a truth value,
// and the same texts in a column that is not boolean, stay strings.
TEST(ResultPrinter, BooleanColumnsAreJsonBooleans) {
    BlockBuilder builder(12);
    builder.text({"t", "false", std::nullopt, "1", "maybe", "true", "f", "0", "", "TRUE", "fals", "2"})
        .text({"t", "f", "1", "0", "x", "true", "false", "", "y", "z", "w", "v"});
    // Both columns are stored as strings; only the third member of the first header marks it as
    // boolean.
    const std::vector<ColumnHeader> headers{{"b", pb::OKT_TYPE_STRING, true}, {"s", pb::OKT_TYPE_STRING}};
    const auto print = [&](OutputFormat format) {
        std::ostringstream out;
        ResultPrinter printer(format, headers, out);
        printer.print(DecodedBlock(builder.block(), builder.types()));
        printer.finish();
        return out.str();
    };
    // The match is on whole words in lower case: t, true and 1 give true, while f, false and 0
    // give false. "TRUE", the cut "fals", "2" and the empty string match none of them and stay
    // strings, so no value is lost.
    EXPECT_EQ(print(OutputFormat::jsonl),
              "{\"b\":true,\"s\":\"t\"}\n"
              "{\"b\":false,\"s\":\"f\"}\n"
              "{\"b\":null,\"s\":\"1\"}\n"
              "{\"b\":true,\"s\":\"0\"}\n"
              "{\"b\":\"maybe\",\"s\":\"x\"}\n"
              "{\"b\":true,\"s\":\"true\"}\n"
              "{\"b\":false,\"s\":\"false\"}\n"
              "{\"b\":false,\"s\":\"\"}\n"
              "{\"b\":\"\",\"s\":\"y\"}\n"
              "{\"b\":\"TRUE\",\"s\":\"z\"}\n"
              "{\"b\":\"fals\",\"s\":\"w\"}\n"
              "{\"b\":\"2\",\"s\":\"v\"}\n");
    // In row 3 the boolean is NULL and its field is empty; in row 9 it is an empty string and is
    // written as two quotes.
    EXPECT_EQ(print(OutputFormat::csv),
              "b,s\r\nt,t\r\nfalse,f\r\n,1\r\n1,0\r\nmaybe,x\r\ntrue,true\r\nf,false\r\n0,\"\"\r\n\"\",y\r\n"
              "TRUE,z\r\nfals,w\r\n2,v\r\n");
}

// The text of one block in a format, header included.
std::string print_block(OutputFormat format, const std::vector<ColumnHeader>& headers, const BlockBuilder& builder) {
    std::ostringstream out;
    ResultPrinter printer(format, headers, out);
    printer.print(DecodedBlock(builder.block(), builder.types()));
    printer.finish();
    return out.str();
}

// Numbers are written from their last digit, eight at a time, with scratch
// bytes past the end of a short one: every digit count, both signs and the
// extremes, each followed by another cell that must come out whole. The
// expected text is the standard library's.
TEST(ResultPrinter, IntegersOfEveryLengthAreWrittenWhole) {
    // The two limits are listed by hand because the loop below stops at 10^18 + 1. The minimum
    // matters most: its positive counterpart does not fit in the type, so it can't be written by
    // negating it first.
    std::vector<std::int64_t> values{0, 1, -1, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max()};
    std::int64_t power = 1;
    for (int digits = 1; digits <= 18; ++digits) {  // 10^18 is the largest power that fits
        power *= 10;
        // The neighbours of a power lie on both sides of a change in length: for 100 they are 99
        // with two digits and 101 with three. The first pass gives 9, 10 and 11.
        for (const std::int64_t value : {power - 1, power, power + 1}) {
            values.push_back(value);
            values.push_back(-value);
        }
    }
    // The values under test, kept as unsigned bit patterns, and the neighbour column that would be
    // damaged if a number were written past its end.
    std::vector<std::optional<std::uint64_t>> stored;
    std::vector<std::optional<std::uint32_t>> small;
    std::string csv = "n,m\r\n";
    std::string json;
    for (const std::int64_t value : values) {
        // The cast wraps modulo 2^64, so -1 is stored as 18446744073709551615 and must still be
        // printed as -1.
        stored.emplace_back(static_cast<std::uint64_t>(value));
        small.emplace_back(7);
        csv += std::to_string(value) + ",7\r\n";
        json += "{\"n\":" + std::to_string(value) + ",\"m\":7}\n";
    }
    // The block needs its row count up front: 5 + 18 * 6 = 113 rows.
    BlockBuilder builder(values.size());
    builder.uint64(stored).uint32(small);
    const std::vector<ColumnHeader> headers{{"n", pb::OKT_TYPE_UINT64}, {"m", pb::OKT_TYPE_UINT32}};
    EXPECT_EQ(print_block(OutputFormat::csv, headers, builder), csv);
    EXPECT_EQ(print_block(OutputFormat::jsonl, headers, builder), json);
}

// The smaller integer kinds hold the bit pattern of a signed 32-bit value.
TEST(ResultPrinter, SmallIntegerKindsAreSigned) {
    BlockBuilder builder(4);
    // The first two values sit on either side of the sign bit: 2147483648 is 2^31 and reads as
    // -2147483648, while 2147483647 is the largest positive value.
    builder.uint32({2147483648u, 2147483647u, 4294967295u, 0});
    EXPECT_EQ(print_block(OutputFormat::csv, {{"i", pb::OKT_TYPE_UINT32}}, builder),
              "i\r\n-2147483648\r\n2147483647\r\n-1\r\n0\r\n");
}

// Fields of dates and times are any 32-bit numbers in a damaged or unusual
// block: wider ones are written in full, and the cells after them stay whole.
TEST(ResultPrinter, WideDateAndTimeFieldsAreWrittenWhole) {
    BlockBuilder builder(2);
    // Two and four digits are minimum widths, not limits: a month of 1 is padded to 01, but a day
    // of 100 keeps its three digits. Months, days and time fields are unsigned, so 4294967295 is
    // not printed as -1. The year is signed, and gets a plus when it is positive and has more than
    // four digits.
    builder.dates({date(std::numeric_limits<std::int32_t>::min(), 4294967295u, 100), date(2147483647, 1, 123456789)})
        .times({test_support::time(4294967295u, 100, 12345, 1000), test_support::time(0, 0, 0, 4294967295u)})
        .uint32({5, 6});
    const std::vector<ColumnHeader> headers{
        {"d", pb::OKT_TYPE_DATE}, {"t", pb::OKT_TYPE_TIME}, {"n", pb::OKT_TYPE_UINT32}};
    EXPECT_EQ(print_block(OutputFormat::csv, headers, builder),
              "d,t,n\r\n"
              "-2147483648-4294967295-100,4294967295:100:12345.1000,5\r\n"
              "+2147483647-01-123456789,00:00:00.4294967295,6\r\n");
}

// Room is made once per row for the most a row can take: strings that grow
// the most in each format (quotes in CSV, control characters in JSON; a
// block's strings are valid UTF-8), long enough to need more room than the text had, between short
// cells on the same rows.
TEST(ResultPrinter, StringsThatGrowTheMostFitTheirRow) {
    // In CSV the 300,000 quotes double to 600,000, plus the two around them. In JSON each control
    // character takes six bytes, 1,800,000 in all, and each backslash takes two.
    const std::size_t length = 300'000;
    const std::string quotes(length, '"');
    const std::string controls(length, '\x01');
    const std::string backslashes(length, '\\');
    BlockBuilder builder(3);
    builder.uint32({1, 2, 3}).text({quotes, controls, backslashes}).text({"", std::nullopt, "x"});
    const std::vector<ColumnHeader> headers{
        {"n", pb::OKT_TYPE_UINT32}, {"s", pb::OKT_TYPE_STRING}, {"e", pb::OKT_TYPE_STRING}};

    const auto repeat = [](std::string_view unit, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += unit;
        return text;
    };
    // Only the row of quotes is quoted in CSV; control characters such as \x01 and backslashes
    // pass through unchanged.
    EXPECT_EQ(print_block(OutputFormat::csv, headers, builder),
              "n,s,e\r\n1,\"" + quotes + quotes + "\",\"\"\r\n2," + controls + ",\r\n3," + backslashes + ",x\r\n");
    EXPECT_EQ(print_block(OutputFormat::jsonl, headers, builder),
              "{\"n\":1,\"s\":\"" + repeat("\\\"", length) + "\",\"e\":\"\"}\n" + "{\"n\":2,\"s\":\"" +
                  repeat("\\u0001", length) + "\",\"e\":null}\n" + "{\"n\":3,\"s\":\"" + repeat("\\\\", length) +
                  "\",\"e\":\"x\"}\n");
}

// Text is appended to what the caller's buffer holds, block after block.
TEST(BlockFormatter, AppendsToTheCallersText) {
    BlockBuilder builder(2);
    builder.uint64({10, std::nullopt}).float64({0.5, 1e-7});
    BlockFormatter formatter(OutputFormat::jsonl, {{"a", pb::OKT_TYPE_UINT64}, {"b", pb::OKT_TYPE_DOUBLE}});
    const DecodedBlock block(builder.block(), builder.types());
    std::string text = "kept\n";
    // The same block is formatted twice into one string, so the second call has to leave both
    // "kept" and the first two rows alone.
    formatter.format(block, text);
    formatter.format(block, text);
    const std::string rows = "{\"a\":10,\"b\":0.5}\n{\"a\":null,\"b\":1e-07}\n";
    EXPECT_EQ(text, "kept\n" + rows + rows);
    // The count runs on over calls: two rows from each.
    EXPECT_EQ(formatter.rows(), 4u);
}

TEST(ColumnHeaders, BooleanIsJdbcBooleanOrOneBit) {
    struct Case {
        std::int32_t type;
        std::int32_t precision;
        bool boolean;
    };
    // In JDBC's numbering 16 is BOOLEAN and -7 is BIT. A BIT column counts as boolean with a
    // precision of 1 or 0 but not with 8, which is a string of bits. For the other two types a
    // precision of 1 changes nothing.
    for (const Case& c : {Case{16, 0, true}, Case{-7, 1, true}, Case{-7, 0, true}, Case{-7, 8, false},
                          Case{-6, 1, false}, Case{12, 1, false}}) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", precision " << c.precision);
        pb::ColumnsInfoResponse columns;
        pb::ColumnInfo& column = *columns.add_columns();
        column.set_name("c");
        column.set_type(c.type);
        column.set_precision(c.precision);
        // The transport type is a string in every case, so the flag can come only from the JDBC
        // type and precision.
        column.set_olap_type(pb::OKT_TYPE_STRING);
        EXPECT_EQ(column_headers(columns).at(0).boolean, c.boolean);
    }
}

TEST(ValueText, Dates) {
    // Years are padded to four digits, with a minus before the padding: -44 becomes -0044. Year 0
    // has no sign. Five digits are written in full, and a positive year that long gets a plus, as
    // 12345 does.
    EXPECT_EQ(format_date({2024, 3, 10}), "2024-03-10");
    EXPECT_EQ(format_date({1, 1, 1}), "0001-01-01");
    EXPECT_EQ(format_date({0, 1, 1}), "0000-01-01");
    EXPECT_EQ(format_date({-44, 3, 15}), "-0044-03-15");
    EXPECT_EQ(format_date({-32768, 1, 1}), "-32768-01-01");
    EXPECT_EQ(format_date({12345, 6, 7}), "+12345-06-07");
}

TEST(ValueText, TimesAndTimestamps) {
    EXPECT_EQ(format_time({0, 0, 0, 0}), "00:00:00.000");
    EXPECT_EQ(format_time({23, 59, 59, 999}), "23:59:59.999");
    // The two parts are joined by a T with no zone after them.
    EXPECT_EQ(format_datetime({{1970, 1, 1}, {0, 0, 0, 1}}), "1970-01-01T00:00:00.001");
}

TEST(ValueText, DoublesReadBackToTheSameValue) {
    EXPECT_EQ(format_double(0.1), "0.1");
    // Sixteen digits are enough to get this value back, and no more are written.
    EXPECT_EQ(format_double(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(format_double(123456789012.0), "123456789012");
    // The sign of a negative zero is kept, since dropping it would change the value that is read
    // back.
    EXPECT_EQ(format_double(-0.0), "-0");
    EXPECT_EQ(format_double(5e-324), "5e-324");
    EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(format_double(-std::numeric_limits<double>::infinity()), "-Infinity");
    for (const double value : {0.1, 1.0 / 3.0, 2.718281828459045, 1e300, -123.456}) {
        // The comparison is exact on purpose: a difference in the last bit is a failure. std::stod
        // may throw for subnormal values such as 5e-324, so none are in the list.
        EXPECT_EQ(std::stod(format_double(value)), value);
    }
}

TEST(ValueText, JsonHasNoNumberForNonFiniteDoubles) {
    BlockBuilder builder(2);
    builder.float64({std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
    std::ostringstream out;
    ResultPrinter printer(OutputFormat::jsonl, {{"x", pb::OKT_TYPE_DOUBLE}}, out);
    printer.print(DecodedBlock(builder.block(), builder.types()));
    // Quotes are what keep each line parsable, because a bare Infinity is not valid JSON.
    EXPECT_EQ(out.str(), "{\"x\":\"Infinity\"}\n{\"x\":\"-Infinity\"}\n");
}

// One input and its expected output, used by both the CSV and the JSON cases below.
struct TextCase {
    std::string input;
    std::string expected;
};

class CsvField : public ::testing::TestWithParam<TextCase> {};

TEST_P(CsvField, QuotesOnlyWhereNeeded) { EXPECT_EQ(csv_field(GetParam().input), GetParam().expected); }

// A lone quote becomes four: it is doubled, then enclosed. Commas, quotes, LF and CR call for
// quoting, and so does empty text, which would otherwise look like NULL. Blanks at the ends and
// semicolons do not.
INSTANTIATE_TEST_SUITE_P(Formatters, CsvField,
                         ::testing::Values(TextCase{"plain", "plain"}, TextCase{"", "\"\""},
                                           TextCase{"a,b", "\"a,b\""}, TextCase{"say \"hi\"", "\"say \"\"hi\"\"\""},
                                           TextCase{"\"", "\"\"\"\""}, TextCase{"a\nb", "\"a\nb\""},
                                           TextCase{"a\rb", "\"a\rb\""}, TextCase{" padded ", " padded "},
                                           TextCase{"semi;colon", "semi;colon"},
                                           TextCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}));

class JsonString : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonString, EscapesAndStaysValidUtf8) { EXPECT_EQ(json_string(GetParam().input), GetParam().expected); }

// Each invalid byte becomes its own replacement character, EF BF BD: the cut sequence F0 9F gives
// two and the surrogate ED A0 80 gives three. Inputs with a NUL need the constructor with a
// length, or they would end at it. The literal after \xFF is split because a following b would be
// read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Formatters, JsonString,
    ::testing::Values(TextCase{"", "\"\""}, TextCase{"a\"b\\c", "\"a\\\"b\\\\c\""},
                      TextCase{"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""}, TextCase{std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
                      TextCase{std::string("a\0b", 3), "\"a\\u0000b\""}, TextCase{"/\x7f", "\"/\x7f\""},
                      TextCase{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
                      // invalid bytes, a cut 4-byte sequence, an overlong NUL, a lone surrogate
                      TextCase{"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
                      TextCase{"\xF0\x9F", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      TextCase{"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      TextCase{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}));

TEST(DisplayWidth, CountsTerminalColumns) {
    EXPECT_EQ(display_width(""), 0u);
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("\xC3\xA9t\xC3\xA9"), 3u);                // precomposed é
    EXPECT_EQ(display_width("e\xCC\x81"), 1u);                          // e + combining acute
    EXPECT_EQ(display_width("\xF0\x9F\x98\x80"), 2u);                   // emoji
    // Width is neither bytes nor characters: six bytes hold two characters that take four columns.
    EXPECT_EQ(display_width("\xE6\x97\xA5\xE6\x9C\xAC"), 4u);           // two CJK ideographs
    EXPECT_EQ(display_width("\xEF\xBC\xA1"), 2u);                       // full-width A
    EXPECT_EQ(display_width("\xFF\xFE"), 2u);                           // invalid bytes, one column each
}

TEST(TableCells, ControlCharactersStayOnOneLine) {
    EXPECT_EQ(escape_for_table("a\nb\tc\r"), "a\\nb\\tc\\r");
    // The length of 7 includes the final NUL, which a plain literal would lose. Escape is written
    // as \x1b, so a terminal shows the sequence instead of obeying it.
    EXPECT_EQ(escape_for_table(std::string("\x1b[31m\x7f\0", 7)), "\\x1b[31m\\x7f\\x00");
    // A backslash is not doubled here, unlike in JSON: the table form is for reading, not for
    // parsing back.
    EXPECT_EQ(escape_for_table("back\\slash \xF0\x9F\x98\x80"), "back\\slash \xF0\x9F\x98\x80");
}

TEST(OutputFormats, Names) {
    EXPECT_EQ(parse_output_format("table"), OutputFormat::table);
    EXPECT_EQ(parse_output_format("csv"), OutputFormat::csv);
    EXPECT_EQ(parse_output_format("jsonl"), OutputFormat::jsonl);
    // "json" is a second name for the same format.
    EXPECT_EQ(parse_output_format("json"), OutputFormat::jsonl);
    // Names must match in case. The cast to void marks the unused result as intended.
    EXPECT_THROW(static_cast<void>(parse_output_format("CSV")), std::invalid_argument);
    EXPECT_THROW(static_cast<void>(parse_output_format("xml")), std::invalid_argument);
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc::client
