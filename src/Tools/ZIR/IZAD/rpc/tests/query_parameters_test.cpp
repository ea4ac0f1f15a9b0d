// Typed query parameters: which decimal texts pass, and the buffer layout the
// connector's QueryParameters reads, byte by byte.

#include "rpc/query_parameters.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace okt::duvovezar::rud::jdbc {
namespace {

// One text and whether is_decimal_text must accept it.
struct DecimalCase {
    const char* text;
    bool valid;
};

TEST(QueryParameters, DecimalTexts) {
    // A digit on one side of the point is enough, so ".5" and "5." pass while "." fails. An
    // exponent needs digits both before and after it, so "e5" and "1e" fail. Blanks, a decimal
    // comma, hex and the names of special values are refused, and the 38-digit case must pass
    // whole.
    const std::vector<DecimalCase> cases{
        {"0", true},       {"-12345678901234567890123456789012345678", true},
        {"+1.5", true},    {".5", true},
        {"5.", true},      {"1e10", true},
        {"1.25E-7", true}, {"-0.0e+0", true},
        {"", false},       {"-", false},
        {".", false},      {"1.2.3", false},
        {"1e", false},     {"e5", false},
        {" 1", false},     {"1 ", false},
        {"NaN", false},    {"Infinity", false},
        {"1,5", false},    {"0x10", false},
    };
    for (const DecimalCase& c : cases) {
        EXPECT_EQ(is_decimal_text(c.text), c.valid) << "'" << c.text << "'";
    }
}

// The bytes of a value as this machine holds them in memory, so the expected buffer follows the
// host's byte order and has no padding between fields.
template <typename T>
std::string native(T value) {
    std::string out(sizeof(T), '\0');
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

TEST(QueryParameters, EncodedLayout) {
    google::protobuf::RepeatedPtrField<proto::ParameterSet> sets;
    auto* first = sets.Add();
    first->add_values();  // NULL
    first->add_values()->set_boolean(true);
    first->add_values()->set_int64(-2);
    first->add_values()->set_float64(0.5);
    first->add_values()->set_decimal("1.10");
    // The explicit length keeps the zero byte; built from the bare literal, the string would stop
    // at "a".
    first->add_values()->set_text(std::string("a\0b", 3));
    first->add_values()->set_binary(std::string("\xff\x00", 2));
    first->add_values()->set_date_days(-1);
    first->add_values()->set_time_micros(1);
    first->add_values()->set_timestamp_micros(-1);

    // Two int32 counts come first, 1 set and 10 values per set, then each value as a one-letter
    // tag and its payload. NULL is the tag alone, numbers have a fixed width, and decimal, text
    // and binary carry an int32 byte length: "1.10" gives 4 and keeps its trailing zero.
    const std::string expected = native<std::int32_t>(1) + native<std::int32_t>(10) + "n" + "z" + std::string(1, '\1') +
                                 "j" + native<std::int64_t>(-2) + "d" + native(0.5) + "m" + native<std::int32_t>(4) +
                                 "1.10" + "s" + native<std::int32_t>(3) + std::string("a\0b", 3) + "x" +
                                 native<std::int32_t>(2) + std::string("\xff\x00", 2) + "D" + native<std::int32_t>(-1) +
                                 "T" + native<std::int64_t>(1) + "S" + native<std::int64_t>(-1);
    EXPECT_EQ(encode_parameter_sets(sets), expected);
}

TEST(QueryParameters, SeveralSetsAndTheirRefusals) {
    google::protobuf::RepeatedPtrField<proto::ParameterSet> sets;
    sets.Add()->add_values()->set_int64(1);
    sets.Add()->add_values()->set_int64(2);
    // The value count is written once for all sets, here 2 sets of 1 value.
    EXPECT_EQ(encode_parameter_sets(sets), native<std::int32_t>(2) + native<std::int32_t>(1) + "j" +
                                               native<std::int64_t>(1) + "j" + native<std::int64_t>(2));
    // The third set has no values while the others have one, which the single shared count cannot
    // express.
    sets.Add();
    EXPECT_THROW(static_cast<void>(encode_parameter_sets(sets)), InvalidParameters);
    const google::protobuf::RepeatedPtrField<proto::ParameterSet> none;
    EXPECT_THROW(static_cast<void>(encode_parameter_sets(none)), InvalidParameters);
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc
