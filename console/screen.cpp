/*
 * Places characters and colours in the shared cell grid and keeps the text cursor that decides
 * where the next ones go. The write functions pass their text to write_characters, which wraps and
 * scrolls through end_line, and then publish, so that readers of the grid see the generation move
 * on. Cursor and colour live in ScreenState and carry over from call to call.
 */
#include "console/screen.h"

#include "console/console.h"
#include "console/number_format.h"
#include "console/runtime_errors.h"

namespace kestuvan {
namespace {

constexpr CodeLocation MODE_LOCATION{0x1000, 0x0010};
constexpr CodeLocation COLOUR_LOCATION{0x1000, 0x0020};
constexpr CodeLocation CURSOR_LOCATION{0x1000, 0x0030};

// Rows and columns count from 1, so row 2, column 1 is index 80. Nothing is checked here: column
// 81 would land on the next row.
std::atomic<Cell>& cell_at(ScreenGrid& grid, int row, int column) {
  return grid.cells[static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + (column - 1))];
}

void write_characters(Console& console, std::string_view text) {
  Screen& screen = console.screen;
  ScreenState& state = screen.state;
  const auto length = static_cast<int>(text.size());
  // A text too long for the rest of the row starts on a fresh one: at column 60, 21 cells are
  // left, so 22 characters move down. From column 1 the loop splits it instead.
  if (length > 0 && length > SCREEN_COLUMNS + 1 - state.cursor_column && state.cursor_column != 1) {
    end_line(console);
  }
  for (const char character : text) {
    // The wrap waits for a further character, so a text that just fills row 29 does not scroll
    // yet.
    if (state.cursor_column == SCREEN_COLUMNS + 1) {
      end_line(console);
    }
    draw_cell(screen, state.cursor_row, state.cursor_column, static_cast<std::uint8_t>(character),
              state.current_colour);
    ++state.cursor_column;
  }
}

}  // namespace

void draw_cell(Screen& screen, int row, int column, std::uint8_t character, int colour) {
  cell_at(screen.grid, row, column).store(make_cell(character, colour), std::memory_order_relaxed);
}

void scroll_rows_up(Screen& screen, int first_row, int last_row) {
  // Top to bottom, so each row is read before it is overwritten.
  for (int row = first_row; row < last_row; ++row) {
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
      cell_at(screen.grid, row, column)
          .store(cell_at(screen.grid, row + 1, column).load(std::memory_order_relaxed),
                 std::memory_order_relaxed);
    }
  }
  for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
    cell_at(screen.grid, last_row, column).store(0, std::memory_order_relaxed);
  }
}

void publish(Screen& screen) {
  // Release order lets a reader that acquires this number see the cells stored before it.
  screen.grid.generation.store(++screen.generation, std::memory_order_release);
}

void show_edit_cursor(Screen& screen, int row, int column, CursorShape shape) {
  // Row 2, column 5 with Insert packs to 0x020502; Hidden ignores the place.
  const std::uint32_t packed = shape == CursorShape::Hidden
                                   ? 0
                                   : (static_cast<std::uint32_t>(row) << 16) |
                                         (static_cast<std::uint32_t>(column) << 8) |
                                         static_cast<std::uint32_t>(shape);
  screen.grid.edit_cursor.store(packed, std::memory_order_relaxed);
  publish(screen);
}

void set_display_mode(Console& console) {
  console.start.screen_used = true;
  Screen& screen = console.screen;
  // A repeated call leaves picture, cursor and colour alone.
  if (screen.mode == DisplayMode::Graphics) {
    return;
  }
  if (!console.devices.display.enter_graphics_mode(screen.grid)) {
    raise_error(console, ERROR_ILLEGAL_FUNCTION_CALL, MODE_LOCATION);
  }
  screen.mode = DisplayMode::Graphics;
  for (auto& cell : screen.grid.cells) {
    cell.store(0, std::memory_order_relaxed);
  }
  screen.state = ScreenState{};
  publish(screen);
}

void clear_screen(Console& console) {
  console.start.screen_used = true;
  Screen& screen = console.screen;
  for (auto& cell : screen.grid.cells) {
    cell.store(0, std::memory_order_relaxed);
  }
  // The colour stays, unlike in set_display_mode.
  screen.state.cursor_row = 1;
  screen.state.cursor_column = 1;
  publish(screen);
}

void set_colour(Console& console, int colour) {
  console.start.screen_used = true;
  if (colour < 0 || colour > 15) {
    raise_error(console, ERROR_ILLEGAL_FUNCTION_CALL, COLOUR_LOCATION);
  }
  console.screen.state.current_colour = colour;
}

void move_cursor(Console& console, int row, int column) {
  console.start.screen_used = true;
  // Column 81 is refused, though writing can leave the cursor there.
  if (row < 1 || row > SCREEN_ROWS || column < 1 || column > SCREEN_COLUMNS) {
    raise_error(console, ERROR_ILLEGAL_FUNCTION_CALL, CURSOR_LOCATION);
  }
  console.screen.state.cursor_row = row;
  console.screen.state.cursor_column = column;
}

void write_text(Console& console, std::string_view text) {
  console.start.screen_used = true;
  write_characters(console, text);
  publish(console.screen);
}

void write_text_line(Console& console, std::string_view text) {
  console.start.screen_used = true;
  write_characters(console, text);
  end_line(console);
  publish(console.screen);
}

void write_number_line(Console& console, float value) {
  console.start.screen_used = true;
  const NumberText number = format_number(value);
  write_characters(console, number.view());
  end_line(console);
  publish(console.screen);
}

void end_line(Console& console) {
  ScreenState& state = console.screen.state;
  state.cursor_column = 1;
  // Row 30 lies below the scrolling window: ending a line there, as on row 29, scrolls rows 1 to
  // 29 and leaves the cursor on row 29.
  if (state.cursor_row < TEXT_WINDOW_LAST_ROW) {
    ++state.cursor_row;
    return;
  }
  scroll_rows_up(console.screen, TEXT_WINDOW_FIRST_ROW, TEXT_WINDOW_LAST_ROW);
  state.cursor_row = TEXT_WINDOW_LAST_ROW;
  publish(console.screen);
}

}  // namespace kestuvan
