/*
 * Plays console output onto a text screen whose cells and cursor live in the caller's
 * StartDisplay, so output split over several writes goes on where the last one stopped.
 */
#include "app/scenario/start_display.h"

#include <algorithm>

namespace kestuvan {
namespace {

void line_feed(StartDisplay& display) {
  if (display.cursor_row < START_ROWS) {
    ++display.cursor_row;
    return;
  }
  // On the last row the cursor stays and the text moves up, dropping the top row. The ranges
  // overlap, which a forward copy allows because the cells move to lower positions.
  std::copy(display.cells.begin() + START_COLUMNS, display.cells.end(), display.cells.begin());
  std::fill(display.cells.end() - START_COLUMNS, display.cells.end(), Cell{0});
}

}  // namespace

void clear_start_display(StartDisplay& display) {
  display.cells.fill(0);
  display.cursor_row = 1;
  display.cursor_column = 1;
}

void write_start_display(StartDisplay& display, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    if (byte == '\r') {
      display.cursor_column = 1;
    } else if (byte == '\n') {
      line_feed(display);
    } else {
      // The wrap waits for the next drawn byte: 80 characters followed by CR LF move down one row,
      // not two.
      if (display.cursor_column > START_COLUMNS) {
        display.cursor_column = 1;
        line_feed(display);
      }
      // Row 2, column 1 is cell 80.
      display.cells[static_cast<std::size_t>((display.cursor_row - 1) * START_COLUMNS +
                                             (display.cursor_column - 1))] =
          make_cell(byte, CONSOLE_COLOUR);
      ++display.cursor_column;
    }
  }
}

ScreenPicture start_display_picture(const StartDisplay& display) {
  return ScreenPicture{.mode = DisplayMode::Start,
                       .rows = START_ROWS,
                       .cursor_row = display.cursor_row,
                       .cursor_column = display.cursor_column,
                       .colour = CONSOLE_COLOUR,
                       .cells = {display.cells.begin(), display.cells.end()}};
}

}  // namespace kestuvan
