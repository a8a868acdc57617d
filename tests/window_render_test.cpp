/*
 * Checks the way from a grid of character cells to a picture of ARGB pixels: where the picture
 * sits in the output, the font bits, the drawing with its edit cursor, and the inversion. Tests on
 * the Picture fixture fill cells with put, draw them with render and then read pixels back, so a
 * put has no effect on the pixels until the next render. Rows and columns of cells count from 1,
 * pixels inside a cell from 0.
 */
#if defined(KESTUVAN_HAVE_WINDOW)

#include "platform/window/window_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <set>
#include <vector>

#include "platform/window/cp437_font.h"

namespace kestuvan {
namespace {

using Glyph = std::array<std::uint8_t, 16>;
// Opaque black, with the alpha byte set as in every pixel the palette test expects.
constexpr std::uint32_t BLACK = 0xFF000000;

class Picture : public ::testing::Test {
 protected:
  void put(int row, int column, std::uint8_t character, int colour) {
    // Turns the 1-based place into a 0-based index: row 2, column 1 is index SCREEN_COLUMNS.
    cells[static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + column - 1)] =
        make_cell(character, colour);
  }
  // The default cursor word 0 means row 0, which lies outside the grid, so no cursor is drawn.
  void render(std::uint32_t edit_cursor = 0) {
    // A span of fixed size does not check the vector's length; `pixels` must hold exactly
    // PICTURE_PIXELS elements.
    render_grid(cells, edit_cursor, std::span<std::uint32_t, PICTURE_PIXELS>(pixels));
  }
  std::uint32_t pixel(int row, int column, int x, int y) const {
    return pixels[static_cast<std::size_t>(((row - 1) * CELL_HEIGHT + y) * PICTURE_WIDTH +
                                           (column - 1) * CELL_WIDTH + x)];
  }
  // The cell shows `glyph`, its lit pixels in colour index `lit` and the others in `unlit`, in
  // pixel rows first_y up to end_y.
  void expect_cell(int row, int column, const Glyph& glyph, int lit, int unlit = 0, int first_y = 0,
                   int end_y = CELL_HEIGHT) const {
    for (int y = first_y; y < end_y; ++y) {
      for (int x = 0; x < CELL_WIDTH; ++x) {
        // The highest bit of a glyph byte is the leftmost pixel: 0x80 lights x = 0 and 0x01 lights
        // x = 7.
        const bool on = (glyph[static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
        // ASSERT leaves this helper at the first wrong pixel, which avoids a message for each
        // pixel, but the calling test goes on.
        ASSERT_EQ(pixel(row, column, x, y),
                  PALETTE_ARGB[static_cast<std::size_t>(on ? lit : unlit)])
            << "cell " << row << "," << column << " pixel " << x << "," << y;
      }
    }
  }

  std::array<Cell, GRID_CELLS> cells{};
  // The starting value is not an opaque colour, so a pixel that rendering fails to write cannot
  // pass for black.
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(PICTURE_PIXELS, 0x12345678);
};

TEST(PicturePlace, LargestWholeMultipleThatFitsTheOutputCentred) {
  struct Case {
    int width, height;
    PicturePlace place;
  };
  // The place lists x, y, width and height. For 2560 x 1440 the width allows scale 4 and the
  // height 3, so 3 is used: 1920 x 1440, with (2560 - 1920) / 2 = 320 at the left. An odd
  // remainder rounds down, as 639 / 2 = 319 does for width 1279.
  for (const Case& given : {
           Case{640, 480, {0, 0, 640, 480}},
           Case{1920, 1080, {320, 60, 1280, 960}},  // the whole screen at scale 2, centred
           Case{1024, 768, {192, 144, 640, 480}},
           Case{2560, 1440, {320, 0, 1920, 1440}},
           Case{1279, 2000, {319, 760, 640, 480}},
           Case{320, 480, {0, 120, 320, 240}},  // smaller than the picture: all of it, shrunk
           Case{640, 240, {160, 0, 320, 240}},
           Case{0, 0, {}},
       }) {
    EXPECT_EQ(place_picture(given.width, given.height), given.place)
        << given.width << " x " << given.height;
  }
}

TEST(Cp437Font, KnownGlyphsStandWhereCodePage437PutsThem) {
  EXPECT_EQ(CP437_FONT_8X16[0x41], (Glyph{0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6,
                                          0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(CP437_FONT_8X16[0xF8], (Glyph{0x00, 0x38, 0x6C, 0x6C, 0x38, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  Glyph full_block;
  full_block.fill(0xFF);
  EXPECT_EQ(CP437_FONT_8X16[0xDB], full_block);
}

TEST(Cp437Font, EveryCodeButTheThreeBlanksHasAGlyphOfItsOwn) {
  std::set<Glyph> seen;
  for (int code = 0; code < 256; ++code) {
    const Glyph& glyph = CP437_FONT_8X16[static_cast<std::size_t>(code)];
    if (code == 0x00 || code == 0x20 || code == 0xFF) {
      EXPECT_EQ(glyph, Glyph{}) << code;
      continue;
    }
    EXPECT_NE(glyph, Glyph{}) << "code " << code << " is blank";
    // insert reports false when the set already holds the same sixteen bytes.
    EXPECT_TRUE(seen.insert(glyph).second) << "code " << code << " repeats a glyph";
  }
}

TEST_F(Picture, DrawsEachGlyphInItsColourAndEveryOtherPixelBlack) {
  struct Placed {
    int row, column;
    std::uint8_t character;
    int colour;
  };
  const Placed placed[] = {
      {1, 1, 'A', 4}, {7, 44, 0x85, 6}, {30, 80, 0xF8, 14}, {15, 40, 0xDB, 15}, {29, 2, '?', 9}};
  for (const Placed& cell : placed) put(cell.row, cell.column, cell.character, cell.colour);
  render();

  std::size_t lit_pixels = 0;
  for (const Placed& cell : placed) {
    const Glyph& glyph = CP437_FONT_8X16[cell.character];
    expect_cell(cell.row, cell.column, glyph, cell.colour);
    // Counts the set bits of each glyph. The cells are distinct and none is drawn in colour 0, so
    // the total must equal the number of pixels that are not black; a larger count means something
    // was drawn outside the glyphs.
    for (const std::uint8_t line : glyph)
      lit_pixels += static_cast<std::size_t>(std::popcount(line));
  }
  EXPECT_EQ(static_cast<std::size_t>(std::count_if(pixels.begin(), pixels.end(),
                                                   [](std::uint32_t p) { return p != BLACK; })),
            lit_pixels);
}

TEST_F(Picture, BlankInWhiteOverACharacterLeavesABlackCell) {
  put(5, 10, 'W', 15);
  render();
  // The second render goes over the same pixels, so any trace left of the 'W' would show.
  put(5, 10, ' ', 15);
  render();
  expect_cell(5, 10, Glyph{}, 15);
}

TEST_F(Picture, PaletteHasTheSixteenStandardColoursAtSixtyFourSteps) {
  const std::uint32_t expected[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                      0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                      0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  // Code 0xDB fills its whole cell, so one sampled pixel is enough to read each colour.
  for (int colour = 0; colour < 16; ++colour) put(2, colour + 1, 0xDB, colour);
  render();
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(pixel(2, colour + 1, 3, 7), 0xFF000000 | expected[colour]) << "colour " << colour;
  }
}

TEST_F(Picture, EditCursorTurnsItsRowsOfTheCellToTheOppositeColours) {
  const auto cursor = [](int row, int column, CursorShape shape) {
    // Packs the row from bit 16, the column from bit 8 and the shape in the low bits: row 3,
    // column 5 gives 0x030500 plus the shape.
    return static_cast<std::uint32_t>(row << 16 | column << 8 | static_cast<int>(shape));
  };
  const Glyph& a = CP437_FONT_8X16['A'];
  put(3, 5, 'A', 4);

  render(cursor(3, 5, CursorShape::Overwrite));
  expect_cell(3, 5, a, 4, 0, 0, OVERWRITE_CURSOR_FIRST_ROW);
  // Opposite means the colour index XOR 15: the letter's 4 becomes 11 and the background's 0
  // becomes 15.
  expect_cell(3, 5, a, 4 ^ 15, 15, OVERWRITE_CURSOR_FIRST_ROW);

  render(cursor(3, 6, CursorShape::Insert));
  // The cursor has moved on, so the cell it covered must be back in its own colours.
  expect_cell(3, 5, a, 4);
  Glyph lower_half{};
  // Cell 6 is blank, so its cursor looks like a glyph that is solid from the cursor's first row
  // down.
  std::fill(lower_half.begin() + INSERT_CURSOR_FIRST_ROW, lower_half.end(), 0xFF);
  expect_cell(3, 6, lower_half, 15);

  render();
  const std::vector<std::uint32_t> without_cursor = pixels;
  // A hidden shape, or a place beyond the grid on either side, must leave the picture untouched.
  for (const std::uint32_t not_shown :
       {cursor(3, 5, CursorShape::Hidden), cursor(3, 81, CursorShape::Overwrite),
        cursor(31, 5, CursorShape::Insert), cursor(0, 5, CursorShape::Insert)}) {
    render(not_shown);
    EXPECT_EQ(pixels, without_cursor) << std::hex << not_shown;
  }
}

TEST_F(Picture, InvertedPictureShowsTheComplementaryColours) {
  put(1, 1, 0xDB, 4);
  render();
  invert_picture(std::span<std::uint32_t, PICTURE_PIXELS>(pixels));
  // Red 0xAA0000 becomes 0x55FFFF and the untouched neighbour turns from black to white; alpha
  // stays 0xFF.
  EXPECT_EQ(pixel(1, 1, 0, 0), 0xFF55FFFFU);
  EXPECT_EQ(pixel(1, 2, 0, 0), 0xFFFFFFFFU);
}

}  // namespace
}  // namespace kestuvan

#endif  // KESTUVAN_HAVE_WINDOW
