#pragma once
// Credentials a JDBC address carries, found by the address forms the drivers
// of the seven kinds document, so that they can be kept out of logs and
// messages:
// - "user:password@" after "//" (MySQL, MariaDB, ClickHouse and any address
//   with an authority); the password runs to the last '@' of the authority;
// - "user/password@" right after "jdbc:oracle:<driver>:", the password quoted
//   with double quotes or running to the '@' that starts the database part;
// - the values of parameters whose key names a secret (password, pwd, passwd,
//   secret, token, logdata; any case), introduced by '?', '&', ';', ',', '/'
//   or '('. A value runs to the separator that introduced its key, the one the
//   driver splits on: '&' after '?' or '&' (so "?password=p;q" is "p;q"), ';'
//   after ';', ',' after ',' or '/', and ',' or ')' inside parentheses. A value
//   that opens with a quote ('...', "..." with the quote doubled inside, or
//   SQL Server's {...} with '}}' inside) runs past its closing quote first.
// Too much is masked rather than too little where the forms disagree.
#include <string>
#include <string_view>
#include <vector>

namespace okt::duvovezar::rud::jdbc {

// The address as it may be logged: every credential replaced by "***".
// Everything else is kept, so the log still says where the bridge connected to.
std::string redact_address(std::string_view address);

// The credentials of the address in every form a driver may quote them: as
// written, without their quotes, and percent-decoded; each once, in the order
// found.
std::vector<std::string> address_secrets(std::string_view address);

}  // namespace okt::duvovezar::rud::jdbc
