#pragma once
// Failed system calls, reported one way: the errno value as a
// std::system_error of the generic category, or as the system's text.

#include <string>

namespace okt::basic_utils {

// The system's description of an errno value ("No such file or directory").
std::string errno_text(int error);

// Throws std::system_error for `error`; what() reads "<what>: <errno text>".
[[noreturn]] void throw_system_error(int error, const std::string& what);

// The same for the calling thread's errno. A `what` built by formatting is
// built first; that does not touch errno unless it fails (and then throws).
[[noreturn]] void throw_errno(const std::string& what);

}  // namespace okt::basic_utils
