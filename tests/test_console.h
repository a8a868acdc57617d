#pragma once
// A console on memory devices, and helpers to read the grid back.

#include <string>

#include "console/console.h"
#include "platform/substitutes/memory_devices.h"

namespace kestuvan::testing {

using TestConsole = MemoryConsole;

// The characters of one row from `column`, `length` cells long; 0x00 reads as a blank.
inline std::string row_text(const Console& console, int row, int column = 1, int length = 80) {
  std::string text;
  for (int c = column; c < column + length; ++c) {
    const auto character = cell_character(read_cell(console.screen.grid, row, c));
    text.push_back(character == 0 ? ' ' : static_cast<char>(character));
  }
  return text;
}

inline int colour_at(const Console& console, int row, int column) {
  return cell_colour(read_cell(console.screen.grid, row, column));
}

// Runs `body`, expecting the process to end; returns the exit code.
template <typename Body>
int exit_code_of(Body&& body) {
  try {
    body();
  } catch (const ProcessExit& exit) {
    return exit.code;
  }
  return -1;
}

}  // namespace kestuvan::testing
