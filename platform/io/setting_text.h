#pragma once
// How a value from outside (an environment variable, an option) is echoed in a message: once,
// quoted, at most SETTING_ECHO_LIMIT characters with a mark where it was cut, and every control
// byte or byte outside printable ASCII written as \xHH, so that no value can drive the terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestuvan {

inline constexpr std::size_t SETTING_ECHO_LIMIT = 80;

// "value" as above, e.g. "ab\x1B[31m" or "aaaa…" (cut, 100000 bytes).
std::string quoted_setting(std::string_view value);

}  // namespace kestuvan
