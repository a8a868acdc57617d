#pragma once
// How a value from outside (an environment variable, an option) is echoed in a message: once,
// quoted, at most SETTING_ECHO_LIMIT characters with a mark where it was cut, and every control
// byte or byte outside printable ASCII written as \xHH, so that no value can drive the terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestuvan {

inline constexpr std::size_t SETTING_ECHO_LIMIT = 80;

// "value" as above, e.g. "ab\x1B[31m" or "aaaa…" (cut, 100000 bytes); `limit` characters at
// most where the echo is a part of one already shown.
std::string quoted_setting(std::string_view value, std::size_t limit = SETTING_ECHO_LIMIT);
// The same without the quotes, for a value the program has accepted and names in a line of its
// own (an MQTT URL): ab\x1B[31m, or aaaa… (cut, 100000 bytes).
std::string escaped_setting(std::string_view value, std::size_t limit = SETTING_ECHO_LIMIT);

// The longest message line, beyond which message_line cuts.
inline constexpr std::size_t MESSAGE_LINE_LIMIT = 1000;

// A message of the program's own made safe for one line of standard error, the last guard for
// a piece of outside text that reached it unquoted: control bytes escaped as quoted_setting
// does, at most MESSAGE_LINE_LIMIT characters with the length said where it was cut.
std::string message_line(std::string_view message);

}  // namespace kestuvan
