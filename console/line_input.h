#pragma once
// The line input: a prompt, one edited line, a single-precision number.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestuvan {

struct Console;

inline constexpr std::size_t MAX_LINE_LENGTH = 255;

// Decides whether an accepted number may be returned; a refused one is answered
// like a line that is not a number.
using NumberAcceptance = bool (*)(float value);

float read_number_line(Console& console, std::string_view prompt,
                       NumberAcceptance acceptance = nullptr);

}  // namespace kestuvan
