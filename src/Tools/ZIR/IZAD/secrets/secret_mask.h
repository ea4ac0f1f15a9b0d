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
//
// A text is masked in three steps: the address, wherever the text quotes it
// whole, becomes its redacted form (every credential masked, however short);
// then every secret of min_length or more is masked wherever it appears; a
// shorter one only where it stands as a whole token the way an address holds
// it (after '=', ':', '/', a quote or '{'; before '@', '&', ';', ',', ')',
// '}', a quote, '#', '?', ']', a blank or the end): masking every "a" of free
// text would garble it while hiding next to nothing.

#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace okt::duvovezar::rud::jdbc {

class SecretMask {
public:
    // Secrets shorter than this are masked only where they stand as a token.
    static constexpr std::size_t min_length = 3;

    // Replaces the remembered secrets with the password and the credentials
    // that `address` carries (in every form address_secrets gives); returns
    // the address as logs and errors may show it (redact_address).
    std::string remember(std::string_view address, std::string_view password);

    // `text` with every remembered secret replaced by "***".
    [[nodiscard]] std::string apply(std::string_view text) const;

private:
    struct Secrets {
        std::string address;
        std::string redacted_address;
        std::vector<std::string> long_secrets;   // longest first, so a secret inside another cannot split it
        std::vector<std::string> short_secrets;  // shorter than min_length
    };

    mutable std::shared_mutex m_lock;
    Secrets m_secrets;  // under m_lock
};

// The process's one mask.
SecretMask& connection_secrets();

// Makes the process-wide default logger mask every message with
// connection_secrets() before any of its sinks sees it; keeps its name, sinks,
// level and format. Call once at start-up, before other threads log.
void mask_secrets_in_log();

}  // namespace okt::duvovezar::rud::jdbc
