#pragma once
// The message of the exception an action throws, for tests that compare it.

#include <string>
#include <utility>

namespace okt::duvovezar::rud::jdbc::test_support {

// What `action` threw as `Error`; a fixed text when it threw nothing, so that
// a missing failure shows as a mismatch of texts. Other exceptions pass on.
template <typename Error, typename Action>
std::string error_of(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no such exception>";
}

}  // namespace okt::duvovezar::rud::jdbc::test_support
