#pragma once
// The picture of the character grid: 640 x 480 ARGB8888 pixels, the glyphs of code page 437 in
// the 16 standard colours on black, with the edit cursor of the line input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/screen.h"

namespace kestuvan {

inline constexpr int CELL_WIDTH = 8;
inline constexpr int CELL_HEIGHT = 16;
inline constexpr int PICTURE_WIDTH = SCREEN_COLUMNS * CELL_WIDTH;
inline constexpr int PICTURE_HEIGHT = SCREEN_ROWS * CELL_HEIGHT;
inline constexpr std::size_t GRID_CELLS = SCREEN_ROWS * SCREEN_COLUMNS;
inline constexpr std::size_t PICTURE_PIXELS = PICTURE_WIDTH * PICTURE_HEIGHT;

// The cursor marks its cell by turning colour index i into i ^ 15 in these pixel rows.
inline constexpr int OVERWRITE_CURSOR_FIRST_ROW = 14;  // an underline
inline constexpr int INSERT_CURSOR_FIRST_ROW = 8;      // the lower half of the cell

// A palette component of 0..63 on the 0..255 scale, rounded to nearest.
constexpr std::uint32_t scale_component(int step63) {
  return static_cast<std::uint32_t>((step63 * 255 + 31) / 63);
}
constexpr std::uint32_t argb_from_steps(const PaletteColour& colour) {
  return 0xFF000000U | scale_component(colour.red) << 16 | scale_component(colour.green) << 8 |
         scale_component(colour.blue);
}

inline constexpr std::array<std::uint32_t, 16> PALETTE_ARGB = [] {
  std::array<std::uint32_t, 16> argb{};
  for (std::size_t index = 0; index < argb.size(); ++index) {
    argb[index] = argb_from_steps(PALETTE[index]);
  }
  return argb;
}();

// Where the picture stands in the window's output pixels.
struct PicturePlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PicturePlace&, const PicturePlace&) = default;
};

// The largest whole multiple of the picture that fits an output of this size, centred; an
// output smaller than the picture shows all of it, shrunk to fit.
PicturePlace place_picture(int output_width, int output_height);

// Draws every cell and, unless `edit_cursor` is 0, the cursor it names (row << 16 | column << 8 |
// CursorShape); a cursor outside the grid is not drawn.
void render_grid(std::span<const Cell, GRID_CELLS> cells, std::uint32_t edit_cursor,
                 std::span<std::uint32_t, PICTURE_PIXELS> pixels);

// The cells of the shared grid as they stand now.
void copy_cells(const ScreenGrid& grid, std::span<Cell, GRID_CELLS> cells);

// The flash that stands for the bell: every pixel in its complementary colour.
void invert_picture(std::span<std::uint32_t, PICTURE_PIXELS> pixels);

}  // namespace kestuvan
