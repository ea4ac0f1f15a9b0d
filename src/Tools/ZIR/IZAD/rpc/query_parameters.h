#pragma once
// Typed values of a query (QueryRequest.parameter_sets) checked and encoded
// for the connector's queryWithParameters: a buffer in native byte order,
// int count of sets, int values per set, then each value as a kind byte and
// its payload ('n' NULL; 'z' boolean byte; 'j' int64; 'd' double; 'm' decimal
// and 's' string as int byte count and UTF-8; 'x' bytes as int count and the
// bytes; 'D' date as int days; 'T' time and 'S' time stamp as int64
// microseconds). QueryParameters.java reads the same layout.

#include <stdexcept>
#include <string>

#include "proto.h"

namespace okt::duvovezar::rud::jdbc {

// Values no statement can take; the service answers INVALID_ARGUMENT with the text.
class InvalidParameters final : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The sets encoded; throws InvalidParameters for sets of different sizes, a
// malformed decimal, a time of day outside 0 to 24 h, or a string or byte
// value beyond what Java holds. `sets` must not be empty.
[[nodiscard]] std::string encode_parameter_sets(const google::protobuf::RepeatedPtrField<proto::ParameterSet>& sets);

// Whether `text` is an exact decimal number: [+-]digits[.digits][(e|E)[+-]digits],
// with at least one digit before or after the point.
[[nodiscard]] bool is_decimal_text(const std::string& text) noexcept;

}  // namespace okt::duvovezar::rud::jdbc
