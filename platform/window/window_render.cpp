/*
 * Paints a grid of character cells into a 32-bit pixel buffer and works out where that buffer goes
 * in an output of arbitrary size. Drawing reads a plain array, so the shared atomic grid has to go
 * through copy_cells before render_grid can take it. Inverting works on pixels already drawn, and
 * placement depends on sizes alone.
 */
#include "platform/window/window_render.h"

#include <algorithm>

#include "platform/window/cp437_font.h"

namespace kestuvan {

namespace {

struct CursorCell {
  int row = 0;  // 0-based
  int column = 0;
  int first_pixel_row = CELL_HEIGHT;  // CELL_HEIGHT: no cursor
};

// Row and column are 1-based in the packed value: row 3, column 5 becomes cell 2, 4. Zero, a
// position off the grid or an unknown shape leaves first_pixel_row at CELL_HEIGHT, which no y
// reaches.
CursorCell decode_cursor(std::uint32_t edit_cursor) {
  const int row = static_cast<int>(edit_cursor >> 16 & 0xFF);
  const int column = static_cast<int>(edit_cursor >> 8 & 0xFF);
  const auto shape = static_cast<CursorShape>(edit_cursor & 0xFF);
  CursorCell cursor{row - 1, column - 1, CELL_HEIGHT};
  if (row < 1 || row > SCREEN_ROWS || column < 1 || column > SCREEN_COLUMNS) return cursor;
  if (shape == CursorShape::Overwrite) cursor.first_pixel_row = OVERWRITE_CURSOR_FIRST_ROW;
  if (shape == CursorShape::Insert) cursor.first_pixel_row = INSERT_CURSOR_FIRST_ROW;
  return cursor;
}

}  // namespace

void render_grid(std::span<const Cell, GRID_CELLS> cells, std::uint32_t edit_cursor,
                 std::span<std::uint32_t, PICTURE_PIXELS> pixels) {
  const CursorCell cursor = decode_cursor(edit_cursor);
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
      const Cell cell = cells[static_cast<std::size_t>(row * SCREEN_COLUMNS + column)];
      const auto& glyph = CP437_FONT_8X16[cell_character(cell)];
      const int colour = cell_colour(cell) & 0x0F;
      const bool cursor_here = row == cursor.row && column == cursor.column;
      for (int y = 0; y < CELL_HEIGHT; ++y) {
        // Glyph and background both flip, colour 6 to 9 and black 0 to 15, so the cursor shows on
        // a blank cell too.
        const int flip = cursor_here && y >= cursor.first_pixel_row ? 0x0F : 0;
        const std::size_t line =
            static_cast<std::size_t>((row * CELL_HEIGHT + y) * PICTURE_WIDTH + column * CELL_WIDTH);
        for (int x = 0; x < CELL_WIDTH; ++x) {
          const bool lit = (glyph[static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
          const int index = (lit ? colour : 0) ^ flip;
          pixels[line + static_cast<std::size_t>(x)] =
              PALETTE_ARGB[static_cast<std::size_t>(index)];
        }
      }
    }
  }
}

void copy_cells(const ScreenGrid& grid, std::span<Cell, GRID_CELLS> cells) {
  // Each load is atomic but the loop is not: a concurrent writer can leave old and new cells mixed
  // in the copy.
  for (std::size_t i = 0; i < GRID_CELLS; ++i) {
    cells[i] = grid.cells[i].load(std::memory_order_relaxed);
  }
}

// Alpha stays as it is, and a second call restores the picture.
void invert_picture(std::span<std::uint32_t, PICTURE_PIXELS> pixels) {
  for (std::uint32_t& pixel : pixels) pixel ^= 0x00FFFFFFU;
}

PicturePlace place_picture(int output_width, int output_height) {
  if (output_width <= 0 || output_height <= 0) return {};
  PicturePlace place;
  const int scale = std::min(output_width / PICTURE_WIDTH, output_height / PICTURE_HEIGHT);
  if (scale >= 1) {
    place.width = PICTURE_WIDTH * scale;
    place.height = PICTURE_HEIGHT * scale;
  } else if (output_width * PICTURE_HEIGHT < output_height * PICTURE_WIDTH) {
    // The width is the tighter side: 320 x 480 compares 153600 with 307200 and gives 320 x 240 at
    // 0, 120. The max keeps a very narrow output from rounding the height to 0.
    place.width = output_width;
    place.height = std::max(1, output_width * PICTURE_HEIGHT / PICTURE_WIDTH);
  } else {
    place.height = output_height;
    place.width = std::max(1, output_height * PICTURE_WIDTH / PICTURE_HEIGHT);
  }
  place.x = (output_width - place.width) / 2;
  place.y = (output_height - place.height) / 2;
  return place;
}

}  // namespace kestuvan
