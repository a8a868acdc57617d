/*
 * Starts the console services, writes console text, reports run-time errors and ends the process.
 * start_services saves the settings that restore_services later puts back, so it must run first.
 * Every ending here goes through restore_services, which exits with console.exit_code; a caller
 * that wants a particular code sets it beforehand. write_console picks the destination for each
 * piece of text, and so error reports reach a redirected file as well as the screen.
 */
#include "console/runtime_errors.h"

#include <array>
#include <cfenv>
#include <cmath>
#include <exception>
#include <limits>

#include "console/console.h"

namespace kestuvan {
namespace {

constexpr std::string_view ACKNOWLEDGE_PROMPT = "Hit any key to return to system";
constexpr std::string_view LINE_END = "\r\n";
constexpr int BUSY_PAUSE_ITERATIONS = 200 * 1000;

// Rows and columns count from 1. The cells are drawn first and published once at the end.
void write_console_on_screen(Screen& screen, std::string_view text) {
  ScreenState& state = screen.state;
  const auto line_feed = [&state, &screen] {
    if (state.cursor_row < SCREEN_ROWS) {
      ++state.cursor_row;
    } else {
      scroll_rows_up(screen, 1, SCREEN_ROWS);
    }
  };
  for (const char character : text) {
    if (character == '\r') {
      state.cursor_column = 1;
    } else if (character == '\n') {
      line_feed();
    } else {
      // The wrap waits for the next character: after the last column is filled the cursor stands
      // one past it, so a full line followed by CR LF leaves no blank row.
      if (state.cursor_column > SCREEN_COLUMNS) {
        state.cursor_column = 1;
        line_feed();
      }
      draw_cell(screen, state.cursor_row, state.cursor_column, static_cast<std::uint8_t>(character),
                CONSOLE_COLOUR);
      ++state.cursor_column;
    }
  }
  publish(screen);
}

// Writes the highest digit first, four characters from `at`: 0x03F0 becomes 03F0.
void append_hex4(std::array<char, 9>& out, std::size_t at, std::uint16_t value) {
  constexpr std::string_view DIGITS = "0123456789ABCDEF";
  for (int shift = 12, i = 0; shift >= 0; shift -= 4, ++i) {
    out[at + static_cast<std::size_t>(i)] = DIGITS[(value >> shift) & 0xF];
  }
}

void busy_pause() {
  // volatile makes every read and write count, so the optimiser cannot drop the empty loop.
  volatile int counter = 0;
  while (counter < BUSY_PAUSE_ITERATIONS) {
    counter = counter + 1;
  }
}

}  // namespace

std::string_view error_text(std::uint8_t error) {
  switch (error) {
    case ERROR_ILLEGAL_FUNCTION_CALL:
      return "Illegal function call";
    case ERROR_OVERFLOW:
      return "Overflow";
    case ERROR_DIVISION_BY_ZERO:
      return "Division by zero";
    case ERROR_TYPE_MISMATCH:
      return "Type mismatch";
    default:
      // ERROR_INPUT_PAST_END has no case of its own and also ends up here.
      return "Unprintable error";
  }
}

void start_services(Console& console) {
  SystemConsole& system = console.devices.system;
  system.take_break_keys();
  console.start.screen_used = false;
  console.start.output_is_console = system.output_is_console();
  console.start.input_is_console = system.input_is_console();
  // Read before checking is switched off below; otherwise the exit would restore the wrong
  // setting.
  console.start.break_setting = system.break_checking();
  system.set_break_checking(false);
  // Arithmetic faults are detected where the results are rounded to single precision.
  std::fesetround(FE_TONEAREST);
}

void write_console(Console& console, std::string_view text) {
  // Redirection is tested first, so redirected text stays out of the graphics screen.
  if (!console.start.output_is_console) {
    console.devices.system.write_output(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  } else if (console.screen.mode == DisplayMode::Graphics) {
    write_console_on_screen(console.screen, text);
  } else {
    console.devices.display.write_start_console(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
}

void raise_error(Console& console, std::uint8_t error, CodeLocation where) {
  console.exit_code = 255;
  // Four digits, a colon and four digits, as in 0012:03F0. There is no terminating zero, so the
  // length is passed along with the data.
  std::array<char, 9> location{};
  append_hex4(location, 0, where.segment);
  location[4] = ':';
  append_hex4(location, 5, where.offset);
  write_console(console, LINE_END);
  write_console(console, error_text(error));
  write_console(console, " in ");
  write_console(console, "module ");
  write_console(console, MODULE_NAME);
  write_console(console, " at address ");
  write_console(console, {location.data(), location.size()});
  write_console(console, LINE_END);
  restore_services(console, true);
}

void end_program(Console& console) { restore_services(console, false); }

void end_for_lost_sensor(Console& console) {
  console.exit_code = 1;
  restore_services(console, false);
}

void break_program(Console& console) {
  // Drops keys typed before the break. The exit code stays as it was.
  console.devices.keyboard.flush();
  write_console(console, "*Break*");
  restore_services(console, true);
}

void restore_services(Console& console, bool acknowledge) {
  Keyboard& keyboard = console.devices.keyboard;
  // Without a keyboard that can deliver a key the wait would never end: as when redirected.
  if (acknowledge && console.start.input_is_console && console.start.output_is_console &&
      keyboard.can_deliver()) {
    // The prompt comes before the display mode is restored, so the report is still on the screen
    // while the user reads it.
    write_console(console, LINE_END);
    write_console(console, ACKNOWLEDGE_PROMPT);
    busy_pause();
    // Discards keys struck before or during the pause, so that only a fresh key ends the wait.
    keyboard.flush();
    static_cast<void>(keyboard.wait());
    keyboard.flush();
    write_console(console, LINE_END);
  }
  if (console.start.screen_used && console.screen.mode != DisplayMode::Start) {
    console.devices.display.restore_start_mode();
    console.screen.mode = DisplayMode::Start;
  }
  // Removes the tick source, if one was installed, before the process goes away.
  shutdown_periodic_event(console.event);
  console.devices.system.set_break_checking(console.start.break_setting);
  console.devices.system.exit_process(console.exit_code);
  std::terminate();  // exit_process never returns
}

float checked_floor_quotient(Console& console, float dividend, float divisor, CodeLocation where) {
  // 5 / 0 gives Division by zero, while 0 / 0 and NaN / 0 give Overflow. raise_error does not
  // return, so the division below never meets a zero divisor.
  if (divisor == 0.0F) {
    raise_error(console,
                dividend == 0.0F || std::isnan(dividend) ? ERROR_OVERFLOW : ERROR_DIVISION_BY_ZERO,
                where);
  }
  // The floor is taken before rounding to single. 25165826 / 8388609 lies just under 3 and would
  // round to 3 as a float, yet its floor is 2. Negative quotients go down: -7 / 2 gives -4.
  const long double result = std::floor(static_cast<long double>(dividend) / divisor);
  const auto rounded = static_cast<float>(result);
  // Narrowing can overflow where the wider quotient did not: 1E38 / 0.01 is beyond single range. A
  // NaN operand also ends here.
  if (std::isinf(rounded) || std::isnan(rounded)) {
    raise_error(console, ERROR_OVERFLOW, where);
  }
  return rounded;
}

}  // namespace kestuvan
