#pragma once
// The text screen: an 80 x 30 grid of code page 437 characters in 16 colours.

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace kestuvan {

struct Console;

inline constexpr int SCREEN_ROWS = 30;
inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int TEXT_WINDOW_FIRST_ROW = 1;
inline constexpr int TEXT_WINDOW_LAST_ROW = 29;
inline constexpr int WHITE = 15;
inline constexpr int CONSOLE_COLOUR = 7;

// One cell: the character in the low byte, its colour in the high byte.
using Cell = std::uint16_t;
constexpr Cell make_cell(std::uint8_t character, int colour) {
  return static_cast<Cell>(character | (colour << 8));
}
constexpr std::uint8_t cell_character(Cell cell) { return static_cast<std::uint8_t>(cell & 0xFF); }
constexpr int cell_colour(Cell cell) { return cell >> 8; }

// The 16 colours as the display's colour registers hold them: 0..63 per component.
struct PaletteColour {
  int red;
  int green;
  int blue;
};
inline constexpr std::array<PaletteColour, 16> PALETTE = {{
    {0, 0, 0},     // black
    {0, 0, 42},    // blue
    {0, 42, 0},    // green
    {0, 42, 42},   // cyan
    {42, 0, 0},    // red
    {42, 0, 42},   // magenta
    {42, 21, 0},   // brown
    {42, 42, 42},  // light grey
    {21, 21, 21},  // dark grey
    {21, 21, 63},  // light blue
    {21, 63, 21},  // light green
    {21, 63, 63},  // light cyan
    {63, 21, 21},  // light red
    {63, 21, 63},  // light magenta
    {63, 63, 21},  // yellow
    {63, 63, 63},  // white
}};

enum class CursorShape : std::uint8_t { Hidden, Overwrite, Insert };

// The picture, shared with whatever presents it: every cell is written with one
// relaxed store and `generation` is published after each screen operation.
struct ScreenGrid {
  std::array<std::atomic<Cell>, SCREEN_ROWS * SCREEN_COLUMNS> cells{};
  std::atomic<std::uint32_t> generation{0};
  // The edit cursor of the line input: row << 16 | column << 8 | shape; 0 when none is shown.
  std::atomic<std::uint32_t> edit_cursor{0};
};

inline Cell read_cell(const ScreenGrid& grid, int row, int column) {
  return grid.cells[static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + (column - 1))].load(
      std::memory_order_relaxed);
}

struct ScreenState {
  int cursor_row = 1;
  int cursor_column = 1;  // 81: the row is full, the next character goes to the next row
  int current_colour = WHITE;
};

enum class DisplayMode : std::uint8_t { Start, Graphics };

struct Screen {
  ScreenGrid grid;
  ScreenState state;
  DisplayMode mode = DisplayMode::Start;
  std::uint32_t generation = 0;  // the writer's copy of grid.generation
};

void set_display_mode(Console& console);
void clear_screen(Console& console);
void set_colour(Console& console, int colour);
void move_cursor(Console& console, int row, int column);
void write_text(Console& console, std::string_view text);
void write_text_line(Console& console, std::string_view text);
void write_number_line(Console& console, float value);
void end_line(Console& console);

// Lower-level pieces shared with the console output and the line input.
void draw_cell(Screen& screen, int row, int column, std::uint8_t character, int colour);
void scroll_rows_up(Screen& screen, int first_row, int last_row);
void publish(Screen& screen);
void show_edit_cursor(Screen& screen, int row, int column, CursorShape shape);

}  // namespace kestuvan
