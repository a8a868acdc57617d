#pragma once
// A failure to set the program up (no device, no permission, a bad setting):
// reported as one line on standard error before the screen is touched, exit code 1.

#include <stdexcept>

namespace kestuvan {

struct SetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace kestuvan
