#pragma once
// A failure to set the program up (no device, no permission, a bad setting):
// reported as one line on standard error before the screen is touched, exit code 1.

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestuvan {

struct SetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The one way from errno to a set-up failure: "WHAT: <errno's text>; WHAT_TO_DO".
[[noreturn]] void throw_setup_error(std::string_view what, int error, std::string_view what_to_do);

}  // namespace kestuvan
