#include "secrets/address_redaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <optional>
#include <utility>

namespace okt::duvovezar::rud::jdbc {

namespace {

constexpr std::string_view mask = "***";
constexpr auto npos = std::string_view::npos;

// [begin, end) of one credential inside an address.
using Span = std::pair<std::size_t, std::size_t>;

// What differs between the kinds' address forms.
struct Syntax {
    std::string_view authority_ends;  // where "//user:password@host" ends at the latest
    bool parenthesised_lists;         // "(key=value,key=value)" host lists (MySQL, MariaDB)
};

// Whether `text` starts with the lower-case `scheme`, in any case: a driver
// refuses an address in the wrong case, and the error quotes it.
bool has_scheme(std::string_view text, std::string_view scheme) {
    return text.size() >= scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), text.begin(), [](char lower, char c) {
               return lower == static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
           });
}

Syntax syntax_of(std::string_view address) {
    const auto is = [&](std::initializer_list<std::string_view> schemes) {
        return std::any_of(schemes.begin(), schemes.end(), [&](std::string_view s) { return has_scheme(address, s); });
    };
    if (is({"jdbc:mysql:", "jdbc:mariadb:"})) {
        return {"?#", true};
    }
    // Properties after ';' follow the host.
    if (is({"jdbc:sqlserver:", "jdbc:jtds:", "jdbc:hive2:", "jdbc:hive:"})) {
        return {";?#", false};
    }
    // Properties after '/' follow the host.
    if (is({"jdbc:teradata:"})) {
        return {"/?#", false};
    }
    return {"?#", false};
}

bool is_secret_key(std::string_view key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    constexpr std::array<std::string_view, 6> secrets = {"password", "pwd", "passwd", "secret", "token", "logdata"};
    return std::any_of(secrets.begin(), secrets.end(),
                       [&](std::string_view s) { return lower.find(s) != std::string::npos; });
}

// The closing quote of a value that opens with one at `open` ('...', "..."
// with the quote doubled inside, {...} with '}}' inside), or npos.
std::size_t closing_quote(std::string_view text, std::size_t open) {
    const char first = text[open];
    if (first != '\'' && first != '"' && first != '{') {
        return npos;
    }
    const char close = first == '{' ? '}' : first;
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == close) {
            if (i + 1 < text.size() && text[i + 1] == close) {
                ++i;  // a doubled quote stands for one
                continue;
            }
            return i;
        }
    }
    return npos;
}

// The password of "//user:password@host": from the first ':' of the authority
// to its last '@'.
std::optional<Span> user_info_password(std::string_view text, const Syntax& syntax) {
    const auto slashes = text.find("//");
    if (slashes == npos) {
        return std::nullopt;
    }
    const std::size_t start = slashes + 2;
    const std::size_t end = std::min(text.find_first_of(syntax.authority_ends, start), text.size());
    const std::string_view authority = text.substr(start, end - start);
    const auto at = authority.rfind('@');
    const auto colon = authority.find(':');
    if (at == npos || colon == npos || colon > at) {
        return std::nullopt;
    }
    return Span{start + colon + 1, start + at};
}

// The password of "jdbc:oracle:<driver>:user/password@database": quoted, or
// up to the '@' before the database part (the last '@' before the first '?'
// that follows the first '@', so that a password may hold '@').
std::optional<Span> oracle_password(std::string_view text) {
    constexpr std::string_view scheme = "jdbc:oracle:";
    if (!has_scheme(text, scheme)) {
        return std::nullopt;
    }
    const auto driver_end = text.find(':', scheme.size());
    if (driver_end == npos) {
        return std::nullopt;
    }
    std::size_t user_end = driver_end + 1;
    if (user_end < text.size() && text[user_end] == '"') {
        const auto close = text.find('"', user_end + 1);
        if (close == npos) {
            return std::nullopt;
        }
        user_end = close + 1;
    }
    const auto first_at = text.find('@', user_end);
    const auto slash = text.find('/', user_end);
    if (first_at == npos || slash == npos || slash > first_at) {
        return std::nullopt;
    }
    const std::size_t begin = slash + 1;
    if (const auto close = closing_quote(text, begin); close != npos && text.substr(close + 1, 1) == "@") {
        return Span{begin, close + 1};
    }
    const auto query = text.find('?', first_at);
    return Span{begin, text.rfind('@', query)};
}

// The characters a value ends at, by the separator that introduced its key.
std::string_view value_terminators(char introducer, const Syntax& syntax) {
    switch (introducer) {
        case '?':
        case '&': return "&";
        case ';': return ";";
        case '(': return ",)";
        default: return syntax.parenthesised_lists ? ",)" : ",";  // ',' or '/'
    }
}

// Values of secret keys. Every '=' is looked at, also inside another value,
// so that a structure nested in a value (MySQL's "address=(...)(...)") is
// searched too; overlapping spans are merged later.
void add_parameter_spans(std::string_view text, const Syntax& syntax, std::vector<Span>& spans) {
    for (auto eq = text.find('='); eq != npos; eq = text.find('=', eq + 1)) {
        const auto introducer = text.find_last_of("?&;,/(", eq);
        if (introducer == npos || !is_secret_key(text.substr(introducer + 1, eq - introducer - 1))) {
            continue;
        }
        const std::size_t begin = eq + 1;
        std::size_t from = begin;
        if (begin < text.size()) {
            if (const auto close = closing_quote(text, begin); close != npos) {
                from = close + 1;
            }
        }
        const auto end = text.find_first_of(value_terminators(text[introducer], syntax), from);
        spans.emplace_back(begin, end == npos ? text.size() : end);
    }
}

// Every credential of the address, in order, overlapping ones merged.
std::vector<Span> secret_spans(std::string_view text, std::vector<Span>* found = nullptr) {
    const Syntax syntax = syntax_of(text);
    std::vector<Span> spans;
    if (const auto password = oracle_password(text)) {
        spans.push_back(*password);
    } else if (const auto user_info = user_info_password(text, syntax)) {
        spans.push_back(*user_info);
    }
    add_parameter_spans(text, syntax, spans);
    if (found != nullptr) {
        *found = spans;
    }
    std::sort(spans.begin(), spans.end());
    std::vector<Span> merged;
    for (const Span& span : spans) {
        if (!merged.empty() && span.first < merged.back().second) {
            merged.back().second = std::max(merged.back().second, span.second);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

std::optional<int> hex_value(char c) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
        return std::nullopt;
    }
    return std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                                                            : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// "p%40ss" -> "p@ss": drivers decode the address before they quote it.
std::string percent_decoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const auto high = hex_value(text[i + 1]);
            const auto low = hex_value(text[i + 2]);
            if (high && low) {
                decoded.push_back(static_cast<char>(*high * 16 + *low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The value inside its quotes, a doubled closing quote read as one; nothing
// when the value is not quoted as a whole.
std::optional<std::string> unquoted(std::string_view value) {
    if (value.empty() || closing_quote(value, 0) != value.size() - 1) {
        return std::nullopt;
    }
    const char close = value.front() == '{' ? '}' : value.front();
    std::string inner;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        inner.push_back(value[i]);
        if (value[i] == close) {
            ++i;
        }
    }
    return inner;
}

}  // namespace

std::string redact_address(std::string_view address) {
    std::string text(address);
    const std::vector<Span> spans = secret_spans(address);
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        text.replace(span->first, span->second - span->first, mask);
    }
    return text;
}

std::vector<std::string> address_secrets(std::string_view address) {
    std::vector<Span> found;
    secret_spans(address, &found);
    std::vector<std::string> secrets;
    const auto add = [&](std::string_view secret) {
        if (!secret.empty() && std::find(secrets.begin(), secrets.end(), secret) == secrets.end()) {
            secrets.emplace_back(secret);
        }
    };
    for (const auto& [begin, end] : found) {
        const std::string_view raw = address.substr(begin, end - begin);
        const std::string_view value = trimmed(raw);
        const std::string inner = unquoted(value).value_or("");
        for (const std::string_view form : {raw, value, std::string_view(inner)}) {
            add(form);
            add(percent_decoded(form));
        }
    }
    return secrets;
}

}  // namespace okt::duvovezar::rud::jdbc
