#pragma once
// A Java exception as the JNI exception check reports it. An SQLException also
// brings what the database said, in fields of their own, so that nobody has to
// read them back out of the text.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace okt::duvovezar::rud::jdbc::jni {

struct SqlError {
    std::string sqlstate;  // five characters; empty when the driver gave none
    std::int32_t vendor_code{0};
    std::string message;  // the exception's own message, secrets masked
};

class JavaException : public std::runtime_error {
public:
    JavaException(const std::string& what, std::shared_ptr<const SqlError> sql_error)
        : std::runtime_error(what), m_sql_error(std::move(sql_error)) {}

    // Null unless the exception was an SQLException.
    [[nodiscard]] const std::shared_ptr<const SqlError>& sql_error() const noexcept { return m_sql_error; }

private:
    std::shared_ptr<const SqlError> m_sql_error;
};

}  // namespace okt::duvovezar::rud::jdbc::jni
