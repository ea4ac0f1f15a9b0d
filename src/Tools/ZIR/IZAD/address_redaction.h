#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace okt::duvovezar::rud::jdbc {

// A JDBC address as it may be logged: credentials that the address itself
// carries (user:password@ before the host, and the values of parameters such
// as password=, pwd=, secret=, token=, in '?&', ';' or ',' separated form) are
// replaced by "***". Everything else is kept, so the log still says where the
// bridge connected to.
std::string redact_address(std::string_view address);

// The credentials that redact_address masks, as they appear in the address.
std::vector<std::string> address_secrets(std::string_view address);

}  // namespace okt::duvovezar::rud::jdbc
