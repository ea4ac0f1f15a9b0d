#include "basic_utils/system_error.h"

#include <cerrno>
#include <system_error>

namespace okt::basic_utils {

std::string errno_text(int error) { return std::generic_category().message(error); }

void throw_system_error(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void throw_errno(const std::string& what) { throw_system_error(errno, what); }

}  // namespace okt::basic_utils
