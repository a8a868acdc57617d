#pragma once
// The display text of a single-precision number: a sign position, at most seven
// significant digits, no zero before the point, and one trailing blank.

#include <array>
#include <cstdint>
#include <string_view>

namespace kestuvan {

struct NumberText {
  std::array<char, 16> characters{};
  std::uint8_t length = 0;

  std::string_view view() const { return {characters.data(), length}; }
};

NumberText format_number(float value);

}  // namespace kestuvan
