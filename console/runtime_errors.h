#pragma once
// Run-time errors and every way the process ends.

#include <cstdint>
#include <string_view>

namespace kestuvan {

struct Console;

inline constexpr std::string_view MODULE_NAME = "KVELDIR ";

inline constexpr std::uint8_t ERROR_ILLEGAL_FUNCTION_CALL = 5;
inline constexpr std::uint8_t ERROR_OVERFLOW = 6;
inline constexpr std::uint8_t ERROR_DIVISION_BY_ZERO = 11;
inline constexpr std::uint8_t ERROR_TYPE_MISMATCH = 13;
inline constexpr std::uint8_t ERROR_INPUT_PAST_END = 62;

// Where a failing operation stands, shown as SSSS:OOOO in the report.
struct CodeLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

std::string_view error_text(std::uint8_t error);

void start_services(Console& console);
[[noreturn]] void raise_error(Console& console, std::uint8_t error, CodeLocation where);
[[noreturn]] void end_program(Console& console);
[[noreturn]] void break_program(Console& console);
// The sensor cannot be read any more: a run-time failure, exit code 1; the reason is said on
// the way out, after the display is given back.
[[noreturn]] void end_for_lost_sensor(Console& console);
[[noreturn]] void restore_services(Console& console, bool acknowledge);

// Console output: on the screen at the cursor in the console's colour, on the display
// found at start, or into redirected standard output.
void write_console(Console& console, std::string_view text);

// floor(a / b) with a 64-bit significand, faulting as the floating-point unit would: 0 / 0 and
// results beyond single range give Overflow, a nonzero value over 0 gives Division by zero.
float checked_floor_quotient(Console& console, float dividend, float divisor, CodeLocation where);

}  // namespace kestuvan
