#pragma once
// The display found at start: 80 x 25 text, blank, console output in colour 7.

#include <array>
#include <cstdint>
#include <span>

#include "app/scenario/transcript.h"
#include "console/screen.h"

namespace kestuvan {

struct StartDisplay {
  std::array<Cell, START_ROWS * START_COLUMNS> cells{};
  int cursor_row = 1;
  int cursor_column = 1;  // 81: the row is full, the next character goes to the next row
};

void clear_start_display(StartDisplay& display);
// Console output: carriage return and line feed move the cursor, every other byte is drawn.
void write_start_display(StartDisplay& display, std::span<const std::uint8_t> bytes);
ScreenPicture start_display_picture(const StartDisplay& display);

}  // namespace kestuvan
