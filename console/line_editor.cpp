/*
 * Keeps the picture of the line in step with its text. A key or group of characters changes the
 * EditLine first, and the answer decides whether to beep, redraw or finish. redraw borrows the
 * screen's writing cursor: it starts at the line's first cell, draws every cell again and leaves
 * the cursor at the edit place. A wrap on the last row scrolls the window, so the rows already
 * noted are moved up along the way. begin_line must come first for each line, as it takes the
 * start cell from the screen cursor.
 */
#include "console/line_editor.h"

#include <algorithm>

#include "console/console.h"
#include "console/screen.h"

namespace kestuvan {
namespace {

constexpr std::uint8_t BLANK = ' ';
constexpr int FUNCTION_KEY_ROW = SCREEN_ROWS;
constexpr int FUNCTION_KEY_CELL_WIDTH = 8;
constexpr int FUNCTION_KEY_COUNT = 10;

// The places recorded while the line is drawn; a scroll of the text window moves them up.
struct DrawnPlaces {
  LineEditor& editor;
  bool cursor_recorded = false;
  bool end_recorded = false;

  void scrolled() {
    const auto up = [](int& row) {
      // A row already at the top of the window has nowhere to go and stays.
      if (row > TEXT_WINDOW_FIRST_ROW && row <= TEXT_WINDOW_LAST_ROW) {
        --row;
      }
    };
    up(editor.start_row);
    // Until it is recorded in this redraw, the cursor place is left over from the last one and
    // will be replaced, so moving it would be pointless.
    if (cursor_recorded) {
      up(editor.cursor_row);
    }
    if (end_recorded) {
      up(editor.end_row);
    }
  }
};

struct Place {
  int row = 1;
  int column = 1;
};

// One cell by the writing rule: after a full row comes a line end, which may scroll.
Place draw_next(Console& console, DrawnPlaces& places, std::uint8_t character) {
  ScreenState& state = console.screen.state;
  // Column 81 is a wrap still to come: the line end waits for the next character, so text that
  // just fills the last row does not scroll yet.
  if (state.cursor_column > SCREEN_COLUMNS) {
    // Must be read before end_line, which moves the cursor row.
    const bool scrolls = state.cursor_row >= TEXT_WINDOW_LAST_ROW;
    end_line(console);
    if (scrolls) {
      places.scrolled();
    }
  }
  const Place drawn{state.cursor_row, state.cursor_column};
  draw_cell(console.screen, drawn.row, drawn.column, character, state.current_colour);
  ++state.cursor_column;
  return drawn;
}

void show_cursor(Console& console, const LineEditor& editor) {
  show_edit_cursor(console.screen, editor.cursor_row,
                   std::min(editor.cursor_column, SCREEN_COLUMNS),
                   editor.line.insert_mode ? CursorShape::Insert : CursorShape::Overwrite);
}

// Draws the whole line from its start cell, blanks what a longer line left behind, and puts
// the screen cursor at the edit cursor.
void redraw(Console& console, LineEditor& editor) {
  ScreenState& state = console.screen.state;
  const EditLine& line = editor.line;
  state.cursor_row = editor.start_row;
  state.cursor_column = editor.start_column;
  DrawnPlaces places{editor};
  // With 5 cells shown and a line now 3 long, five cells are drawn and the last two are blanks.
  const std::size_t cells = std::max(line.length, editor.shown_length);
  for (std::size_t at = 0; at < cells; ++at) {
    // Noted before the blank is drawn, because drawing it may wrap: after a full row the end is
    // column 81 there, not column 1 of the next row.
    if (at == line.length) {
      editor.end_row = state.cursor_row;
      editor.end_column = state.cursor_column;
      places.end_recorded = true;
    }
    const Place drawn = draw_next(console, places, at < line.length ? line.text[at] : BLANK);
    if (at == line.cursor && at < line.length) {
      editor.cursor_row = drawn.row;
      editor.cursor_column = drawn.column;
      places.cursor_recorded = true;
    }
  }
  if (!places.end_recorded) {
    editor.end_row = state.cursor_row;
    editor.end_column = state.cursor_column;
  }
  // A cursor at the end has no character of its own, so the loop never recorded it.
  if (line.cursor == line.length) {
    editor.cursor_row = editor.end_row;
    editor.cursor_column = editor.end_column;
  }
  editor.shown_length = line.length;
  state.cursor_row = editor.cursor_row;
  state.cursor_column = editor.cursor_column;
  show_cursor(console, editor);
}

void draw_function_key_line(Console& console) {
  Screen& screen = console.screen;
  const int colour = screen.state.current_colour;
  for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
    draw_cell(screen, FUNCTION_KEY_ROW, column, BLANK, colour);
  }
  if (console.function_key_line_shown) {
    for (int number = 1; number <= FUNCTION_KEY_COUNT; ++number) {
      // Key 3 starts at column 17 and key 10 at column 73, with its 0 in column 74.
      const int column = 1 + (number - 1) * FUNCTION_KEY_CELL_WIDTH;
      if (number >= 10) {
        draw_cell(screen, FUNCTION_KEY_ROW, column, static_cast<std::uint8_t>('0' + number / 10),
                  colour);
        draw_cell(screen, FUNCTION_KEY_ROW, column + 1,
                  static_cast<std::uint8_t>('0' + number % 10), colour);
      } else {
        draw_cell(screen, FUNCTION_KEY_ROW, column, static_cast<std::uint8_t>('0' + number),
                  colour);
      }
    }
  }
  publish(screen);
}

void hide_cursor(Console& console) { show_edit_cursor(console.screen, 0, 0, CursorShape::Hidden); }

}  // namespace

void begin_line(Console& console, LineEditor& editor) {
  const ScreenState& state = console.screen.state;
  // Also sets shown_length back to 0, so the first redraw does not blank cells on account of an
  // earlier line.
  editor = LineEditor{};
  editor.start_row = editor.cursor_row = editor.end_row = state.cursor_row;
  editor.start_column = editor.cursor_column = editor.end_column = state.cursor_column;
  show_cursor(console, editor);
}

void type_characters(Console& console, LineEditor& editor,
                     std::span<const std::uint8_t> characters) {
  if (!type_into(editor.line, characters)) {
    console.devices.display.beep();
    return;
  }
  redraw(console, editor);
}

EditOutcome edit_key(Console& console, LineEditor& editor, PcKey key) {
  const EditChange change = edit_line(editor.line, key);
  if (change.beep) {
    console.devices.display.beep();
  }
  switch (change.action) {
    case EditAction::EndLine:
      hide_cursor(console);
      end_line(console);
      publish(console.screen);
      return EditOutcome::LineEnded;
    case EditAction::Break:
      // Output that follows then starts after the text, even when the edit cursor stood in the
      // middle of it. The end place still holds, since Break leaves the text alone.
      console.screen.state.cursor_row = editor.end_row;
      console.screen.state.cursor_column = editor.end_column;
      hide_cursor(console);
      return EditOutcome::Break;
    case EditAction::SwitchFunctionKeys:
      console.function_key_line_shown = !console.function_key_line_shown;
      draw_function_key_line(console);
      return EditOutcome::Editing;
    default:
      break;
  }
  // A beep does not rule out a redraw: a Tab cut short has still added blanks.
  if (change.redraw) {
    redraw(console, editor);
  }
  return EditOutcome::Editing;
}

}  // namespace kestuvan
