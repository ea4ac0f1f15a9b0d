#pragma once
// The secrets of the current data-source connection, masked in every text the
// process lets out: errors sent to the client, log lines, Java stack traces.
// A driver may echo the address it was given, or the password, in its own
// messages; those reach us as Java exception texts, so masking by position
// (redact_address) is not enough there and the secrets are searched for.
//
// One connection at a time is served, so the process keeps one set: connect
// replaces it with the new connection's secrets, which stay remembered until
// the next connect (late errors of a closed connection are still masked).

#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace okt::duvovezar::rud::jdbc {

class SecretMask {
public:
    // Secrets shorter than this are not searched for: masking every "a" of a
    // text would garble it while hiding next to nothing. (The address itself
    // is still redacted by position whatever the length.)
    static constexpr std::size_t min_length = 3;

    // Replaces the remembered secrets with the password and the credentials
    // that `address` carries (also in their percent-decoded form).
    void remember(std::string_view address, std::string_view password);

    // `text` with every remembered secret replaced by "***".
    [[nodiscard]] std::string apply(std::string_view text) const;

private:
    mutable std::shared_mutex m_lock;
    std::vector<std::string> m_secrets;  // longest first, so a secret inside another one cannot split it
};

// The process's one mask.
SecretMask& connection_secrets();

}  // namespace okt::duvovezar::rud::jdbc
