#pragma once
// The transcript's texts: screen dumps and the kept standard output.

#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace kestuvan {

inline constexpr int START_ROWS = 25;
inline constexpr int START_COLUMNS = 80;

// What a dump shows: the cells of the display now shown, row by row, 80 to a row.
struct ScreenPicture {
  DisplayMode mode = DisplayMode::Start;
  int rows = START_ROWS;
  int cursor_row = 1;
  int cursor_column = 1;
  int colour = CONSOLE_COLOUR;
  std::vector<Cell> cells;
};

std::string format_dump(const ScreenPicture& picture);

// The `--- stdout` section with its escapes, ending with a line break.
std::string format_kept_stdout(std::string_view bytes);

}  // namespace kestuvan
