/*
 * Masks the current connection's secrets in texts and in the lines of the default logger. remember
 * splits the secrets by length and stores them with the address and its redacted form; apply then
 * runs over a copy of the text, from the whole address down to the short secrets. Both share one
 * set of secrets under a reader-writer lock. MaskingLogger passes each message through apply on
 * the process-wide mask, so a later remember takes effect on the next log line.
 */
#include "secrets/secret_mask.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include "secrets/address_redaction.h"

namespace okt::duvovezar::rud::jdbc {

namespace {

constexpr std::string_view mask = "***";
constexpr std::string_view token_openers = "=:/{'\"";
constexpr std::string_view token_closers = "@&;,)}'\"#?]";

// Needs a non-empty `secret`, since an empty one matches at every position; the callers see to
// that.
void replace_all(std::string& text, std::string_view secret, std::string_view by) {
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + by.size())) {
        text.replace(pos, secret.size(), by);
    }
}

// Replaces `secret` where it stands as an address token (see secret_mask.h).
void replace_tokens(std::string& text, std::string_view secret) {
    for (auto pos = text.find(secret); pos != std::string::npos;) {
        const std::size_t after = pos + secret.size();
        // The start of the text does not count as an opener, though its end counts as a closer:
        // "ab" is masked in "password=ab" but not in "ab failed".
        const bool opened = pos > 0 && token_openers.find(text[pos - 1]) != std::string_view::npos;
        const bool closed = after == text.size() || token_closers.find(text[after]) != std::string_view::npos ||
                            std::isspace(static_cast<unsigned char>(text[after])) != 0;
        if (opened && closed) {
            text.replace(pos, secret.size(), mask);
            pos = text.find(secret, pos + mask.size());
        } else {
            // Moves on by one character only, so that an occurrence overlapping the rejected one
            // is still tried.
            pos = text.find(secret, pos + 1);
        }
    }
}

// The default logger with one step more: the message is masked before the
// sinks see it, so every line of every sink is (a sink added later included).
class MaskingLogger final : public spdlog::logger {
public:
    explicit MaskingLogger(const spdlog::logger& original) : spdlog::logger(original) {}

protected:
    // Runs for each message on the logging thread and takes the mask's lock in apply, so code that
    // holds that lock must not log through this logger.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view payload(msg.payload.data(), msg.payload.size());
        const std::string masked = connection_secrets().apply(payload);
        if (masked == payload) {
            spdlog::logger::sink_it_(msg);
            return;
        }
        spdlog::details::log_msg copy(msg);
        // The payload is a view and not a copy, so `masked` has to live until the sinks have
        // returned.
        copy.payload = spdlog::string_view_t(masked.data(), masked.size());
        spdlog::logger::sink_it_(copy);
    }
};

}  // namespace

std::string SecretMask::remember(std::string_view address, std::string_view password) {
    Secrets secrets;
    secrets.address = address;
    secrets.redacted_address = redact_address(address);
    std::vector<std::string> all = address_secrets(address);
    all.emplace_back(password);
    for (std::string& secret : all) {
        auto& list = secret.size() >= min_length ? secrets.long_secrets : secrets.short_secrets;
        // Empty secrets are dropped here, which is what lets apply search for each entry without
        // checking it.
        if (!secret.empty() && std::find(list.begin(), list.end(), secret) == list.end()) {
            list.push_back(std::move(secret));
        }
    }
    const auto longest_first = [](const auto& a, const auto& b) { return a.size() > b.size(); };
    std::stable_sort(secrets.long_secrets.begin(), secrets.long_secrets.end(), longest_first);
    std::stable_sort(secrets.short_secrets.begin(), secrets.short_secrets.end(), longest_first);
    // Copied before the move below empties `secrets`.
    std::string redacted = secrets.redacted_address;
    const std::unique_lock lock(m_lock);
    m_secrets = std::move(secrets);
    return redacted;
}

std::string SecretMask::apply(std::string_view text) const {
    std::string result(text);
    const std::shared_lock lock(m_lock);
    // Goes first because masking single secrets would alter a quoted address, and it would no
    // longer match as a whole. The test also skips the state before any remember, when the address
    // is empty.
    if (!m_secrets.address.empty() && m_secrets.address != m_secrets.redacted_address) {
        replace_all(result, m_secrets.address, m_secrets.redacted_address);
    }
    for (const std::string& secret : m_secrets.long_secrets) {
        replace_all(result, secret, mask);
    }
    for (const std::string& secret : m_secrets.short_secrets) {
        replace_tokens(result, secret);
    }
    return result;
}

SecretMask& connection_secrets() {
    static SecretMask secrets;
    return secrets;
}

// The new logger copies only the base part of the old one, so a second call still gives one
// masking step and not two.
void mask_secrets_in_log() {
    const std::shared_ptr<spdlog::logger> original = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<MaskingLogger>(*original));
}

}  // namespace okt::duvovezar::rud::jdbc
