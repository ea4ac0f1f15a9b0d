/*
 * Keeps a list of secret strings and replaces each occurrence of them in a text with "***".
 * remember gathers the password and the address's credentials, raw and percent-decoded, and swaps
 * the finished list in under the exclusive lock. apply works on its own copy of the text under the
 * shared lock, so several threads can mask at once.
 */
#include "secret_mask.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "address_redaction.h"

namespace okt::duvovezar::rud::jdbc {

namespace {

constexpr std::string_view mask = "***";

std::optional<int> hex_value(char c) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
        return std::nullopt;
    }
    return std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// "p%40ss" -> "p@ss": drivers decode the address before they quote it.
std::string percent_decoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must exist, so a '%' in the last two places is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const auto high = hex_value(text[i + 1]);
            const auto low = hex_value(text[i + 2]);
            if (high && low) {
                // For "%40" this is 4 * 16 + 0 = 64, the '@'.
                decoded.push_back(static_cast<char>(*high * 16 + *low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

}  // namespace

void SecretMask::remember(std::string_view address, std::string_view password) {
    std::vector<std::string> secrets;
    const auto add = [&](std::string secret) {
        if (secret.size() >= min_length && std::find(secrets.begin(), secrets.end(), secret) == secrets.end()) {
            secrets.push_back(std::move(secret));
        }
    };
    add(std::string(password));
    for (const std::string& secret : address_secrets(address)) {
        add(secret);
        add(percent_decoded(secret));
    }
    // With "tigers" and "tiger" both remembered, the shorter one going first would turn "tigers"
    // into "***s".
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    const std::unique_lock lock(m_lock);
    m_secrets = std::move(secrets);
}

std::string SecretMask::apply(std::string_view text) const {
    std::string result(text);
    const std::shared_lock lock(m_lock);
    for (const std::string& secret : m_secrets) {
        // The search resumes behind the inserted mask, so a secret made of asterisks cannot match
        // its own replacement forever.
        for (auto pos = result.find(secret); pos != std::string::npos; pos = result.find(secret, pos + mask.size())) {
            result.replace(pos, secret.size(), mask);
        }
    }
    return result;
}

SecretMask& connection_secrets() {
    static SecretMask secrets;
    return secrets;
}

}  // namespace okt::duvovezar::rud::jdbc
