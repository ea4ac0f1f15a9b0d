// The credentials of every address form in address_forms.txt, the table
// the Java masker's tests read too: the address as logged, the secrets found,
// and texts masked with them.
#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "secrets/address_redaction.h"
#include "secrets/secret_mask.h"

namespace okt::duvovezar::rud::jdbc {
namespace {

// One block of the table: an address line and the lines that follow it up to the next address.
struct AddressForm {
    std::string address;
    std::string password;
    std::string redacted;
    std::vector<std::string> secrets;
    std::vector<std::pair<std::string, std::string>> texts;  // text, masked
};

// Reads "field: value" lines. An address line opens a new form and the other fields fill the
// latest one. A field out of place or unknown throws, so a typing error in the table fails the
// test instead of dropping a case.
std::vector<AddressForm> read_address_forms() {
    std::ifstream in(IZAD_ADDRESS_FORMS);
    if (!in) {
        throw std::runtime_error("cannot read " IZAD_ADDRESS_FORMS);
    }
    std::vector<AddressForm> forms;
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (line.empty() || line.starts_with('#') || colon == std::string::npos) {
            continue;
        }
        const std::string field = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // Just one blank is removed, so a value may itself begin with a blank.
        if (value.starts_with(' ')) {
            value.erase(0, 1);
        }
        if (field == "address") {
            forms.push_back({value, {}, {}, {}, {}});
            continue;
        }
        if (forms.empty()) {
            throw std::runtime_error("field before the first address: " + line);
        }
        AddressForm& form = forms.back();
        if (field == "password") {
            form.password = value;
        } else if (field == "redacted") {
            form.redacted = value;
        } else if (field == "secret") {
            form.secrets.push_back(value);
        } else if (field == "text") {
            form.texts.emplace_back(value, "");
        } else if (field == "masked" && !form.texts.empty()) {
            // Belongs to the text line before it; without one, the line is refused below.
            form.texts.back().second = value;
        } else {
            throw std::runtime_error("unknown line: " + line);
        }
    }
    return forms;
}

// Lets the secrets be compared whatever order the table lists them in.
std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

TEST(AddressForms, RedactedSecretsAndMaskedTexts) {
    const std::vector<AddressForm> forms = read_address_forms();
    // Stops a truncated or nearly empty table from passing with hardly anything checked.
    ASSERT_GT(forms.size(), 30U);
    for (const AddressForm& form : forms) {
        SCOPED_TRACE(form.address);
        EXPECT_EQ(redact_address(form.address), form.redacted);
        EXPECT_EQ(sorted(address_secrets(form.address)), sorted(form.secrets));
        // A fresh mask for each form, apart from the process-wide one.
        SecretMask mask;
        mask.remember(form.address, form.password);
        for (const auto& [text, masked] : form.texts) {
            EXPECT_EQ(mask.apply(text), masked) << text;
        }
    }
}

TEST(SecretMask, TheNextConnectionReplacesTheSecretsOfTheLast) {
    SecretMask mask;
    EXPECT_EQ(mask.apply("nothing remembered yet"), "nothing remembered yet");
    mask.remember("jdbc:postgresql://u:user%40info@h/db?password=from-query", "argument-pw");
    // Three sources are covered: the password argument, the user info in its decoded form
    // ("user%40info" read as "user@info") and the query parameter.
    EXPECT_EQ(mask.apply("argument-pw, user@info, from-query"), "***, ***, ***");
    mask.remember("jdbc:postgresql://h/db", "ab");
    // The old secrets now pass unchanged. "ab" is shorter than min_length and is masked because it
    // stands between '=' and the end of the text.
    EXPECT_EQ(mask.apply("argument-pw, user@info, password=ab"), "argument-pw, user@info, password=***");
}

// The default logger masks every message, whatever the sink, once the process
// asked for it; a logger set up before keeps its name and level.
TEST(SecretMask, EveryLogLineIsMasked) {
    // Replaces the default logger for the rest of the test process.
    mask_secrets_in_log();
    connection_secrets().remember("jdbc:oracle:thin:u/tiger@h:1521:s", "");
    testing::internal::CaptureStdout();
    spdlog::info("query received [query [select 'tiger' from dual]]");
    spdlog::default_logger()->flush();
    const std::string out = testing::internal::GetCapturedStdout();
    // Clears the shared mask before the checks, so "tiger" is not masked in whatever is logged
    // later.
    connection_secrets().remember("", "");
    EXPECT_NE(out.find("query received [query [select '***' from dual]]"), std::string::npos) << out;
    // The secret must not appear elsewhere in the captured output either.
    EXPECT_EQ(out.find("tiger"), std::string::npos) << out;
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc
