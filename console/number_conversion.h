#pragma once
// The typed line to a number: decimal with D or E exponent, &H and &O whole
// numbers, type marks, and everything after the number rejected.

#include <cstdint>
#include <span>

namespace kestuvan {

enum class ConversionOutcome : std::uint8_t {
  Number,        // the value, with nothing but blanks after it
  Redo,          // something other than blanks follows the number
  Overflow,      // beyond single (or double) range
  TypeMismatch,  // a type mark that does not fit the number
};

struct Conversion {
  ConversionOutcome outcome = ConversionOutcome::Number;
  float value = 0.0F;
};

Conversion convert_number_line(std::span<const std::uint8_t> text);

}  // namespace kestuvan
