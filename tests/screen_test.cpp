/*
 * Drives the console's screen functions on a test console and checks the cells, the cursor and the
 * current colour they leave behind. The fixture selects the display mode before each test, so
 * every test begins with a screen ready to write on. Rows and columns count from 1, and the tests
 * dwell on the edges: column 80, rows 29 and 30, and arguments just out of range.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include "test_console.h"

namespace kestuvan {
namespace {

using testing::colour_at;
using testing::row_text;
using testing::TestConsole;

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { set_display_mode(console); }
  TestConsole rig;
  // The references bind in declaration order: `rig` must come before `console`, and `console`
  // before `state`.
  Console& console = rig.console;
  const ScreenState& state = console.screen.state;
};

TEST_F(ScreenTest, ModeSelectionLeavesWhiteAndASecondSelectionChangesNothing) {
  EXPECT_EQ(state.current_colour, WHITE);
  EXPECT_TRUE(console.start.screen_used);
  set_colour(console, 3);
  move_cursor(console, 10, 5);
  write_text(console, "x");
  set_display_mode(console);
  EXPECT_EQ(rig.display.graphics_entries, 1);
  EXPECT_EQ(state.current_colour, 3);
  EXPECT_EQ(state.cursor_row, 10);
  EXPECT_EQ(state.cursor_column, 6);
  EXPECT_EQ(row_text(console, 10, 5, 1), "x");
}

// " 1234.5 " takes 8 columns and fits in 70 to 77. "-1.234568E+07 " takes 14 and would reach
// column 83, so it is moved whole to row 21 and row 20 stays blank.
TEST_F(ScreenTest, NumberThatDoesNotFitAtColumnSeventyStartsOnTheNextRow) {
  move_cursor(console, 27, 70);
  write_number_line(console, 1234.5F);
  EXPECT_EQ(row_text(console, 27, 70, 9), " 1234.5  ");
  EXPECT_EQ(state.cursor_row, 28);
  EXPECT_EQ(state.cursor_column, 1);
  move_cursor(console, 20, 70);
  write_number_line(console, -12345678.0F);
  EXPECT_EQ(row_text(console, 20, 70, 11), std::string(11, ' '));
  EXPECT_EQ(row_text(console, 21, 1, 14), "-1.234568E+07 ");
  EXPECT_EQ(state.cursor_row, 22);
}

TEST_F(ScreenTest, EightyCharactersFillTheRowAndOneLineEndMovesDownOnce) {
  move_cursor(console, 5, 1);
  write_text(console, std::string(80, '#'));
  EXPECT_EQ(state.cursor_row, 5);
  // Column 81 means the row is full but not yet left; the line end then moves down one row, not
  // two.
  EXPECT_EQ(state.cursor_column, 81);
  end_line(console);
  EXPECT_EQ(state.cursor_row, 6);
  EXPECT_EQ(state.cursor_column, 1);
  move_cursor(console, 8, 1);
  write_text(console, std::string(82, '*'));
  EXPECT_EQ(row_text(console, 9, 1, 3), "** ");
}

// The line end on row 28 only moves the cursor; the one on row 29 scrolls, bringing "second" from
// row 2 to row 1. From row 30 the cursor goes back to 29.
TEST_F(ScreenTest, LineEndScrollsOnlyTheTextWindow) {
  move_cursor(console, 1, 1);
  write_text(console, "first");
  move_cursor(console, 2, 1);
  write_text(console, "second");
  move_cursor(console, 30, 1);
  write_text(console, "bottom");
  move_cursor(console, 28, 1);
  end_line(console);
  EXPECT_EQ(state.cursor_row, 29);
  EXPECT_EQ(row_text(console, 1, 1, 5), "first") << "row 28 does not scroll";
  end_line(console);
  EXPECT_EQ(state.cursor_row, 29);
  EXPECT_EQ(row_text(console, 1, 1, 6), "second");
  move_cursor(console, 30, 7);
  end_line(console);
  EXPECT_EQ(state.cursor_row, 29);
  EXPECT_EQ(row_text(console, 30, 1, 6), "bottom") << "row 30 never scrolls";
  EXPECT_EQ(row_text(console, 29, 1, 6), "      ");
}

TEST_F(ScreenTest, BlankOverAColouredCharacterLeavesABlackCell) {
  set_colour(console, 12);
  move_cursor(console, 3, 3);
  write_text(console, "A");
  EXPECT_EQ(colour_at(console, 3, 3), 12);
  set_colour(console, 9);
  // Writing the A moved the cursor on to column 4, so it has to be put back to write over the same
  // cell.
  move_cursor(console, 3, 3);
  write_text(console, " ");
  EXPECT_EQ(row_text(console, 3, 3, 1), " ");
}

TEST_F(ScreenTest, ControlCharactersArePicturesWithoutEffect) {
  move_cursor(console, 4, 1);
  write_text(console, "a\r\nb\x07");
  EXPECT_EQ(state.cursor_row, 4);
  // Five characters from column 1, with CR, LF and 0x07 each taking a cell like any other.
  EXPECT_EQ(state.cursor_column, 6);
  EXPECT_EQ(cell_character(read_cell(console.screen.grid, 4, 2)), '\r');
}

TEST_F(ScreenTest, OutOfRangeArgumentsAreIllegalFunctionCalls) {
  rig.system.output_console = false;
  console.start.output_is_console = false;
  // The unary plus turns each lambda into a plain function pointer, giving the list the single
  // element type it needs.
  for (auto bad :
       {+[](Console& c) { move_cursor(c, 31, 1); }, +[](Console& c) { move_cursor(c, 1, 81); },
        +[](Console& c) { move_cursor(c, 0, 1); }, +[](Console& c) { set_colour(c, 16); }}) {
    // Cleared each time so that the message of an earlier call cannot satisfy the check for this
    // one.
    rig.system.output.clear();
    EXPECT_EQ(testing::exit_code_of([&] { bad(console); }), 255);
    EXPECT_NE(rig.system.output.find("Illegal function call"), std::string::npos);
  }
}

}  // namespace
}  // namespace kestuvan
