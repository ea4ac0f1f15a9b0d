#pragma once
// The values of `query --param TYPE:VALUE`, bound by the bridge to the
// statement's `?` placeholders in the order given:
//
//   null                     SQL NULL (no value)
//   bool:true|false          also 1/0, t/f, yes/no
//   int:-42                  64-bit integer
//   double:2.5               also nan, inf, -inf
//   decimal:123.4500         exact, every digit kept
//   string:text              the rest of the argument as it stands
//   bytes:00ff10             hexadecimal, an optional \x or 0x before it
//   date:2024-03-10
//   time:02:30:00[.ffffff]
//   timestamp:2024-03-10T02:30:00[.ffffff]   (' ' also separates)

#include <string>

#include "proto.h"

namespace okt::duvovezar::rud::jdbc::client {

// Throws UsageError naming the argument when it cannot be read.
[[nodiscard]] proto::ParameterValue parse_parameter(const std::string& argument);

}  // namespace okt::duvovezar::rud::jdbc::client
